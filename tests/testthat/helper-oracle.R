# Brute-force oracle for the tests of the R functions: lm() fitted to every subset of the
# candidate columns of a design, with the forced columns in every subset.

# Every model of the design X (a matrix with column names, its intercept column named
# "(Intercept)" when there is one) that holds the forced columns: its columns (in design
# order), size, RSS, AIC, BIC, adjusted R2 and Mallows' Cp (with the residual variance of the
# model of every column) from lm() on the same weights. The empty model is left out, and so
# are the models whose columns are linearly dependent (lm() would alias some of them).
allSubsetFits <- function(X, y, weights = NULL, forced = character(0)) {
  full <- lmOfColumns(X, y, colnames(X), weights)
  sigma2 <- deviance(full) / df.residual(full)
  free <- setdiff(colnames(X), forced)
  chosen <- unlist(lapply(0:length(free), function(k) {
    utils::combn(free, k, simplify = FALSE)
  }), recursive = FALSE)
  rows <- lapply(chosen, function(extra) {
    columns <- colnames(X)[colnames(X) %in% c(forced, extra)]
    if (length(columns) == 0L) return(NULL)
    fit <- lmOfColumns(X, y, columns, weights)
    if (fit$rank < length(columns)) return(NULL)
    data.frame(key = paste(columns, collapse = " "), size = length(columns),
               rss = deviance(fit), aic = AIC(fit), bic = BIC(fit),
               adj.r.squared = summary(fit)$adj.r.squared,
               cp = deviance(fit) / sigma2 - nobs(fit) + 2 * length(columns),
               stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# lm() of some columns of X, with an intercept term when "(Intercept)" is among them, so that
# summary() computes R2 about the mean as it does for such models.
lmOfColumns <- function(X, y, columns, weights = NULL) {
  Xs <- X[, setdiff(columns, "(Intercept)"), drop = FALSE]
  if (!"(Intercept)" %in% columns) return(lm(y ~ 0 + Xs, weights = weights))
  if (ncol(Xs) == 0L) return(lm(y ~ 1, weights = weights))
  lm(y ~ Xs, weights = weights)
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

# Checks a result by a criterion against the oracle's column of that criterion, the best (the
# smallest, or the largest when `decreasing`) first.
expectByCriterion <- function(fit, oracle, values, nbest, tolerance = 1e-8, decreasing = FALSE) {
  keys <- modelKeys(fit)
  truth <- sort(values, decreasing = decreasing)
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

# Checks that `f(fit)` without size and rank takes the model summary() marks, says so in a
# message naming the criterion and the size, and gives what `f(fit, size, rank)` gives for
# that model. Returns the size and rank of the marked model.
expectMarkedDefault <- function(f, fit, criterionLabel) {
  s <- summary(fit)
  size <- s$table$size[s$best]
  rank <- s$table$rank[s$best]
  expect_message(value <- f(fit),
                 paste0("^The best model by ", criterionLabel, ": size ", size, "\\b"))
  expect_identical(value, suppressMessages(f(fit, size = size, rank = rank)))
  expect_no_message(f(fit, size = size, rank = rank))
  invisible(list(size = size, rank = rank))
}

# Searches of each kind, with the label of the criterion their summary marks the best by.
markedSearches <- function() {
  list(
    list(fit = bestSubsets(medv ~ ., MASS::Boston, nbest = 2, progress = FALSE),
         label = "BIC"),
    list(fit = bestSubsets(medv ~ ., MASS::Boston, criterion = "AIC", nbest = 3,
                           progress = FALSE), label = "AIC"),
    list(fit = bestSubsets(medv ~ ., MASS::Boston, criterion = "Cp", nbest = 3,
                           progress = FALSE), label = "Cp"),
    list(fit = bestSubsets(medv ~ ., MASS::Boston, criterion = "adjR2", nbest = 3,
                           progress = FALSE), label = "adjusted R2")
  )
}

# Brute force over the terms of a formula: every model of whole terms of `f` on `data` that
# holds the `forced` terms and none of `exclude`, fitted with lm(). Under `hierarchy` only the
# models in which every term comes with each term whose variables it holds; every model is
# fitted by the formula of its terms (drop.terms()), as lm() codes them. Under hierarchy,
# models that lm() fits with aliased coefficients are left out. Keys: "(Intercept)" (when the
# formula has one) and the term labels, in formula order; size counts them, df the columns.
allTermFits <- function(f, data, hierarchy = TRUE, forced = character(0),
                        exclude = character(0), weights = NULL) {
  data$.w <- if (is.null(weights)) rep(1, nrow(data)) else weights
  mt <- terms(f, data = data)
  labels <- attr(mt, "term.labels")
  holds <- attr(mt, "factors") > 0
  intercept <- attr(mt, "intercept") == 1L
  X <- model.matrix(mt, data)
  assign <- attr(X, "assign")
  y <- model.response(model.frame(mt, data))
  full <- lm(y ~ 0 + X, weights = data$.w)
  sigma2 <- deviance(full) / df.residual(full)
  free <- setdiff(labels, c(forced, exclude))
  chosen <- unlist(lapply(0:length(free), function(k) combn(free, k, simplify = FALSE)),
                   recursive = FALSE)
  rows <- lapply(chosen, function(extra) {
    keep <- which(labels %in% c(forced, extra))
    if (hierarchy && !isMarginal(keep, holds)) return(NULL)
    if (length(keep) == 0L && !intercept) return(NULL)
    fit <- lm(formulaOfTerms(f, labels[keep]), data, weights = .w)
    # lm() codes an interaction without its margins by every level of each factor, which
    # can alias a column that its span does not need (y ~ g:h with an intercept): such a
    # model counts its rank. Under hierarchy an aliased column is a dependency of the data.
    df <- fit$rank
    if (hierarchy && df < length(coef(fit))) return(NULL)
    data.frame(key = paste(c(if (intercept) "(Intercept)", labels[keep]), collapse = " "),
               size = length(keep) + intercept, df = df, rss = deviance(fit), aic = AIC(fit),
               bic = BIC(fit), cp = deviance(fit) / sigma2 - nobs(fit) + 2 * df,
               stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# Whether the terms `keep` (by number) hold every term whose variables one of them holds;
# `holds` is the "factors" attribute of the terms > 0.
isMarginal <- function(keep, holds) {
  all(vapply(keep, function(j) {
    all(vapply(seq_len(ncol(holds)), function(i) {
      i == j || !all(holds[holds[, i], j]) || i %in% keep
    }, logical(1)))
  }, logical(1)))
}

# The formula of some terms of f (by label), as drop.terms() makes it.
formulaOfTerms <- function(f, labels) {
  mt <- terms(f)
  all <- attr(mt, "term.labels")
  if (length(labels) == 0L) return(update(f, if (attr(mt, "intercept") == 1L) . ~ 1 else . ~ 0))
  if (all(all %in% labels)) return(f)
  formula(drop.terms(mt, which(!all %in% labels), keep.response = TRUE))
}
