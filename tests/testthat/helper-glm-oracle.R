# Brute-force oracle of the GLM searches: glm() fitted to every admissible subset of the units
# (terms or columns) of a search, with the intercept in every subset.

# `fitUnits(units)` fits the model of a character vector of unit labels (possibly empty) and
# returns the glm; `units` are the candidate labels in the order of the search's inclusion
# matrix (without the intercept); `needs` optionally a list of the labels each unit needs.
allGlmFits <- function(fitUnits, units, needs = NULL) {
  subsets <- unlist(lapply(0:length(units), function(k) {
    utils::combn(units, k, simplify = FALSE)
  }), recursive = FALSE)
  rows <- lapply(subsets, function(chosen) {
    if (!is.null(needs) && !all(unlist(needs[chosen]) %in% chosen)) return(NULL)
    fit <- suppressWarnings(fitUnits(chosen))
    data.frame(key = paste(c("(Intercept)", units[units %in% chosen]), collapse = " "),
               size = length(chosen) + 1L, deviance = deviance(fit), aic = AIC(fit),
               bic = BIC(fit), stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# Checks a GLM result of every size against the oracle, as expectPerSize() does for RSS.
expectGlmPerSize <- function(fit, oracle, nbest, tolerance = 1e-7) {
  keys <- modelKeys(fit)
  for (size in sort(unique(oracle$size))) {
    truth <- sort(oracle$deviance[oracle$size == size])
    rows <- which(fit$models$size == size)
    expect_equal(length(rows), min(nbest, length(truth)), label = paste("models of size", size))
    expect_equal(fit$models$deviance[rows], truth[seq_along(rows)], tolerance = tolerance,
                 label = paste("deviance of size", size))
    own <- oracle$deviance[match(keys[rows], oracle$key)]
    expect_false(anyNA(own), label = paste("models of size", size, "are admissible subsets"))
    expect_equal(fit$models$deviance[rows], own, tolerance = tolerance)
  }
  expect_setequal(unique(fit$models$size), unique(oracle$size))
}

# Checks a GLM result by AIC or BIC (the oracle's column `column`) against the oracle.
expectGlmByCriterion <- function(fit, oracle, column, nbest, tolerance = 1e-7) {
  truth <- sort(oracle[[column]])
  n <- min(nbest, length(truth))
  expect_equal(nrow(fit$models), n)
  expect_equal(fit$models$criterion, truth[seq_len(n)], tolerance = tolerance)
  own <- oracle[[column]][match(modelKeys(fit), oracle$key)]
  expect_equal(fit$models$criterion, own, tolerance = tolerance)
}

# glm() of y on some named columns of X (a data frame of the design columns).
glmOfColumns <- function(X, y, family, weights = NULL, offset = NULL) {
  function(chosen) {
    data <- X[chosen]
    data$.y <- y
    formula <- stats::reformulate(if (length(chosen) > 0L) chosen else "1", ".y")
    glm(formula, family = family, data = data, weights = weights, offset = offset)
  }
}
