# cvBestSubsets() against a hand-written fold loop: for each fold, lm() on every subset of the
# training rows, the least RSS of each size, its squared prediction error on the held-out rows.

# The cross-validation of design X (with its "(Intercept)" column when there is one) by
# brute force: the table of errors, the errors of every fold, sizeMin and size1se, the columns
# of the best model of every size in each fold and the share of the folds holding each column.
# `foldid` has one column per repeat; the folds of all the repeats are pooled.
bruteForceCv <- function(X, y, foldid, weights = NULL, forced = character(0)) {
  if (is.null(weights)) weights <- rep(1, length(y))
  foldid <- as.matrix(foldid)
  perFold <- list()
  for (r in seq_len(ncol(foldid))) for (k in sort(unique(foldid[, r]))) {
    train <- foldid[, r] != k
    fits <- allSubsetFits(X[train, , drop = FALSE], y[train], weights[train], forced)
    sizes <- sort(unique(fits$size))
    best <- lapply(sizes, function(size) {
      ofSize <- fits[fits$size == size, ]
      strsplit(ofSize$key[which.min(ofSize$rss)], " ", fixed = TRUE)[[1L]]
    })
    sse <- vapply(best, function(columns) {
      Xs <- X[train, columns, drop = FALSE]
      beta <- coef(lm(y[train] ~ 0 + Xs, weights = weights[train]))
      predicted <- X[!train, columns, drop = FALSE] %*% beta
      sum(weights[!train] * (y[!train] - predicted)^2)
    }, 0)
    perFold[[length(perFold) + 1L]] <- list(sizes = sizes, sse = sse, best = best,
                                            weight = sum(weights[!train]))
  }
  sizes <- perFold[[1L]]$sizes
  sse <- do.call(rbind, lapply(perFold, `[[`, "sse"))
  weight <- vapply(perFold, `[[`, 0, "weight")
  error <- colSums(sse) / sum(weight)
  foldErrors <- sse / weight
  se <- numeric(length(sizes))
  for (j in seq_along(sizes)) {
    se[j] <- sqrt(sum(weight * (foldErrors[, j] - error[j])^2) / sum(weight) /
                    (length(perFold) - 1))
  }
  candidates <- setdiff(colnames(X), "(Intercept)")
  inclusion <- sapply(seq_along(sizes), function(j) {
    rowMeans(sapply(perFold, function(fold) candidates %in% fold$best[[j]]))
  })
  dimnames(inclusion) <- list(unit = candidates, size = sizes)
  best <- which.min(error)
  list(table = data.frame(size = sizes, error = error, se = se),
       foldErrors = unname(foldErrors), sizeMin = sizes[best],
       size1se = min(sizes[error <= error[best] + se[best]]), inclusion = inclusion)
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

test_that("folds search the units of the search on all the data: terms, hierarchy, groups", {
  d <- transform(mtcars, cyl = factor(cyl))
  foldid <- rep_len(1:4, 32)
  # The fold loop by hand: the search of the training rows, each size's best predicting the
  # held-out rows.
  loop <- function(search, predictHeld) {
    t(sapply(1:4, function(k) {
      fit <- search(foldid != k)
      sizes <- sort(unique(fit$models$size))
      vapply(sizes, function(s) {
        sum((d$mpg[foldid == k] - predictHeld(fit, foldid == k, s))^2) / sum(foldid == k)
      }, 0)
    }))
  }
  byFormula <- function(f, ...) {
    loop(function(train) bestSubsets(f, d[train, ], progress = FALSE, ...),
         function(fit, held, s) predict(fit, d[held, ], size = s))
  }
  x <- as.matrix(mtcars[, c("wt", "hp", "qsec", "drat", "disp")])
  groups <- c("weight", "power", "qsec", "power", "weight")
  cases <- list(
    "terms with a factor" = list(
      cvBestSubsets(mpg ~ wt + hp + cyl + qsec, d, foldid = foldid),
      byFormula(mpg ~ wt + hp + cyl + qsec)),
    "hierarchy" = list(
      cvBestSubsets(mpg ~ wt * hp + qsec, d, foldid = foldid, hierarchy = TRUE),
      byFormula(mpg ~ wt * hp + qsec, hierarchy = TRUE)),
    "groups and a forced group" = list(
      cvBestSubsets(x, mtcars$mpg, groups = groups, include = "qsec", foldid = foldid),
      loop(function(train) bestSubsets(x[train, ], mtcars$mpg[train], groups = groups,
                                       include = "qsec", progress = FALSE),
           function(fit, held, s) predict(fit, x[held, , drop = FALSE], size = s)))
  )
  for (name in names(cases)) {
    cv <- suppressMessages(cases[[name]][[1]])
    expect_equal(unname(cv$foldErrors), unname(cases[[name]][[2]]), tolerance = 1e-9,
                 label = name)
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

test_that("Ctrl-C or a time limit while folds run on two workers leave the plan usable", {
  skip_on_cran()
  skip_on_os("windows")
  foldid <- rep_len(1:4, nrow(MASS::Boston))
  small <- function() cvBestSubsets(medv ~ ., MASS::Boston, foldid = foldid, progress = FALSE)
  fields <- c("table", "foldErrors", "foldid", "sizeMin", "size1se")
  sequential <- small()[fields]
  oldPlan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oldPlan), add = TRUE)
  set.seed(8)
  x <- matrix(rnorm(120 * 26), 120, 26)
  y <- rnorm(120)
  # Eight exhaustive fold searches of 26 columns: several seconds on two workers.
  long <- function() cvBestSubsets(x, y, folds = 8, method = "dca", progress = FALSE)
  for (i in seq_len(nrow(workerStops))) {
    label <- workerStopLabel(i)
    expect_identical(stopWorkerCall(i, long()), stopOutcome(workerStops$stop[i]), label = label)
    after <- callAfterStop(small())
    if (is.character(after)) {
      testthat::fail(paste(label, "then:", after))
      next
    }
    expect_identical(after[fields], sequential, label = label)
  }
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
         "fold 2 leaves 1 training observation,"),
    list(quote(cvBestSubsets(iris[, -5:-4], iris$Petal.Width, loss = "hinge")), "`loss` must be"),
    list(quote(cvBestSubsets(iris[, -1], iris$Sepal.Length)),
         "numeric columns only; .* cvBestSubsets\\(y ~ ., data\\). Not numeric: \"Species\""),
    list(quote(bestSubsets(iris[, -1], iris$Sepal.Length)),
         "numeric columns only; .* as in bestSubsets\\(y ~ ., data\\). Not numeric: \"Species\"")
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

test_that("repeated folds pool the errors of every fold and count the units each chose", {
  set.seed(21)
  cv <- cvBestSubsets(Fertility ~ ., swiss, folds = 4, repeats = 3, progress = FALSE)
  expect_identical(dim(cv$foldid), c(47L, 3L))
  expect_identical(c(cv$folds, cv$repeats), c(4L, 3L))
  for (r in 1:3) expect_equal(sort(as.vector(table(cv$foldid[, r]))), c(11, 12, 12, 12))
  X <- model.matrix(Fertility ~ ., swiss)
  truth <- bruteForceCv(X, swiss$Fertility, cv$foldid, forced = "(Intercept)")
  expectSameCv(cv, truth, "3 repeats of 4 folds")
  expect_equal(cv$inclusion, truth$inclusion, tolerance = 1e-12)
  expect_identical(rownames(cv$foldErrors), paste0(rep(1:3, each = 4), ".", 1:4))
  expect_identical(nrow(cv$foldModels), 12L * nrow(cv$table))
  top <- cv$foldModels[cv$foldModels$size == 6, "model"]
  expect_identical(unique(top), paste(colnames(X)[-1], collapse = " + "))
  # One repeat of given folds is the plain cross-validation, its foldid a vector.
  once <- cvBestSubsets(Fertility ~ ., swiss, foldid = cv$foldid[, 2], progress = FALSE)
  expectSameCv(once, bruteForceCv(X, swiss$Fertility, cv$foldid[, 2], forced = "(Intercept)"),
               "repeat 2 alone")
  expect_null(dim(once$foldid))
  # The same seed draws the same folds.
  set.seed(21)
  again <- cvBestSubsets(as.matrix(swiss[, -1]), swiss$Fertility, folds = 4, repeats = 3,
                         progress = FALSE)
  expect_identical(again$foldid, cv$foldid)
  expect_equal(again$table, cv$table, tolerance = 1e-12)
})

# A term search whose best model of 2 terms (f, 4 coefficients) has more coefficients than
# that of 3 terms (x1 + x2, 3 coefficients), both within one standard error of the least
# error (as is that of 4 terms, 6 coefficients); sizes from 2 so that the intercept alone is not a candidate.
suppressorData <- function() {
  set.seed(16)
  n <- 40
  z <- rnorm(n)
  e <- rnorm(n)
  d <- data.frame(f = factor(rep_len(c("a", "b", "c", "d"), n)), x1 = z + 0.3 * e,
                  x2 = z - 0.3 * e)
  d$y <- c(0, 2.5, 0, 2.5)[as.integer(d$f)] + 2 * e + rnorm(n, sd = 3)
  d
}

# The cross-validation of the terms of f by a fold loop over every model of terms fitted with
# lm(): the errors and the coefficients of the best model of each size on all the data.
termLoopCv <- function(f, d, foldid, nmin) {
  sse <- t(sapply(sort(unique(foldid)), function(k) {
    train <- d[foldid != k, ]
    fits <- allTermFits(f, train)
    fits <- fits[fits$size >= nmin, ]
    sapply(sort(unique(fits$size)), function(size) {
      ofSize <- fits[fits$size == size, ]
      labels <- setdiff(strsplit(ofSize$key[which.min(ofSize$rss)], " ")[[1L]], "(Intercept)")
      model <- lm(formulaOfTerms(f, labels), train)
      sum((d$y[foldid == k] - predict(model, d[foldid == k, ]))^2)
    })
  }))
  weight <- as.vector(table(foldid))
  error <- colSums(sse) / sum(weight)
  se <- sqrt(colSums(weight * sweep(sse / weight, 2L, error)^2) / sum(weight) /
               (length(weight) - 1))
  all <- allTermFits(f, d)
  all <- all[all$size >= nmin, ]
  df <- sapply(sort(unique(all$size)), function(size) all$df[all$size == size][
    which.min(all$rss[all$size == size])])
  data.frame(size = sort(unique(all$size)), error = error, se = se, df = df)
}

test_that("oneSeBy = \"coefficients\" takes the model of fewest coefficients within 1 se", {
  d <- suppressorData()
  foldid <- rep_len(1:5, nrow(d))
  truth <- termLoopCv(y ~ f + x1 + x2, d, foldid, nmin = 2)
  bySize <- cvBestSubsets(y ~ f + x1 + x2, d, foldid = foldid, nmin = 2, progress = FALSE)
  byCoefficients <- cvBestSubsets(y ~ f + x1 + x2, d, foldid = foldid, nmin = 2,
                                  oneSeBy = "coefficients", progress = FALSE)
  expect_equal(byCoefficients$table, truth, tolerance = 1e-9)
  within <- truth$size[truth$error <= min(truth$error) + truth$se[which.min(truth$error)]]
  expect_identical(within, 2:4)
  expect_identical(bySize$size1se, 2L)
  expect_identical(byCoefficients$size1se, 3L)
  expect_identical(length(coef(refit(byCoefficients))), 3L)
  expect_identical(byCoefficients[c("table", "sizeMin", "foldErrors")],
                   bySize[c("table", "sizeMin", "foldErrors")])
  expect_true(any(grepl("fewest coefficients", capture.output(print(byCoefficients)))))
})

test_that("data, subset and weights are evaluated once; chunked data are refused by name", {
  counts <- new.env()
  counts$data <- counts$subset <- counts$weights <- 0
  tick <- function(what, value) {
    counts[[what]] <- counts[[what]] + 1
    value
  }
  cv <- cvBestSubsets(Fertility ~ ., tick("data", swiss), foldid = fold5(47),
                      subset = tick("subset", Catholic < 99),
                      weights = tick("weights", swissWeights), progress = FALSE)
  expect_identical(unlist(mget(c("data", "subset", "weights"), counts)),
                   c(data = 1, subset = 1, weights = 1))
  kept <- swiss$Catholic < 99
  truth <- bruteForceCv(model.matrix(Fertility ~ ., swiss[kept, ]), swiss$Fertility[kept],
                        fold5(47)[kept], swissWeights[kept], "(Intercept)")
  expectSameCv(cv, truth, "subset and weights")
  chunks <- rowChunks(list(swiss[1:20, ], swiss[21:47, ]))
  expect_error(cvBestSubsets(Fertility ~ ., chunks, folds = 3),
               "`data` is a rowChunks\\(\\) description")
  expect_error(cvBestSubsets(Fertility ~ ., swiss, repeats = 0), "`repeats` must be")
  expect_error(cvBestSubsets(Fertility ~ ., swiss, foldid = fold5(47), repeats = 2),
               "`repeats` draws new folds")
  expect_error(cvBestSubsets(Fertility ~ ., swiss, oneSeBy = "df"), "`oneSeBy` must be")
})

test_that("print() fits widths 40 and 80 with each mark on its row; plot() labels the size", {
  cases <- list(
    terms = cvBestSubsets(breaks ~ wool * tension, warpbreaks, foldid = rep_len(1:4, 54),
                          progress = FALSE),
    columns = cvBestSubsets(as.matrix(swiss[, -1]), swiss$Fertility, foldid = fold5(47),
                            progress = FALSE),
    repeated = local({
      set.seed(3)
      cvBestSubsets(Fertility ~ ., swiss, folds = 5, repeats = 2, progress = FALSE)
    }))
  for (name in names(cases)) {
    cv <- cases[[name]]
    for (width in c(40L, 80L)) {
      old <- options(width = width)
      out <- capture.output(print(cv))
      options(old)
      label <- paste(name, "at width", width)
      expect_lte(max(nchar(out)), width, label = label)
      rows <- grep("^ *[0-9]+ +[-0-9.e+]+ +[-0-9.e+]+( |$)", out, value = TRUE)
      expect_identical(length(rows), nrow(cv$table), label = label)
      marked <- as.integer(sub("^ *([0-9]+) .*", "\\1", grep("<-", rows, value = TRUE)))
      expect_identical(marked, sort(unique(c(cv$sizeMin, cv$size1se))), label = label)
    }
  }
  xlab <- function(cv) eval(formals(veskal:::plot.cvBestSubsets)$xlab, list(x = cv))
  expect_identical(xlab(cases$terms), "size (terms)")
  expect_identical(xlab(cases$columns), "size (coefficients)")
})

# The cross-validation of a logistic or Poisson search by brute force: for each fold, glm() on
# every subset of the columns of X (a data frame) on the training rows, the least deviance of
# each size, and its loss on the held-out rows from its coefficients and the held-out offset:
# the deviance per unit of prior weight, or the share of the trials on the wrong side of a
# fitted probability of 1/2. `y` is a vector or cbind(successes, failures).
bruteForceGlmCv <- function(X, y, family, foldid, weights = NULL, offset = NULL,
                            loss = "deviance") {
  n <- nrow(X)
  prior <- if (is.null(weights)) rep(1, n) else weights
  if (is.null(offset)) offset <- rep(0, n)
  # The proportions and the weights glm() fits them with (prior weights times trials).
  proportion <- if (is.matrix(y)) y[, 1] / rowSums(y) else y
  fitWeight <- if (is.matrix(y)) prior * rowSums(y) else prior
  losses <- list()
  for (k in sort(unique(foldid))) {
    train <- foldid != k
    rowsOfY <- function(rows) if (is.matrix(y)) y[rows, , drop = FALSE] else y[rows]
    fits <- allGlmFits(glmOfColumns(X[train, , drop = FALSE], rowsOfY(train), family,
                                    prior[train], offset[train]), names(X))
    sizes <- sort(unique(fits$size))
    loss_k <- vapply(sizes, function(size) {
      ofSize <- fits[fits$size == size, ]
      chosen <- setdiff(strsplit(ofSize$key[which.min(ofSize$deviance)], " ")[[1L]],
                        "(Intercept)")
      model <- suppressWarnings(glmOfColumns(X[train, , drop = FALSE], rowsOfY(train), family,
                                             prior[train], offset[train])(chosen))
      design <- cbind(1, as.matrix(X[!train, chosen, drop = FALSE]))
      mu <- family$linkinv(drop(design %*% coef(model)) + offset[!train])
      if (loss == "misclassification") {
        wrong <- ifelse(mu > 0.5, 1 - proportion[!train], proportion[!train])
        return(sum(fitWeight[!train] * wrong))
      }
      sum(family$dev.resids(proportion[!train], mu, fitWeight[!train]))
    }, 0)
    weight <- if (loss == "misclassification") sum(fitWeight[!train]) else sum(prior[!train])
    losses[[length(losses) + 1L]] <- list(sizes = sizes, loss = loss_k, weight = weight)
  }
  loss <- do.call(rbind, lapply(losses, `[[`, "loss"))
  weight <- vapply(losses, `[[`, 0, "weight")
  error <- colSums(loss) / sum(weight)
  foldErrors <- loss / weight
  se <- sqrt(colSums(weight * sweep(foldErrors, 2L, error)^2) / sum(weight) /
               (length(losses) - 1))
  list(table = data.frame(size = losses[[1L]]$sizes, error = error, se = se),
       foldErrors = unname(foldErrors))
}

test_that("logistic and Poisson folds give the losses of a glm() loop over every subset", {
  set.seed(31)
  n <- 72
  X <- data.frame(a = rnorm(n), b = rnorm(n), c = rnorm(n), d = rnorm(n))
  X$b <- X$b + 0.5 * X$a
  eta <- 0.3 + 0.9 * X$a - 0.6 * X$c
  exposure <- runif(n, 0.5, 3)
  trials <- sample(2:6, n, replace = TRUE)
  successes <- rbinom(n, trials, plogis(eta))
  data <- cbind(X, y01 = rbinom(n, 1, plogis(eta)), count = rpois(n, exposure * exp(eta / 2)),
                exposure = exposure, successes = successes, failures = trials - successes)
  weights <- sample(1:3, n, replace = TRUE)
  shift <- rnorm(n, sd = 0.4)
  foldid <- rep_len(1:4, n)
  cases <- list(
    "binomial 0/1, deviance" = list(
      cv = function() cvBestSubsets(as.matrix(X), data$y01, family = binomial(),
                                    foldid = foldid),
      y = data$y01, family = binomial()),
    "binomial 0/1, misclassification, weights and an offset" = list(
      cv = function() cvBestSubsets(as.matrix(X), data$y01, family = binomial(),
                                    weights = weights, offset = shift, foldid = foldid,
                                    loss = "misclassification"),
      y = data$y01, family = binomial(), weights = weights, offset = shift,
      loss = "misclassification"),
    "binomial cbind trials, misclassification" = list(
      cv = function() cvBestSubsets(cbind(successes, failures) ~ a + b + c + d, data,
                                    family = binomial(), foldid = foldid,
                                    loss = "misclassification"),
      y = cbind(data$successes, data$failures), family = binomial(),
      loss = "misclassification"),
    "Poisson with an offset() term" = list(
      cv = function() cvBestSubsets(count ~ a + b + c + d + offset(log(exposure)), data,
                                    family = poisson(), foldid = foldid),
      y = data$count, family = poisson(), offset = log(exposure)),
    "Poisson with weights and the offset argument" = list(
      cv = function() cvBestSubsets(count ~ ., data[c(names(X), "count")], family = poisson(),
                                    weights = weights, offset = log(exposure),
                                    foldid = foldid),
      y = data$count, family = poisson(), weights = weights, offset = log(exposure))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    truth <- bruteForceGlmCv(X, case$y, case$family, foldid, case$weights, case$offset,
                             if (is.null(case$loss)) "deviance" else case$loss)
    cv <- case$cv()
    expect_equal(cv$table[c("size", "error", "se")], truth$table, tolerance = 1e-6,
                 label = name)
    expect_equal(unname(cv$foldErrors), truth$foldErrors, tolerance = 1e-6, label = name)
    expect_identical(cv$loss, if (is.null(case$loss)) "deviance" else case$loss)
    # print() says which loss the errors are.
    said <- if (is.null(case$loss)) "held-out deviance" else "held-out trials misclassified"
    expect_match(paste(capture.output(print(cv)), collapse = " "), said, fixed = TRUE,
                 label = name)
  }
  expect_error(cvBestSubsets(as.matrix(X), data$count, family = poisson(), folds = 3,
                             loss = "misclassification"), "`family = binomial()`",
               fixed = TRUE)
  expect_error(cvBestSubsets(as.matrix(X), eta + rnorm(n), folds = 3, loss = "misclassification"),
               "`loss = \"misclassification\"` needs", fixed = TRUE)
  expect_error(cvBestSubsets(as.matrix(X), data$y01, family = binomial(), folds = 3,
                             loss = "auc"), "`loss` must be", fixed = TRUE)
})
