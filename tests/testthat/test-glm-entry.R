# The GLM entry called directly: the values, ranks and sizes it decides for R.

# A small logistic design with binomial trials and a Poisson one, columns scaled as
# glmColumns() scales them, the intercept first.
glmEntryData <- function(family) {
  set.seed(26)
  n <- 40
  X <- cbind(1, matrix(rnorm(n * 4), n, 4, dimnames = list(NULL, paste0("x", 1:4))))
  eta <- drop(X %*% c(-0.3, 0.8, 0, -0.6, 0.3))
  if (family == "binomial") {
    trials <- sample(1:5, n, replace = TRUE)
    successes <- rbinom(n, trials, plogis(eta))
    list(X = X, y = successes / trials, weights = as.double(trials), family = binomial())
  } else {
    list(X = X, y = as.double(rpois(n, exp(eta))), weights = rep(1, n), family = poisson())
  }
}

# The entry's table over the intercept (forced) and the four columns as single units.
callGlmEntry <- function(d, nbest = 2L, byCriterion = FALSE, penalty = 0, sizeRange = NULL,
                         criterion = NULL, mark = 1L) {
  .Call("R_veskal_glm", d$X, d$y, d$weights, rep(0, nrow(d$X)),
        if (d$family$family == "binomial") 0L else 1L, 0:5, NULL, as.integer(mark), 1L,
        as.integer(nbest), byCriterion, as.double(penalty), sizeRange, 1e-10, 100L, 1L, FALSE,
        0L, criterion, PACKAGE = "veskal")
}

# glm()'s AIC and BIC of every subset with the intercept, keyed by its inclusion.
glmEntryOracle <- function(d) {
  data <- data.frame(d$X[, -1L])
  data$y <- d$y
  fits <- lapply(0:15, function(bits) {
    chosen <- names(data)[1:4][bitwAnd(bits, 2^(0:3)) != 0]
    fit <- suppressWarnings(glm(stats::reformulate(c("1", chosen), "y"), d$family, data,
                                weights = d$weights))
    data.frame(key = paste(as.integer(c(TRUE, bitwAnd(bits, 2^(0:3)) != 0)), collapse = ""),
               aic = AIC(fit), bic = BIC(fit), deviance = deviance(fit))
  })
  do.call(rbind, fits)
}

entryKeys <- function(result) apply(result$inclusion, 1L, function(r) paste(as.integer(r), collapse = ""))

test_that("the GLM entry's criterion values equal glm()'s AIC and BIC, per size and by criterion", {
  for (family in c("binomial", "poisson")) {
    d <- glmEntryData(family)
    oracle <- glmEntryOracle(d)
    saturated <- d$family$aic(d$y, d$weights, d$y, d$weights, 0)
    perSize <- callGlmEntry(d, nbest = 3L, criterion = list(log(nrow(d$X)), saturated))
    expect_identical(perSize$status, 0L)
    at <- match(entryKeys(perSize), oracle$key)
    expect_false(anyNA(at))
    expect_equal(perSize$criterion, oracle$bic[at], tolerance = 1e-8, label = family)
    expect_equal(perSize$deviance, oracle$deviance[at], tolerance = 1e-8)
    byAic <- callGlmEntry(d, nbest = 5L, byCriterion = TRUE, penalty = 2,
                          criterion = list(2, saturated))
    at <- match(entryKeys(byAic), oracle$key)
    expect_equal(byAic$criterion, sort(oracle$aic)[1:5], tolerance = 1e-8, label = family)
    expect_equal(byAic$criterion, oracle$aic[at], tolerance = 1e-8)
    # The ranking value differs from the shown one by the saturated model's constant only.
    expect_equal(byAic$criterion - byAic$value, rep(saturated, 5), tolerance = 1e-8)
    expect_null(callGlmEntry(d)$criterion)
  }
})

test_that("the GLM entry keeps the sizes that hold a model and no more ranks than there are", {
  d <- glmEntryData("poisson")
  every <- callGlmEntry(d, nbest = 6L)
  expect_true(every$searched)
  expect_identical(every$nbest, 6L)
  expect_identical(every$size, c(1L, 2L, 2L, 2L, 2L, 3L, 3L, 3L, 3L, 3L, 3L, 4L, 4L, 4L, 4L, 5L))
  table <- function(r) r[c("size", "df", "rank", "deviance", "inclusion")]
  # A range reaching below the forced units and beyond the units keeps every size.
  expect_identical(table(callGlmEntry(d, nbest = 6L, sizeRange = c(0L, 99L))), table(every))
  # Asking for more ranks than any size holds keeps the most there are.
  many <- callGlmEntry(d, nbest = 1000L)
  expect_identical(many$nbest, 6L)
  expect_identical(table(many), table(every))
  expect_identical(callGlmEntry(d, nbest = 1000L, byCriterion = TRUE, penalty = 2)$nbest, 16L)
  inner <- callGlmEntry(d, nbest = 6L, sizeRange = c(2L, 3L))
  expect_identical(table(inner), lapply(table(every), function(column) {
    if (is.matrix(column)) column[every$size %in% 2:3, , drop = FALSE] else
      column[every$size %in% 2:3]
  }))
  # No size kept holds a model: an empty table and no search.
  none <- callGlmEntry(d, sizeRange = c(6L, 9L))
  expect_identical(none$status, 0L)
  expect_false(none$searched)
  expect_identical(none$nodes, 0)
  expect_length(none$size, 0L)
  expect_identical(dim(none$inclusion), c(0L, 5L))
  # Every unit forced: the model of every unit.
  all <- callGlmEntry(d, mark = 5L)
  expect_identical(all$size, 5L)
  expect_equal(all$deviance, every$deviance[every$size == 5L], tolerance = 1e-9)
})

test_that("the GLM entry refuses a bad criterion, size range or nbest with status 1, naming it", {
  d <- glmEntryData("binomial")
  cases <- list(
    list(list(criterion = list(2)), "`criterion`"),
    list(list(criterion = list(2, NA_real_)), "`criterion`"),
    list(list(criterion = list("2", 0)), "`criterion`"),
    list(list(byCriterion = TRUE, penalty = 2, criterion = list(3, 0)), "`criterion`"),
    list(list(sizeRange = c(3L, 2L)), "`sizeRange`"),
    list(list(sizeRange = c(-1L, 2L)), "`sizeRange`"),
    list(list(sizeRange = c(NA_integer_, 2L)), "`sizeRange`"),
    list(list(sizeRange = c(1, 2)), "`sizeRange`"),
    list(list(nbest = 0L), "`nbest`")
  )
  for (case in cases) {
    result <- do.call(callGlmEntry, c(list(d), case[[1L]]))
    expect_identical(result$status, 1L, label = case[[2L]])
    expect_match(result$problem, case[[2L]], fixed = TRUE)
  }
})
