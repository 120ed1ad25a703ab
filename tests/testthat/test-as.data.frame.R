# as.data.frame() and inclusion(): the model table and the logical inclusion matrix.

test_that("as.data.frame() gives the model table of summary()", {
  fit <- bestSubsets(Fertility ~ ., swiss, nbest = 2, progress = FALSE)
  table <- as.data.frame(fit)
  expect_s3_class(table, "data.frame")
  expect_identical(table, summary(fit)$table)
  expect_identical(rownames(table), rownames(inclusion(fit)))
  expect_identical(rownames(table)[1:3], c("1.1", "2.1", "2.2"))
  expect_identical(table$variables[1], "")
  expect_identical(table$variables[nrow(table)],
                   "Agriculture Examination Education Catholic Infant.Mortality")
  byCrit <- bestSubsets(Fertility ~ ., swiss, criterion = 2.5, nbest = 3, progress = FALSE)
  table <- as.data.frame(byCrit)
  expect_identical(rownames(table), c("1", "2", "3"))
  expect_equal(table$criterion, byCrit$models$criterion)
  expect_equal(table$criterion, table$aic + 0.5 * (table$size + 1))
})

test_that("inclusion() is a logical matrix named by columns and models", {
  s <- simulated(30, 4, seed = 31)
  fit <- bestSubsets(s$x, s$y, nbest = 2, exclude = "x3", progress = FALSE)
  inc <- inclusion(fit)
  expect_true(is.logical(inc))
  expect_identical(colnames(inc), c("(Intercept)", "x1", "x2", "x4"))
  expect_identical(nrow(inc), nrow(fit$models))
  expect_equal(unname(rowSums(inc)), fit$models$size)
  expect_true(all(inc[, "(Intercept)"]))
  expect_identical(inc, fit$inclusion)
  expect_error(inclusion(lm(y ~ x1, s$data)), "`object` must be a \"bestSubsets\" result")
})

test_that("as.data.frame() lists hostile names as they are", {
  for (case in hostileFits()) {
    table <- as.data.frame(case$fit)
    full <- table$variables[nrow(table)]
    expect_identical(full, paste(setdiff(colnames(case$design), "(Intercept)"), collapse = " "))
    expect_identical(colnames(inclusion(case$fit)), colnames(case$design))
  }
  expect_false(file.exists(hostileMarker()))
})
