# predict(): predictions of a chosen subset from new data or for the search's observations.

test_that("predictions equal those of lm() on the chosen subset", {
  fit <- bestSubsets(mpg ~ factor(cyl) + wt + hp + log(disp), mtcars, nbest = 2,
                     progress = FALSE)
  newdata <- data.frame(cyl = c(4, 8, 6), wt = c(2.5, 3.5, 3), hp = c(100, 200, 150),
                        disp = c(120, 300, 200))
  for (row in seq_len(nrow(fit$models))) {
    size <- fit$models$size[row]
    rank <- fit$models$rank[row]
    X <- model.matrix(mpg ~ factor(cyl) + wt + hp + log(disp), mtcars)
    columns <- names(coef(fit, size = size, rank = rank))
    model <- lm(mtcars$mpg ~ 0 + X[, columns, drop = FALSE])
    newX <- model.matrix(~ factor(cyl, levels = c(4, 6, 8)) + wt + hp + log(disp), newdata)
    colnames(newX) <- colnames(X)
    expect_equal(predict(fit, newdata, size = size, rank = rank),
                 drop(newX[, columns, drop = FALSE] %*% coef(model)), tolerance = 1e-9)
    expect_equal(predict(fit, size = size, rank = rank), fitted(model), tolerance = 1e-9,
                 ignore_attr = TRUE)
  }
  byBic <- bestSubsets(mpg ~ ., mtcars, criterion = "BIC", progress = FALSE)
  expect_equal(predict(byBic, mtcars[1:6, ]), predict(refit(byBic), mtcars[1:6, ]))
  expect_identical(names(predict(byBic, mtcars[1:6, ])), rownames(mtcars)[1:6])
})

test_that("missing values: NA predictions for new data, padding with na.exclude", {
  d <- mtcars
  d$hp[3] <- NA
  fit <- bestSubsets(mpg ~ hp + wt, d, na.action = na.exclude, progress = FALSE)
  fitted <- predict(fit, size = 3)
  expect_length(fitted, 32L)
  expect_true(is.na(fitted[3]))
  expect_equal(fitted, predict(lm(mpg ~ hp + wt, d, na.action = na.exclude)))
  newdata <- data.frame(hp = c(NA, 110), wt = c(3, 2.6))
  expect_equal(predict(fit, newdata, size = 3),
               predict(lm(mpg ~ hp + wt, d), newdata))
})

test_that("the matrix method predicts from matrices and data frames by column name", {
  s <- simulated(30, 4, seed = 61)
  fit <- bestSubsets(s$x, s$y, criterion = "AIC", progress = FALSE)
  beta <- coef(fit)
  newx <- s$x[1:5, 4:1]
  X <- cbind("(Intercept)" = 1, newx)
  want <- drop(X[, names(beta)] %*% beta)
  expect_equal(predict(fit, newx), want)
  expect_equal(unname(predict(fit, as.data.frame(newx))), unname(want))
  all <- cbind("(Intercept)" = 1, s$x)
  expect_equal(unname(predict(fit)), unname(drop(all[, names(beta)] %*% beta)))
  expect_error(predict(fit, newx[, 1:2]), "`newdata` lacks the column")
  expect_error(predict(fit, "a"), "`newdata` must be a numeric matrix")
  # Without column names: by position.
  unnamed <- bestSubsets(unname(s$x), s$y, criterion = "AIC", progress = FALSE)
  expect_equal(unname(predict(unnamed, unname(s$x[1:5, ]))), unname(predict(fit, s$x[1:5, ])))
  expect_error(predict(unnamed, unname(s$x[1:5, 1:3])), "must have the 4 columns of `x`")
})

test_that("predict() with hostile names and levels equals the fit of their columns", {
  for (case in hostileFits()) {
    fit <- case$fit
    size <- max(fit$models$size)
    got <- if (is.null(case$data)) predict(fit, case$design[, -1], size = size) else
      predict(fit, case$data, size = size)
    want <- lm.fit(case$design, case$y)
    expect_equal(unname(got), unname(drop(case$design %*% want$coefficients)),
                 tolerance = 1e-10)
  }
  expect_false(file.exists(hostileMarker()))
})
