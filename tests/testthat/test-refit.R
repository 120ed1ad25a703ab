# refit(): an lm object of the chosen subset, fitted on the original data.

expectSameFit <- function(got, want) {
  expect_s3_class(got, "lm")
  expect_equal(coef(got), coef(want), tolerance = 1e-10)
  expect_equal(unname(residuals(got)), unname(residuals(want)), tolerance = 1e-10)
  expect_equal(nobs(got), nobs(want))
  expect_equal(AIC(got), AIC(want), tolerance = 1e-10)
  expect_equal(df.residual(got), df.residual(want))
}

test_that("refit() of whole terms is lm() on the formula of those terms", {
  fit <- bestSubsets(medv ~ ., MASS::Boston, criterion = "BIC", progress = FALSE)
  best <- refit(fit)
  want <- lm(medv ~ crim + zn + chas + nox + rm + dis + rad + tax + ptratio + black + lstat,
             MASS::Boston)
  expectSameFit(best, want)
  expect_identical(formula(best), formula(want))
  expect_identical(best$call$data, quote(MASS::Boston))
  expect_equal(coef(best), coef(fit), tolerance = 1e-10)
  # What an lm object does works.
  expect_equal(confint(best), confint(want))
  expect_equal(predict(best, MASS::Boston[1:5, ]), predict(want, MASS::Boston[1:5, ]))
  expect_s3_class(anova(best), "anova")
  perSize <- bestSubsets(medv ~ ., MASS::Boston, progress = FALSE)
  expect_s3_class(anova(refit(perSize, size = 5), refit(perSize, size = 12)), "anova")
  expect_equal(summary(best)$r.squared, as.data.frame(fit)$r.squared[1])

  # Transformed variables and interactions of numeric variables: still whole terms.
  fit <- bestSubsets(mpg ~ log(hp) + I(wt^2) + qsec * am + disp, mtcars, progress = FALSE)
  for (size in 2:7) {
    columns <- setdiff(names(coef(fit, size = size)), "(Intercept)")
    want <- lm(reformulate(columns, "mpg"), mtcars)
    expectSameFit(refit(fit, size = size), want)
    expect_equal(predict(refit(fit, size = size), mtcars[1:4, ]), predict(want, mtcars[1:4, ]))
  }
})

test_that("factors refit by formula when all their dummies are chosen, by columns otherwise", {
  set.seed(51)
  d <- data.frame(g = factor(sample(letters[1:4], 90, TRUE)), u = rnorm(90), v = rnorm(90))
  d$y <- with(d, 2 * (g == "b") - 1.5 * (g == "c") + 1.2 * (g == "d") + u + rnorm(90, sd = 0.3))
  fit <- bestSubsets(y ~ g + u + v, d, nbest = 3, select = "columns", progress = FALSE)
  whole <- refit(fit, size = 5)
  expect_identical(names(coef(fit, size = 5)), c("(Intercept)", "gb", "gc", "gd", "u"))
  expectSameFit(whole, lm(y ~ g + u, d))
  expect_identical(formula(whole), y ~ g + u)
  expect_equal(predict(whole, d[1:3, ]), predict(lm(y ~ g + u, d), d[1:3, ]))

  # Some dummies only: the design columns themselves, named as in the design.
  part <- refit(fit, size = 4)
  chosen <- names(coef(fit, size = 4))
  expect_true(any(c("gb", "gc", "gd") %in% chosen) && !all(c("gb", "gc", "gd") %in% chosen))
  X <- model.matrix(y ~ g + u + v, d)
  want <- lm(d$y ~ 0 + X[, chosen])
  expect_equal(unname(coef(part)), unname(coef(want)), tolerance = 1e-10)
  expect_identical(names(coef(part)), chosen)
  expect_equal(coef(part), coef(fit, size = 4), tolerance = 1e-10)
  expect_equal(AIC(part), as.data.frame(fit)$aic[fit$models$size == 4 & fit$models$rank == 1])

  # An interaction with a factor whose main effect is left out codes differently alone: by
  # columns as well.
  fit <- bestSubsets(y ~ g * u, d, include = "gb:u", exclude = c("gb", "gc", "gd"),
                     select = "columns", progress = FALSE)
  model <- refit(fit, size = 3)
  # Non-syntactic column names come back quoted, as lm() quotes them.
  expect_identical(names(coef(model)), c("(Intercept)", "u", "`gb:u`"))
  expect_equal(unname(coef(model)), unname(coef(fit, size = 3)), tolerance = 1e-10)
})

test_that("weights, subset and missing values carry over to the refit", {
  s <- simulated(50, 5, seed = 52)
  d <- s$data
  set.seed(52)
  d$w <- runif(50, 0.5, 2)
  d$w[c(5, 6)] <- 0
  d$x5[c(10, 20)] <- NA
  fit <- bestSubsets(y ~ x1 + x2 + x3 + x4 + x5, d, weights = w, subset = x4 < 1.5,
                     na.action = na.exclude, criterion = "AIC", progress = FALSE)
  best <- refit(fit)
  terms <- setdiff(names(coef(fit)), "(Intercept)")
  # The lm() of those terms on the rows of the search, padded as na.exclude pads them.
  rows <- d[d$x4 < 1.5, ]
  rows$y[is.na(rows$x5)] <- NA
  want <- lm(reformulate(terms, "y"), rows, weights = w, na.action = na.exclude)
  expectSameFit(best, want)
  expect_identical(length(residuals(best)), nrow(rows))
  expect_equal(nobs(best), fit$nobs)
  expect_equal(AIC(best), as.data.frame(fit)$aic[1], tolerance = 1e-10)
})

