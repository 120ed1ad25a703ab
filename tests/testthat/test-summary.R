# summary(): the statistics of every model against summary(lm()), AIC(lm()) and BIC(lm()).

# The statistics lm() gives for the columns of one model, Cp with the residual variance of the
# model of every column.
lmStatistics <- function(X, y, columns, weights = NULL) {
  fit <- function(cols) {
    Xs <- X[, cols, drop = FALSE]
    if ("(Intercept)" %in% cols) {
      Xs <- Xs[, colnames(Xs) != "(Intercept)", drop = FALSE]
      if (ncol(Xs) == 0L) return(lm(y ~ 1, weights = weights))
      return(lm(y ~ Xs, weights = weights))
    }
    lm(y ~ 0 + Xs, weights = weights)
  }
  model <- fit(columns)
  full <- fit(colnames(X))
  s <- summary(model)
  n <- nobs(model)
  sigma2 <- deviance(full) / df.residual(full)
  c(rss = deviance(model), r.squared = s$r.squared, adj.r.squared = s$adj.r.squared,
    cp = deviance(model) / sigma2 - n + 2 * length(columns), aic = AIC(model), bic = BIC(model))
}

expectTableMatchesLm <- function(fit, X, y, weights = NULL) {
  table <- summary(fit)$table
  inc <- inclusion(fit)
  for (row in seq_len(nrow(table))) {
    want <- lmStatistics(X, y, colnames(inc)[inc[row, ]], weights)
    got <- unlist(table[row, names(want)])
    expect_equal(got, want, tolerance = 1e-8, label = paste("model", rownames(table)[row]))
  }
}

test_that("the table holds size, rank, RSS, R2, adjusted R2, Cp, AIC and BIC as lm() has them", {
  s <- simulated(40, 5, seed = 21)
  X <- cbind("(Intercept)" = 1, s$x)
  set.seed(21)
  w <- runif(40, 0.2, 3)
  w[c(2, 11)] <- 0
  cases <- list(
    list(fit = bestSubsets(s$x, s$y, nbest = 2, progress = FALSE), X = X, w = NULL),
    list(fit = bestSubsets(y ~ ., s$data, criterion = "AIC", nbest = 4, progress = FALSE),
         X = X, w = NULL),
    list(fit = bestSubsets(s$x, s$y, weights = w, progress = FALSE), X = X, w = w),
    list(fit = bestSubsets(s$x, s$y, intercept = FALSE, include = "x2", progress = FALSE),
         X = s$x, w = NULL)
  )
  for (case in cases) {
    expectTableMatchesLm(case$fit, case$X, s$y, case$w)
    table <- summary(case$fit)$table
    expect_named(table, c("size", "rank", "rss", "r.squared", "adj.r.squared", "cp", "aic",
                          "bic", "variables"))
    expect_identical(table$size, case$fit$models$size)
    expect_identical(table$rank, case$fit$models$rank)
  }
  # The intercept alone explains nothing; the model of every column has Cp = its size.
  table <- summary(cases[[1]]$fit)$table
  expect_identical(table$r.squared[1], 0)
  expect_equal(table$cp[nrow(table)], 6)
})

test_that("the best model by BIC is marked", {
  fit <- bestSubsets(medv ~ ., MASS::Boston, progress = FALSE)
  s <- summary(fit)
  expect_s3_class(s, "summary.bestSubsets")
  expect_identical(s$best, which.min(s$table$bic))
  byBic <- bestSubsets(medv ~ ., MASS::Boston, criterion = "BIC", progress = FALSE)
  expect_identical(inclusion(fit)[s$best, ], inclusion(byBic)[1, ])
  out <- capture.output(print(s))
  marked <- grep("\\* ", out[-length(out)], value = TRUE)
  expect_length(grep("^ *12 +1 ", marked), 1L)
  expect_match(out, "\\* the best model by BIC", all = FALSE)
})

test_that("the method and the nodes visited are kept and shown", {
  fit <- bestSubsets(Fertility ~ ., swiss, method = "bba", radius = 2, progress = FALSE)
  s <- summary(fit)
  expect_identical(s$search$method, "bba")
  expect_identical(s$search$radius, 2L)
  expect_gt(s$search$nodes, 0)
  expect_output(print(s), sprintf("Search: method \"bba\", radius 2, nbest 1, %d nodes visited",
                                  fit$search$nodes))
  expect_output(print(summary(bestSubsets(Fertility ~ 1, swiss))),
                "No search: there was one model only")
  hbba <- bestSubsets(Fertility ~ ., swiss, method = "hbba", tolerance = 1.2, progress = FALSE)
  expect_output(print(summary(hbba)), "tolerance 1.2, nbest 1")
  hbba <- bestSubsets(Fertility ~ ., swiss, method = "hbba", tolerance = c(1.5, 1.2, 1, 1, 1),
                      progress = FALSE)
  expect_output(print(summary(hbba)), "tolerance 1.5 1.2 1.0 1.0 1.0, nbest 1")
  set.seed(3)
  x <- matrix(rnorm(60 * 14), 60, 14)
  threaded <- bestSubsets(x, rnorm(60), threads = 2, progress = FALSE)
  if (threaded$search$threads == 2L) {
    expect_output(print(summary(threaded)), "nodes visited on 2 threads")
  }
  expect_output(print(summary(bestSubsets(x, rnorm(60), threads = 1, progress = FALSE))),
                "nodes visited\n")
})

test_that("print(summary()) shows the table and returns the summary invisibly", {
  fit <- bestSubsets(mpg ~ ., mtcars, nbest = 2, include = "wt", exclude = "disp",
                     progress = FALSE)
  s <- summary(fit)
  out <- capture.output(value <- withVisible(print(s)))
  expect_false(value$visible)
  expect_identical(value$value, s)
  expect_match(out, "^size rank +RSS +R2 +adj.R2 +Cp +AIC +BIC +variables", all = FALSE)
  expect_match(out, "Forced into every model \\(not listed\\): \\(Intercept\\) wt", all = FALSE)
  expect_match(out, "Excluded: disp", all = FALSE)
  expect_length(grep("^ +[0-9]+ +[12] ", out), nrow(s$table))
})

test_that("summary() and print() show hostile names without running them", {
  for (case in hostileFits()) {
    output <- capture.output(print(summary(case$fit)), print(case$fit))
    for (name in setdiff(colnames(case$design), "(Intercept)")) {
      expect_true(any(grepl(name, output, fixed = TRUE)), label = name)
    }
  }
  expect_false(file.exists(hostileMarker()))
})
