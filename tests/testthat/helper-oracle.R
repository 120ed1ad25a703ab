# Brute-force oracle for the tests of the R functions: lm() fitted to every subset of the
# candidate columns of a design, with the forced columns in every subset.

# Every model of the design X (a matrix with column names, its intercept column named
# "(Intercept)" when there is one) that holds the forced columns: its columns (in design
# order), size, RSS, AIC and BIC from lm() on the same weights. The empty model is left out,
# and so are the models whose columns are linearly dependent (lm() would alias some of them).
allSubsetFits <- function(X, y, weights = NULL, forced = character(0)) {
  free <- setdiff(colnames(X), forced)
  chosen <- unlist(lapply(0:length(free), function(k) {
    utils::combn(free, k, simplify = FALSE)
  }), recursive = FALSE)
  rows <- lapply(chosen, function(extra) {
    columns <- colnames(X)[colnames(X) %in% c(forced, extra)]
    if (length(columns) == 0L) return(NULL)
    Xs <- X[, columns, drop = FALSE]
    fit <- if (is.null(weights)) lm(y ~ 0 + Xs) else lm(y ~ 0 + Xs, weights = weights)
    if (fit$rank < length(columns)) return(NULL)
    data.frame(key = paste(columns, collapse = " "), size = length(columns),
               rss = deviance(fit), aic = AIC(fit), bic = BIC(fit),
               stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# The key of each model of a result: its columns in design order.
modelKeys <- function(fit) {
  inc <- inclusion(fit)
  unname(apply(inc, 1L, function(row) paste(colnames(inc)[row], collapse = " ")))
}

# Checks a result of every size against the oracle: the RSS of rank b of each size is the
# b-th smallest of that size, each model's RSS is its own (so ties may come in any order),
# and every size has min(nbest, number of subsets) models.
expectPerSize <- function(fit, oracle, nbest, tolerance = 1e-8) {
  keys <- modelKeys(fit)
  for (size in sort(unique(oracle$size))) {
    truth <- sort(oracle$rss[oracle$size == size])
    rows <- which(fit$models$size == size)
    expect_equal(length(rows), min(nbest, length(truth)), label = paste("models of size", size))
    expect_equal(fit$models$rss[rows], truth[seq_along(rows)], tolerance = tolerance,
                 label = paste("RSS of size", size))
    expect_equal(fit$models$rank[rows], seq_along(rows))
    own <- oracle$rss[match(keys[rows], oracle$key)]
    expect_false(anyNA(own), label = paste("models of size", size, "are subsets"))
    expect_equal(fit$models$rss[rows], own, tolerance = tolerance)
  }
  expect_setequal(unique(fit$models$size), unique(oracle$size))
}

# Checks a result by a criterion against the oracle's column of that criterion.
expectByCriterion <- function(fit, oracle, values, nbest, tolerance = 1e-8) {
  keys <- modelKeys(fit)
  truth <- sort(values)
  n <- min(nbest, length(truth))
  expect_equal(nrow(fit$models), n)
  expect_equal(fit$models$rank, seq_len(n))
  expect_equal(fit$models$criterion, truth[seq_len(n)], tolerance = tolerance)
  own <- values[match(keys, oracle$key)]
  expect_false(anyNA(own))
  expect_equal(fit$models$criterion, own, tolerance = tolerance)
}

# Regression data with some correlation between the columns and a few real effects.
simulated <- function(n, p, seed, names = paste0("x", seq_len(p))) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, names))
  if (p > 1) x[, 2] <- x[, 2] + 0.6 * x[, 1]
  beta <- rnorm(p) * rbinom(p, 1, 0.5)
  y <- drop(x %*% beta) + rnorm(n)
  list(x = x, y = y, data = data.frame(y = y, x))
}

quiet <- function(expr) suppressWarnings(expr)
