# cvBestSubsets() against a hand-written fold loop: for each fold, lm() on every subset of the
# training rows, the least RSS of each size, its squared prediction error on the held-out rows.

# The cross-validation of design X (with its "(Intercept)" column when there is one) by
# brute force: the table of errors, the errors of every fold, sizeMin and size1se.
bruteForceCv <- function(X, y, foldid, weights = NULL, forced = character(0)) {
  if (is.null(weights)) weights <- rep(1, length(y))
  folds <- sort(unique(foldid))
  perFold <- lapply(folds, function(k) {
    train <- foldid != k
    fits <- allSubsetFits(X[train, , drop = FALSE], y[train], weights[train], forced)
    sizes <- sort(unique(fits$size))
    sse <- vapply(sizes, function(size) {
      ofSize <- fits[fits$size == size, ]
      columns <- strsplit(ofSize$key[which.min(ofSize$rss)], " ", fixed = TRUE)[[1L]]
      Xs <- X[train, columns, drop = FALSE]
      beta <- coef(lm(y[train] ~ 0 + Xs, weights = weights[train]))
      predicted <- X[!train, columns, drop = FALSE] %*% beta
      sum(weights[!train] * (y[!train] - predicted)^2)
    }, 0)
    list(sizes = sizes, sse = sse, weight = sum(weights[!train]))
  })
  sizes <- perFold[[1L]]$sizes
  sse <- do.call(rbind, lapply(perFold, `[[`, "sse"))
  weight <- vapply(perFold, `[[`, 0, "weight")
  error <- colSums(sse) / sum(weight)
  foldErrors <- sse / weight
  se <- numeric(length(sizes))
  for (j in seq_along(sizes)) {
    se[j] <- sqrt(sum(weight * (foldErrors[, j] - error[j])^2) / sum(weight) /
                    (length(folds) - 1))
  }
  best <- which.min(error)
  list(table = data.frame(size = sizes, error = error, se = se),
       foldErrors = unname(foldErrors), sizeMin = sizes[best],
       size1se = min(sizes[error <= error[best] + se[best]]))
}

expectSameCv <- function(cv, truth, label) {
  expect_s3_class(cv, "cvBestSubsets")
  expect_equal(cv$table, truth$table, tolerance = 1e-9, label = label)
  expect_equal(unname(cv$foldErrors), truth$foldErrors, tolerance = 1e-9, label = label)
  expect_identical(cv$sizeMin, truth$sizeMin, label = label)
  expect_identical(cv$size1se, truth$size1se, label = label)
}

fold5 <- function(n) rep_len(1:5, n)
airComplete <- !is.na(airquality$Ozone) & !is.na(airquality$Solar.R)
set.seed(11)
swissWeights <- runif(nrow(swiss), 0.2, 2)

# Each case: the call of cvBestSubsets() and what the fold loop needs (the design with its
# intercept column, the response, the weights, the forced columns and the fold of every
# observation).
oracleCases <- list(
  "formula, 5 folds" = list(
    cv = function() cvBestSubsets(Fertility ~ ., swiss, foldid = fold5(47)),
    X = model.matrix(Fertility ~ ., swiss), y = swiss$Fertility, foldid = fold5(47)),
  "matrix method, uneven folds" = list(
    cv = function() cvBestSubsets(as.matrix(mtcars[, 2:7]), mtcars$mpg,
                                  foldid = rep_len(c(1, 2, 3, 3), 32)),
    X = cbind("(Intercept)" = 1, as.matrix(mtcars[, 2:7])), y = mtcars$mpg,
    foldid = rep_len(c(1, 2, 3, 3), 32)),
  "weights and a forced column" = list(
    cv = function() cvBestSubsets(Fertility ~ ., swiss, foldid = fold5(47),
                                  weights = swissWeights, include = "Education"),
    X = model.matrix(Fertility ~ ., swiss), y = swiss$Fertility, weights = swissWeights,
    forced = c("(Intercept)", "Education"), foldid = fold5(47)),
  "no intercept" = list(
    cv = function() cvBestSubsets(as.matrix(swiss[, -1]), swiss$Fertility, intercept = FALSE,
                                  foldid = rep_len(1:4, 47)),
    X = as.matrix(swiss[, -1]), y = swiss$Fertility, foldid = rep_len(1:4, 47)),
  "a factor, an excluded term, the design built once" = list(
    cv = function() cvBestSubsets(mpg ~ wt + hp + qsec + factor(cyl) + disp, mtcars,
                                  exclude = "disp", select = "columns",
                                  foldid = rep_len(1:4, 32)),
    X = model.matrix(mpg ~ wt + hp + qsec + factor(cyl), mtcars), y = mtcars$mpg,
    foldid = rep_len(1:4, 32)),
  "rows with NA dropped, foldid per row of the data" = list(
    cv = function() cvBestSubsets(Ozone ~ Solar.R + Wind + Temp + Month, airquality,
                                  foldid = rep_len(1:3, nrow(airquality))),
    X = model.matrix(Ozone ~ Solar.R + Wind + Temp + Month, airquality[airComplete, ]),
    y = airquality$Ozone[airComplete], foldid = rep_len(1:3, nrow(airquality))[airComplete]),
  "a subset of the rows, data frame method" = list(
    cv = function() cvBestSubsets(swiss[swiss$Catholic > 5, -1],
                                  swiss$Fertility[swiss$Catholic > 5], folds = 3,
                                  foldid = rep_len(1:3, sum(swiss$Catholic > 5))),
    X = cbind("(Intercept)" = 1, as.matrix(swiss[swiss$Catholic > 5, -1])),
    y = swiss$Fertility[swiss$Catholic > 5], foldid = rep_len(1:3, sum(swiss$Catholic > 5)))
)

