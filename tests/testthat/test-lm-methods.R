# deviance(), fitted(), residuals(), logLik(), AIC(), BIC(), nobs() and formula() of a chosen
# model: what lm() fitted to that model's columns on the same data reports.

# Every statistic of `fit`'s model of the given size and rank against `want`, an lm() object.
expectLikeLm <- function(fit, size, rank, want) {
  label <- paste0("size ", size, ", rank ", rank)
  expect_equal(deviance(fit, size = size, rank = rank), deviance(want), tolerance = 1e-9,
               label = label)
  expect_equal(fitted(fit, size = size, rank = rank), fitted(want), tolerance = 1e-9,
               label = label)
  expect_equal(residuals(fit, size = size, rank = rank), residuals(want), tolerance = 1e-9,
               label = label)
  expect_equal(resid(fit, size = size, rank = rank), resid(want), tolerance = 1e-9)
  for (type in c("working", "response", "deviance", "pearson")) {
    expect_equal(residuals(fit, size = size, rank = rank, type = type),
                 residuals(want, type = type), tolerance = 1e-9, label = paste(label, type))
  }
  expect_equal(logLik(fit, size = size, rank = rank), logLik(want), tolerance = 1e-9,
               label = label)
  expect_equal(AIC(fit, size = size, rank = rank), AIC(want), tolerance = 1e-9, label = label)
  expect_equal(AIC(fit, size = size, rank = rank, k = 3.5), AIC(want, k = 3.5),
               tolerance = 1e-9, label = label)
  expect_equal(BIC(fit, size = size, rank = rank), BIC(want), tolerance = 1e-9, label = label)
  expect_identical(nobs(fit, size = size, rank = rank), nobs(want), label = label)
}

test_that("every model of a formula search, with weights and na.exclude, is lm() of its terms", {
  s <- simulated(45, 5, seed = 81)
  d <- s$data
  d$x2[5] <- NA
  d$y[9] <- NA
  set.seed(81)
  w <- runif(45, 0.3, 2)
  w[c(11, 30)] <- 0
  fit <- bestSubsets(y ~ ., d, weights = w, na.action = na.exclude, nbest = 2, progress = FALSE)
  # Every model has the rows of the search: those complete in every variable.
  searched <- d
  searched$y[!complete.cases(d)] <- NA
  for (row in seq_len(nrow(fit$models))) {
    columns <- setdiff(colnames(inclusion(fit))[inclusion(fit)[row, ]], "(Intercept)")
    model <- if (length(columns) == 0L) y ~ 1 else reformulate(columns, "y")
    want <- lm(model, searched, weights = w, na.action = na.exclude)
    size <- fit$models$size[row]
    rank <- fit$models$rank[row]
    expectLikeLm(fit, size, rank, want)
    # Padded to every row of the data, NA where na.exclude set a row aside, as lm() pads.
    expect_length(residuals(fit, size = size, rank = rank), 45L)
    expect_identical(deparse(formula(fit, size = size, rank = rank)), deparse(formula(want)))
  }
})

test_that("the matrix method, without an intercept and with one, is lm() of its columns", {
  s <- simulated(30, 4, seed = 82)
  X <- cbind("(Intercept)" = 1, s$x)
  cases <- list(
    list(fit = bestSubsets(s$x, s$y, intercept = FALSE, nbest = 2, progress = FALSE)),
    list(fit = bestSubsets(s$x, s$y, criterion = "AIC", nbest = 4, progress = FALSE))
  )
  for (case in cases) {
    fit <- case$fit
    for (row in seq_len(nrow(fit$models))) {
      columns <- colnames(inclusion(fit))[inclusion(fit)[row, ]]
      want <- lm(s$y ~ 0 + X[, columns, drop = FALSE])
      # After a criterion search the rank alone names a model.
      size <- if (is.null(fit$criterion)) fit$models$size[row]
      expectLikeLm(fit, size, fit$models$rank[row], want)
      expect_identical(names(residuals(fit, size = size, rank = fit$models$rank[row])),
                       as.character(1:30))
    }
  }
})

test_that("formula() is the formula of the refit, by terms or by design columns", {
  set.seed(83)
  d <- data.frame(g = factor(sample(letters[1:4], 80, TRUE)), u = rnorm(80), v = rnorm(80))
  d$y <- with(d, 2 * (g == "b") - 1.5 * (g == "c") + u + rnorm(80, sd = 0.4))
  fit <- bestSubsets(y ~ g + u + v, d, nbest = 2, select = "columns", progress = FALSE)
  for (row in seq_len(nrow(fit$models))) {
    size <- fit$models$size[row]
    rank <- fit$models$rank[row]
    refitted <- refit(fit, size = size, rank = rank)
    expect_identical(formula(fit, size = size, rank = rank), formula(refitted))
  }
  # Whole terms: the formula of those terms, which fits the model on the data.
  whole <- formula(fit, size = 5)
  expect_identical(deparse(whole), "y ~ g + u")
  expect_equal(deviance(lm(whole, d)), deviance(fit, size = 5), tolerance = 1e-9)
  # Some dummies of the factor: the design columns.
  part <- fit$models$size == 4 & fit$models$rank == 1
  chosen <- setdiff(colnames(inclusion(fit))[inclusion(fit)[part, ]], "(Intercept)")
  expect_setequal(all.vars(formula(fit, size = 4))[-1], chosen)
})

test_that("without size and rank, each takes the model the summary marks and says which", {
  for (search in markedSearches()) {
    for (f in list(deviance, fitted, residuals, logLik, AIC, BIC, formula)) {
      expectMarkedDefault(f, search$fit, search$label)
    }
    expect_identical(nobs(search$fit), 506L)
  }
})

test_that("a perfect fit has the log-likelihood Inf and the AIC and BIC -Inf of the table", {
  s <- simulated(25, 4, seed = 84)
  fit <- suppressWarnings(bestSubsets(s$x, 2 - s$x[, 3], progress = FALSE))
  table <- as.data.frame(fit)
  expect_identical(as.numeric(logLik(fit, size = 2)), Inf)
  expect_identical(AIC(fit, size = 3), -Inf)
  expect_equal(AIC(fit, size = 1), table$aic[1])
  expect_equal(BIC(fit, size = 5), table$bic[5])
})

test_that("no method gives NULL, and a model that is not there is a clear error", {
  fit <- bestSubsets(mpg ~ ., mtcars, nbest = 2, progress = FALSE)
  methods <- list(deviance = deviance, fitted = fitted, residuals = residuals,
                  logLik = logLik, AIC = AIC, BIC = BIC, nobs = nobs, formula = formula)
  for (name in names(methods)) {
    f <- methods[[name]]
    expect_false(is.null(f(fit, size = 3, rank = 2)), label = name)
    expect_error(f(fit, size = 20), "no model of size 20 .* the sizes are 1 to 11",
                 label = name)
    expect_error(f(fit, size = 3, rank = 3), "no model of size 3 and rank 3", label = name)
    expect_error(f(fit, rank = 2), "`rank` needs `size`", label = name)
    expect_error(f(fit, size = 2, foo = 1), "unknown argument: `foo`", label = name)
  }
  expect_error(AIC(fit, size = 3, k = -1), "`k` must be a non-negative number, not -1")
  expect_error(residuals(fit, size = 3, type = "partial"),
               "`type = \"partial\"` needs the terms of a fitted model: use residuals\\(refit")
  expect_error(residuals(fit, size = 3, type = "raw"),
               "`type` must be one of \"working\", .* not \"raw\"")
})
