# plot(): the statistic by size and the image of the columns of each model.

withDevice <- function(expr) {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  expr
}

test_that("plot() draws both plots and every scale, and returns its argument", {
  fit <- bestSubsets(medv ~ ., MASS::Boston, nbest = 2, progress = FALSE)
  withDevice({
    value <- withVisible(plot(fit))
    expect_false(value$visible)
    expect_identical(value$value, fit)
    expect_identical(par("mfrow"), c(1L, 1L))
    for (scale in c("BIC", "AIC", "RSS", "Cp", "adj.r.squared", "r.squared")) {
      expect_silent(plot(fit, which = 1, scale = scale))
    }
    expect_silent(plot(fit, which = 2))
    expect_silent(plot(bestSubsets(medv ~ ., MASS::Boston, criterion = "BIC", nbest = 10,
                                   progress = FALSE)))
  })
  expect_error(plot(fit, which = 3), "`which` must be 1, 2 or both, not 3")
  expect_error(plot(fit, scale = "R2"), "`scale` must be NULL or one of .* not \"R2\"")
  expect_error(plot(fit, col = "red"), "`col` must give 3 colours, not 1")
})

test_that("plot() copes with 30 columns, one model and a perfect fit", {
  s <- simulated(200, 30, seed = 71, names = paste0("variable_", 1:30))
  wide <- bestSubsets(s$x, s$y, include = 1:2, progress = FALSE)
  one <- bestSubsets(y ~ 1, s$data, progress = FALSE)
  perfect <- suppressWarnings(bestSubsets(s$x[, 1:5], s$x[, 1] - s$x[, 2], progress = FALSE))
  withDevice({
    expect_silent(plot(wide))
    expect_silent(plot(one))
    expect_silent(plot(perfect))
  })
})

test_that("plot() shortens names too long for the margins of a small device", {
  # 120-character names used to stop the image with "figure margins too large".
  s <- simulated(100, 6, seed = 72, names = strrep(c("a", "b", "c", "d", "e", "f"), 120))
  fit <- bestSubsets(s$x, s$y, nbest = 3, progress = FALSE)
  byBic <- bestSubsets(s$x, s$y, criterion = "BIC", nbest = 12, progress = FALSE)
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 320, height = 320)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  expect_silent(plot(fit))
  expect_silent(plot(byBic, which = 2))
})

test_that("plot() draws the search's criterion by default, BIC without one", {
  # The y axis of the first plot spans the values drawn: the default must span those of the
  # criterion the summary marks the best model by, and differ from another statistic's.
  yRange <- function(fit, ...) {
    withDevice({
      plot(fit, which = 1, ...)
      par("usr")[3:4]
    })
  }
  s <- simulated(60, 8, seed = 74)
  cases <- list(
    list(criterion = NULL, scale = "BIC", other = "AIC"),
    list(criterion = "AIC", scale = "AIC", other = "BIC"),
    list(criterion = "Cp", scale = "Cp", other = "BIC"),
    list(criterion = "adjR2", scale = "adj.r.squared", other = "r.squared"),
    list(criterion = 4, scale = "criterion", other = "AIC")
  )
  for (case in cases) {
    fit <- bestSubsets(s$x, s$y, nbest = 3, criterion = case$criterion, progress = FALSE)
    label <- case$scale
    expect_identical(yRange(fit), yRange(fit, scale = case$scale), label = label)
    expect_false(identical(yRange(fit), yRange(fit, scale = case$other)), label = label)
  }
  perSize <- bestSubsets(s$x, s$y, progress = FALSE)
  expect_error(plot(perSize, scale = "criterion"),
               "`scale = \"criterion\"` needs a search by a numeric criterion")
})

test_that("plot() labels hostile names without running them", {
  file <- tempfile(fileext = ".pdf")
  # Room for the long names in the margins.
  grDevices::pdf(file, width = 30, height = 30)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  for (case in hostileFits()) plot(case$fit)
  expect_false(file.exists(hostileMarker()))
})

test_that("plot() of a logistic fit draws glm()'s deviance, AIC and BIC; least-squares scales are refused", {
  data(birthwt, package = "MASS")
  bw <- within(birthwt, race <- factor(race))
  labels <- c("age", "lwt", "race", "smoke", "ht", "ui")
  fitTerms <- function(chosen) {
    glm(stats::reformulate(if (length(chosen) > 0L) chosen else "1", "low"), binomial(), bw)
  }
  oracle <- allGlmFits(fitTerms, labels)
  # The y axis spans the values drawn (R's default 4% margin on each side).
  yRange <- function(fit, ...) {
    withDevice({
      plot(fit, which = 1, ...)
      par("usr")[3:4]
    })
  }
  spanned <- function(values) range(values) + c(-1, 1) * 0.04 * diff(range(values))
  # Every size: the best by BIC over all sizes (glm()'s minimum, here outside the table of
  # the best of each size, as race has two columns) is drawn beside the table's models.
  fit <- bestSubsets(low ~ age + lwt + race + smoke + ht + ui, bw, family = binomial())
  expect_true(is.na(fit$marked$row))
  keys <- modelKeys(fit)
  own <- oracle[match(vapply(strsplit(keys, " "), function(units) {
    paste(c("(Intercept)", labels[labels %in% units]), collapse = " ")
  }, ""), oracle$key), ]
  expect_false(anyNA(own$key))
  for (case in list(list(scale = "deviance", values = own$deviance),
                    list(scale = "AIC", values = own$aic),
                    list(scale = "BIC", values = c(own$bic, min(oracle$bic))))) {
    expect_equal(yRange(fit, scale = case$scale), spanned(case$values), tolerance = 1e-8,
                 label = case$scale)
  }
  expect_identical(yRange(fit), yRange(fit, scale = "BIC"))
  byAic <- bestSubsets(low ~ age + lwt + race + smoke + ht + ui, bw, family = binomial(),
                       criterion = "AIC", nbest = 5)
  expect_equal(yRange(byAic), spanned(sort(oracle$aic)[1:5]), tolerance = 1e-8)
  withDevice(expect_silent(plot(fit)))
  for (scale in c("RSS", "Cp", "adj.r.squared", "r.squared")) {
    expect_error(plot(fit, scale = scale),
                 paste0("`scale = \"", scale, "\"` is a statistic of least squares; a ",
                        "binomial() fit plots one of"), fixed = TRUE)
  }
  expect_error(plot(bestSubsets(mpg ~ wt + hp, mtcars, progress = FALSE), scale = "deviance"),
               "`scale = \"deviance\"` is for logistic and Poisson fits", fixed = TRUE)
})
