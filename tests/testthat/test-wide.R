# More columns than observations: the search of the small models (nmax below the number of
# observations) against every subset of those sizes, fitted by qr() with lm()'s tolerance.

# Every model of at most nmax columns of X (an intercept column named "(Intercept)" when there
# is one) that holds the forced columns and has full rank, with its key (columns in design
# order), size, RSS and BIC on the scale of BIC(lm).
smallSubsetFits <- function(X, y, nmax, forced = character(0)) {
  free <- setdiff(colnames(X), forced)
  n <- length(y)
  sets <- unlist(lapply(seq_len(nmax - length(forced) + 1L) - 1L, function(k) {
    utils::combn(free, k, simplify = FALSE)
  }), recursive = FALSE)
  columns <- lapply(sets, function(extra) colnames(X)[colnames(X) %in% c(forced, extra)])
  columns <- columns[lengths(columns) > 0L]
  rss <- vapply(columns, function(cols) {
    qrX <- qr(X[, cols, drop = FALSE], tol = 1e-7)
    if (qrX$rank < length(cols)) NA_real_ else sum(qr.resid(qrX, y)^2)
  }, numeric(1))
  size <- lengths(columns)
  fits <- data.frame(key = vapply(columns, paste, "", collapse = " "), size = size, rss = rss,
                     bic = n * (log(2 * pi * rss / n) + 1) + log(n) * (size + 1),
                     stringsAsFactors = FALSE)
  fits[!is.na(rss), ]
}

# Wide designs with the faults that matter: an exact dependency among three columns, a column
# repeated (exact ties), a zero column, AR(1) neighbours.
wideDesign <- function(n, p, seed, rho = 0.7) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  for (j in 2:p) x[, j] <- rho * x[, j - 1L] + sqrt(1 - rho^2) * x[, j]
  x[, 4] <- x[, 1] - 2 * x[, 2]
  x[, 6] <- x[, 3]
  x[, p] <- 0
  y <- drop(x[, c(1, 3, 8)] %*% c(1, -1, 0.5)) + rnorm(n)
  list(x = x, y = y)
}

wideCases <- list(
  list(n = 10, p = 40, nmax = 4, nbest = 3),
  list(n = 20, p = 25, nmax = 4, nbest = 2),
  list(n = 30, p = 40, nmax = 4, nbest = 1),
  list(n = 12, p = 12, nmax = 5, nbest = 4)
)

test_that("wide designs: every size up to nmax is the best of every subset, on 1 and 3 threads", {
  for (case in wideCases) {
    d <- wideDesign(case$n, case$p, case$n + case$p)
    X <- cbind("(Intercept)" = 1, d$x)
    oracle <- smallSubsetFits(X, d$y, case$nmax, forced = "(Intercept)")
    for (threads in c(1L, 3L)) {
      fit <- bestSubsets(d$x, d$y, nmax = case$nmax, nbest = case$nbest, threads = threads,
                         progress = FALSE)
      expectPerSize(fit, oracle, case$nbest, tolerance = 1e-9)
      expect_true(is.na(fit$dfFull))
    }
  }
})

test_that("wide designs: every method gives the table of \"dca\"", {
  d <- wideDesign(14, 30, 7)
  tables <- lapply(c("dca", "bba", "pbba", "xbba1", "xbba2", "hbba"), function(method) {
    fit <- bestSubsets(d$x, d$y, nmax = 4, nbest = 3, method = method, progress = FALSE)
    fit$models
  })
  for (table in tables[-1L]) expect_identical(table, tables[[1L]])
})

test_that("wide designs: no intercept, forced and excluded columns, nmin, a criterion", {
  d <- wideDesign(15, 30, 11)
  oracle <- smallSubsetFits(d$x, d$y, 3)
  fit <- bestSubsets(d$x, d$y, intercept = FALSE, nmax = 3, nbest = 2, progress = FALSE)
  expectPerSize(fit, oracle, 2, tolerance = 1e-9)

  X <- cbind("(Intercept)" = 1, d$x[, -c(2, 9)])
  oracle <- smallSubsetFits(X, d$y, 4, forced = c("(Intercept)", "x5"))
  fit <- bestSubsets(d$x, d$y, include = "x5", exclude = c("x2", "x9"), nmin = 3, nmax = 4,
                     nbest = 2, progress = FALSE)
  expectPerSize(fit, oracle[oracle$size >= 3, ], 2, tolerance = 1e-9)

  oracle <- smallSubsetFits(cbind("(Intercept)" = 1, d$x), d$y, 4, forced = "(Intercept)")
  fit <- bestSubsets(d$x, d$y, nmax = 4, nbest = 5, criterion = "BIC", progress = FALSE)
  expectByCriterion(fit, oracle, oracle$bic, 5, tolerance = 1e-9)
})

test_that("wide formulas search single-column terms; a small perfect fit is found", {
  d <- wideDesign(12, 20, 5)
  data <- data.frame(y = d$y, d$x)
  oracle <- smallSubsetFits(cbind("(Intercept)" = 1, d$x), d$y, 3, forced = "(Intercept)")
  fit <- bestSubsets(y ~ ., data, nmax = 3, nbest = 2, progress = FALSE)
  expectPerSize(fit, oracle, 2, tolerance = 1e-9)

  data$y <- data$x7 - data$x11
  expect_warning(fit <- bestSubsets(y ~ ., data, nmax = 3, progress = FALSE), "perfect fit")
  expect_equal(modelKeys(fit)[fit$models$size == 3], "(Intercept) x7 x11")
  expect_lt(fit$models$rss[fit$models$size == 3], 1e-20)
})

test_that("wide designs refuse what needs more rows, naming the argument", {
  d <- wideDesign(10, 20, 3)
  expect_error(bestSubsets(d$x, d$y), "`nmax` that keeps every model below 10 columns")
  expect_error(bestSubsets(d$x, d$y, nmax = 10), "`nmax` = 10 allows models of 10 columns")
  expect_error(bestSubsets(d$x, d$y, nmax = 11, intercept = FALSE), "`nmax` = 11")
  expect_error(bestSubsets(d$x, d$y, nmax = 3, criterion = "Cp"), "criterion = \"Cp\"")
  expect_error(bestSubsets(d$x[, -20], d$y, nmax = 3, groups = rep(1:19, length = 19) %/% 2),
               "single columns")
  data <- data.frame(y = d$y, d$x[, 1:12], f = factor(rep(1:2, 5)))
  expect_error(bestSubsets(y ~ x1 * f + ., data, nmax = 3), "single columns")
  fit <- bestSubsets(d$x, d$y, nmax = 9, progress = FALSE)
  expect_equal(max(fit$models$size), 9L)
})