test_that("the errors by size are those of a fold loop over every subset with lm()", {
  for (name in names(oracleCases)) {
    case <- oracleCases[[name]]
    forced <- if (is.null(case$forced)) intersect("(Intercept)", colnames(case$X)) else
      case$forced
    truth <- bruteForceCv(case$X, case$y, case$foldid, case$weights, forced)
    cv <- case$cv()
    expectSameCv(cv, truth, name)
    expect_identical(cv$foldid, as.integer(factor(case$foldid)), label = name)
  }
})

test_that("random folds are of nearly equal size and repeat with the seed or with foldid", {
  set.seed(5)
  first <- cvBestSubsets(Fertility ~ ., swiss, folds = 6)
  set.seed(5)
  again <- cvBestSubsets(Fertility ~ ., swiss, folds = 6)
  expect_identical(again[c("table", "foldErrors", "foldid")],
                   first[c("table", "foldErrors", "foldid")])
  expect_equal(sort(as.vector(table(first$foldid))), c(7, 8, 8, 8, 8, 8))
  byFoldid <- cvBestSubsets(Fertility ~ ., swiss, foldid = first$foldid)
  expect_identical(byFoldid$table, first$table)
  truth <- bruteForceCv(model.matrix(Fertility ~ ., swiss), swiss$Fertility, first$foldid,
                        forced = "(Intercept)")
  expectSameCv(first, truth, "random folds")
})

test_that("folds on the workers of a future plan give the results of the sequential run", {
  skip_on_cran()
  skip_if_not_installed("future")
  set.seed(8)
  sequential <- cvBestSubsets(medv ~ ., MASS::Boston, folds = 4, progress = FALSE)
  oldPlan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oldPlan), add = TRUE)
  set.seed(8)
  parallel <- cvBestSubsets(medv ~ ., MASS::Boston, folds = 4, progress = FALSE)
  fields <- c("table", "foldErrors", "foldid", "sizeMin", "size1se")
  expect_identical(parallel[fields], sequential[fields])
})

test_that("Ctrl-C stops the folds with an interrupt and the session goes on", {
  skip_on_cran()
  skip_on_os("windows")
  set.seed(15)
  x <- matrix(rnorm(100 * 32), 100, 32)
  y <- rnorm(100)
  # Each fold's exhaustive search over 32 columns takes minutes; a background shell sends
  # SIGINT, as the terminal does on Ctrl-C, a second into the first one.
  seconds_allowed <- if (nzchar(Sys.getenv("VESKAL_UNDER_MEMCHECK"))) 900 else 30
  system(sprintf("sh -c 'sleep 1; kill -INT %d'", Sys.getpid()), wait = FALSE)
  started <- Sys.time()
  caught <- tryCatch({
    cvBestSubsets(x, y, folds = 3, method = "dca", progress = FALSE)
    "finished"
  }, interrupt = function(e) "interrupt")
  expect_identical(caught, "interrupt")
  expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), seconds_allowed)
  expect_s3_class(cvBestSubsets(x[, 1:4], y, folds = 3), "cvBestSubsets")
})

