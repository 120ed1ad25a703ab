# coef(): the coefficients of a chosen subset, as lm() gives them.

test_that("coef() equals the coefficients of lm() on the chosen columns", {
  s <- simulated(40, 6, seed = 41)
  set.seed(41)
  w <- rexp(40)
  fits <- list(
    list(fit = bestSubsets(y ~ ., s$data, nbest = 3, progress = FALSE), w = NULL),
    list(fit = bestSubsets(s$x, s$y, weights = w, include = "x4", nbest = 2, progress = FALSE),
         w = w),
    list(fit = bestSubsets(s$x, s$y, intercept = FALSE, nbest = 2, progress = FALSE), w = NULL)
  )
  X <- cbind("(Intercept)" = 1, s$x)
  for (case in fits) {
    fit <- case$fit
    for (row in seq_len(nrow(fit$models))) {
      size <- fit$models$size[row]
      rank <- fit$models$rank[row]
      columns <- colnames(inclusion(fit))[inclusion(fit)[row, ]]
      want <- coef(lm(s$y ~ 0 + X[, columns, drop = FALSE], weights = case$w))
      names(want) <- columns
      expect_equal(coef(fit, size = size, rank = rank), want, tolerance = 1e-9)
    }
  }
})

test_that("with a criterion the size may be omitted: rank 1 is the best model", {
  fit <- bestSubsets(mpg ~ ., mtcars, criterion = "BIC", nbest = 5, progress = FALSE)
  best <- coef(fit)
  expect_identical(names(best), c("(Intercept)", "wt", "qsec", "am"))
  expect_equal(best, coef(lm(mpg ~ wt + qsec + am, mtcars)))
  second <- colnames(inclusion(fit))[inclusion(fit)[2, ]]
  expect_identical(names(coef(fit, rank = 2)), second)
  # With a size: the rank among the models of that size.
  size <- fit$models$size[2]
  expect_identical(coef(fit, size = size), coef(fit, rank = 2))
  # Factors: named as lm() names them.
  fit <- bestSubsets(mpg ~ factor(cyl) + wt + hp, mtcars, criterion = "AIC", select = "columns",
                     progress = FALSE)
  chosen <- coef(fit)
  expect_true(all(names(chosen) %in% names(coef(lm(mpg ~ factor(cyl) + wt + hp, mtcars)))))
})

test_that("a model that is not there is refused with the sizes and ranks there are", {
  perSize <- bestSubsets(mpg ~ ., mtcars, nbest = 2, progress = FALSE)
  byBic <- bestSubsets(mpg ~ ., mtcars, criterion = "BIC", nbest = 3, progress = FALSE)
  cases <- list(
    list(quote(coef(perSize, rank = 2)), "`rank` needs `size` in a search of every size \\(sizes 1 to 11 here\\)"),
    list(quote(coef(perSize, size = 12)), "no model of size 12 .* the sizes are 1 to 11"),
    list(quote(coef(perSize, size = 1, rank = 2)), "no model of size 1 and rank 2: the search kept 1 of that size"),
    list(quote(coef(perSize, size = 3, rank = 3)), "no model of size 3 and rank 3: the search kept 2"),
    list(quote(coef(perSize, size = "3")), "`size` must be a whole number"),
    list(quote(coef(perSize, size = 3, rank = 0)), "`rank` must be a positive whole number, not 0"),
    list(quote(coef(byBic, rank = 4)), "no model of rank 4: the search kept 3 models"),
    list(quote(coef(byBic, size = 2)), "no model of size 2")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
})

test_that("without size and rank, coef() takes the model the summary marks and says which", {
  for (search in markedSearches()) {
    marked <- expectMarkedDefault(coef, search$fit, search$label)
    # The marked model of a search of every size is the best of the whole table by BIC.
    table <- as.data.frame(search$fit)
    if (search$label == "BIC") expect_identical(marked$size, table$size[which.min(table$bic)])
  }
  # The best model by BIC of a search of every size is the one a search by BIC finds first.
  perSize <- bestSubsets(medv ~ ., MASS::Boston, progress = FALSE)
  byBic <- bestSubsets(medv ~ ., MASS::Boston, criterion = "BIC", progress = FALSE)
  expect_equal(suppressMessages(coef(perSize)), suppressMessages(coef(byBic)))
  expect_message(coef(byBic), "^The best model by BIC: size 12, rank 1 ")
})

test_that("coef() names hostile columns as the design does", {
  for (case in hostileFits()) {
    fit <- case$fit
    beta <- coef(fit, size = max(fit$models$size))
    expect_identical(names(beta), colnames(case$design))
    expect_equal(unname(beta), unname(lm.fit(case$design, case$y)$coefficients),
                 tolerance = 1e-10)
  }
  expect_false(file.exists(hostileMarker()))
})
