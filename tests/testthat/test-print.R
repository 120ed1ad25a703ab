# print(): a compact table of the models, like print.lm().

test_that("the models are printed by size with their columns, RSS and BIC", {
  fit <- bestSubsets(Fertility ~ ., swiss, progress = FALSE)
  out <- capture.output(value <- withVisible(print(fit)))
  expect_false(value$visible)
  expect_identical(value$value, fit)
  expect_match(out, "bestSubsets\\(formula = Fertility ~ \\., data = swiss", all = FALSE)
  expect_match(out, "Best subsets of every size: 47 observations, 5 columns to choose from",
               all = FALSE)
  expect_match(out, "^size +RSS +BIC variables$", all = FALSE)
  table <- summary(fit)$table
  lines <- grep("^ +[1-6] ", out, value = TRUE)
  expect_length(lines, 6L)
  expect_match(lines[1], "^ +1 .* -$")
  expect_match(lines[3], paste0(" ", table$variables[3], "$"))
  expect_match(lines[2], formatC(table$bic[2], format = "f", digits = 2), fixed = TRUE)
})

test_that("ranks, criteria, forced, excluded and aliased columns are shown when there are any", {
  d <- mtcars
  d$wt2 <- 2 * d$wt
  fit <- suppressWarnings(bestSubsets(mpg ~ ., d, nbest = 2, include = "hp", exclude = "am",
                                      progress = FALSE))
  out <- capture.output(print(fit))
  expect_match(out, "^size rank +RSS +BIC variables$", all = FALSE)
  expect_match(out, "Forced into every model \\(not listed\\): \\(Intercept\\) hp", all = FALSE)
  expect_match(out, "^Excluded: am$", all = FALSE)
  expect_match(out, "^Aliased, left out: wt2$", all = FALSE)
  expect_false(any(grepl(" hp( |$)", grep("^ +[0-9]+ +[12] ", out, value = TRUE))))

  out <- capture.output(print(bestSubsets(mpg ~ ., mtcars, criterion = "AIC", nbest = 3,
                                          progress = FALSE)))
  expect_match(out, "Best subsets over all sizes by AIC", all = FALSE)
  expect_match(out, "^rank size +RSS +AIC variables$", all = FALSE)
  expect_length(grep("^ +[1-3] +[0-9]+ ", out), 3L)
  out <- capture.output(print(bestSubsets(mpg ~ ., mtcars, criterion = 3, progress = FALSE)))
  expect_match(out, "by -2 log L \\+ 3 \\(size \\+ 1\\)", all = FALSE)
  expect_match(out, "crit\\(3\\)", all = FALSE)
})