test_that("refit() fits the best model of size1se, or of the size asked, on all the data", {
  set.seed(2)
  cv <- cvBestSubsets(Fertility ~ ., swiss, folds = 5)
  fit <- bestSubsets(Fertility ~ ., swiss)
  for (size in unique(c(cv$size1se, cv$sizeMin, 2))) {
    model <- if (size == cv$size1se) refit(cv) else refit(cv, size = size)
    expect_s3_class(model, "lm")
    expect_equal(coef(model), coef(fit, size = size), tolerance = 1e-10)
  }
  expect_error(refit(cv, size = 9), "`size` must be one of the sizes cross-validated")
  expect_error(refit(cv, size = "3"), "`size`")
})

test_that("bad input is refused with a message that names the argument", {
  tooWide <- data.frame(y = rnorm(12), matrix(rnorm(12 * 8), 12, 8))
  cases <- list(
    list(quote(cvBestSubsets(Fertility ~ ., swiss, folds = 1)), "`folds` must be .* 2 to .*\\(47\\)"),
    list(quote(cvBestSubsets(Fertility ~ ., swiss, folds = 48)), "`folds` must be"),
    list(quote(cvBestSubsets(Fertility ~ ., swiss, folds = 2.5)), "`folds` must be"),
    list(quote(cvBestSubsets(Fertility ~ ., swiss, folds = "5")), "`folds` must be"),
    list(quote(cvBestSubsets(Fertility ~ ., swiss, folds = NA)), "`folds` must be"),
    list(quote(cvBestSubsets(Fertility ~ ., swiss, foldid = 1:46)),
         "`foldid` must have one value per row of `data` \\(47\\), not 46"),
    list(quote(cvBestSubsets(as.matrix(swiss[, -1]), swiss$Fertility, foldid = 1:3)),
         "`foldid` must have one value per row of `x` \\(47\\), not 3"),
    list(quote(cvBestSubsets(Fertility ~ ., swiss, foldid = c(NA, rep(1:2, 23)))),
         "`foldid` has NA for 1 row"),
    list(quote(cvBestSubsets(Fertility ~ ., swiss, foldid = rep(1, 47))),
         "`foldid` must give at least 2 folds"),
    list(quote(cvBestSubsets(Fertility ~ ., swiss, foldid = matrix(1:2, 47, 2))),
         "`foldid` must be a vector"),
    list(quote(cvBestSubsets(Fertility ~ ., swiss, criterion = "BIC")),
         "`criterion` is not used"),
    list(quote(cvBestSubsets(Fertility ~ ., swiss, nbest = 2)), "`nbest` is not used"),
    list(quote(cvBestSubsets(Fertility ~ ., swiss, method = "fast")), "`method` must be"),
    list(quote(cvBestSubsets(Fertility ~ ., swiss, exclude = "nothing")), "`exclude` names"),
    list(quote(cvBestSubsets(Fertility ~ ., swiss, colour = 2)), "unknown argument"),
    list(quote(cvBestSubsets("Fertility", swiss)), "`x` must be a model formula"),
    list(quote(cvBestSubsets(y ~ ., tooWide, folds = 2)),
         "fold [12] leaves 6 training observations, but the largest model has 9"),
    list(quote(cvBestSubsets(y ~ ., tooWide, foldid = c(1, rep(2, 11)))),
         "fold 2 leaves 1 training observation,")
  )
  for (case in cases) {
    expect_error(eval(case[[1L]]), case[[2L]], label = deparse1(case[[1L]]))
  }
})

test_that("a size that some fold cannot reach is left out with a message", {
  # z is non-zero only on the rows of fold 1: without them it is aliased, so the search on
  # fold 1 does not reach the largest size.
  set.seed(4)
  data <- data.frame(y = rnorm(40), a = rnorm(40), b = rnorm(40), z = 0)
  foldid <- rep_len(1:4, 40)
  data$z[foldid == 1] <- rnorm(10)
  expect_message(
    expect_warning(cv <- cvBestSubsets(y ~ ., data, foldid = foldid), "^on fold 1: "),
    "size 4 left out")
  expect_identical(cv$table$size, 1:3)
  expect_identical(colnames(cv$foldErrors), as.character(1:3))
})

test_that("print() marks both sizes and plot() draws the errors", {
  cv <- cvBestSubsets(Fertility ~ ., swiss, foldid = fold5(47))
  out <- capture.output(print(cv))
  expect_true(any(grepl("5-fold cross-validation .* 47 observations", out)))
  expect_true(any(grepl(paste0("^ +", cv$sizeMin, " .*<- least error"), out)))
  expect_true(any(grepl(paste0("sizeMin = ", cv$sizeMin, ", size1se = ", cv$size1se), out)))
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_identical(plot(cv), cv)
})