test_that("the matrix method refits the columns of x, with its weights", {
  s <- simulated(40, 5, seed = 53, names = c("a", "b c", "d", "e-f", "g"))
  set.seed(53)
  w <- rexp(40)
  fit <- bestSubsets(s$x, s$y, weights = w, nbest = 2, progress = FALSE)
  for (size in 2:6) {
    model <- refit(fit, size = size, rank = 1)
    chosen <- names(coef(fit, size = size))
    X <- cbind("(Intercept)" = 1, s$x)
    want <- lm(s$y ~ 0 + X[, chosen], weights = w)
    expect_equal(unname(coef(model)), unname(coef(want)), tolerance = 1e-10)
    expect_equal(sub("^`(.*)`$", "\\1", names(coef(model))), chosen)
    expect_equal(AIC(model), AIC(want), tolerance = 1e-10)
  }
  noIntercept <- bestSubsets(s$x, s$y, intercept = FALSE, criterion = "BIC", progress = FALSE)
  model <- refit(noIntercept)
  expect_false("(Intercept)" %in% names(coef(model)))
  expect_equal(unname(coef(model)), unname(coef(noIntercept)), tolerance = 1e-10)
  expect_error(refit(fit, rank = 2), "`rank` needs `size`")
  expect_error(refit(fit, size = 2, foo = 1), "unknown argument: `foo`")
})

test_that("without size and rank, refit() takes the model the summary marks and says which", {
  for (search in markedSearches()) {
    marked <- expectMarkedDefault(function(fit, ...) coef(refit(fit, ...)), search$fit,
                                  search$label)
    columns <- setdiff(names(suppressMessages(coef(search$fit))), "(Intercept)")
    want <- lm(reformulate(columns, "medv"), MASS::Boston)
    expect_equal(coef(suppressMessages(refit(search$fit))), coef(want), tolerance = 1e-10)
  }
})

test_that("names and factor levels are never run as code, and refit() fits their columns", {
  for (case in hostileFits()) {
    fit <- case$fit
    for (size in unique(fit$models$size)) {
      model <- refit(fit, size = size)
      columns <- colnames(inclusion(fit))[inclusion(fit)[fit$models$size == size, ]]
      want <- lm.fit(case$design[, columns, drop = FALSE], case$y)
      expect_equal(unname(coef(model)), unname(want$coefficients), tolerance = 1e-10)
      expect_equal(unname(residuals(model)), unname(want$residuals), tolerance = 1e-10)
    }
    expect_false(file.exists(hostileMarker()))
  }
})

test_that("refit() uses the rows and weights of the search, not their values now", {
  set.seed(72)
  d <- data.frame(y = rnorm(60), a = rnorm(60), b = rnorm(60))
  chosen <- rep(c(TRUE, FALSE), 30)
  w <- runif(60)
  fit <- bestSubsets(y ~ a + b, d, subset = chosen, weights = w, progress = FALSE)
  chosen <- !chosen
  w <- rev(w)
  model <- refit(fit, size = 3)
  expect_equal(coef(model), coef(fit, size = 3), tolerance = 1e-10)
  expect_equal(nobs(model), 30L)
  # The call names the caller's variables, and runs again where the search was called.
  expect_identical(model$call$subset, quote(chosen))
  expect_identical(model$call$weights, quote(w))
  chosen <- !chosen
  w <- rev(w)
  expect_equal(coef(eval(model$call)), coef(model), tolerance = 1e-12)
})

test_that("with na.exclude the refit is padded as lm() pads it, and its call runs again", {
  set.seed(73)
  d <- data.frame(y = rnorm(40), a = rnorm(40), b = rnorm(40), c = rnorm(40))
  d$a[c(3, 8)] <- NA
  d$c[c(5, 12, 30)] <- NA
  fit <- bestSubsets(y ~ a + b + c, d, na.action = na.exclude, progress = FALSE)
  for (size in 2:4) {
    model <- refit(fit, size = size)
    expect_length(residuals(model), nrow(d))
    expect_length(fitted(model), nrow(d))
    expect_identical(unname(which(is.na(residuals(model)))), c(3L, 5L, 8L, 12L, 30L))
    expect_false(any(grepl("veskal", deparse(model$call))))
    expect_identical(model$call$data, quote(d))
  }
  # Every variable chosen: the call gives the same lm() again.
  model <- refit(fit, size = 4)
  again <- eval(model$call)
  expect_equal(coef(again), coef(model), tolerance = 1e-12)
  expect_equal(residuals(again), residuals(model), tolerance = 1e-12)
})
