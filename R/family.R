# The family of a search, as glm() takes it (a family object, a family function or its name),
# and the response of a logistic or Poisson search as glm() reads it.

# The families the exact search answers beyond least squares, with the link each needs: the
# certificate of a fit needs the conjugate of the link's cumulant, which the canonical links
# have in closed form.
glmCanonicalLinks <- c(binomial = "logit", poisson = "log")

# The checked family: NULL for gaussian() with the identity link (the least-squares search),
# else the family object of binomial() or poisson() with their canonical links.
checkFamily <- function(family) {
  if (is.character(family) && length(family) == 1L && !is.na(family)) {
    if (!family %in% c("gaussian", names(glmCanonicalLinks))) {
      fail("`family` must be gaussian(), binomial() or poisson() (or their names), not \"",
           family, "\".")
    }
    family <- get(family, mode = "function", envir = asNamespace("stats"))
  }
  if (is.function(family)) family <- tryCatch(family(), error = function(e) NULL)
  if (!inherits(family, "family")) {
    fail("`family` must be a family such as binomial() or poisson(), a family function or ",
         "its name, not ", showValue(family), ".")
  }
  name <- family$family
  link <- family$link
  if (identical(name, "gaussian")) {
    if (!identical(link, "identity")) {
      fail("`family` = gaussian(link = \"", link, "\") is not supported: the least-squares ",
           "search needs the identity link.")
    }
    return(NULL)
  }
  if (!name %in% names(glmCanonicalLinks)) {
    fail("`family` = ", name, "() is not supported: the exact search handles gaussian(), ",
         "binomial() and poisson().")
  }
  canonical <- glmCanonicalLinks[[name]]
  if (!identical(link, canonical)) {
    fail("`family` = ", name, "(link = \"", link, "\") is not supported: the exact search ",
         "needs the canonical link, ", name, "(link = \"", canonical, "\").")
  }
  family
}

# The response as glm() fits it, after the checks of the family's response: y (proportions
# for the binomial), `trials` (the binomial's n) and `weights`, the prior weights with the
# trials folded in (glm()'s prior.weights). `weights` are the checked prior weights or NULL.
glmResponse <- function(y, weights, family, responseName) {
  what <- paste0("the response `", responseName, "`")
  rows <- NROW(y)
  if (family$family == "binomial") {
    y <- checkBinomialResponse(y, what, !is.null(weights))
  } else {
    checkPoissonResponse(y, what)
  }
  # glm()'s own initialisation makes the proportions, trials and weights it would fit.
  env <- list2env(list(y = y, nobs = rows, weights = if (is.null(weights)) rep(1, rows) else
                         weights, etastart = NULL, mustart = NULL, start = NULL),
                  parent = environment(family$variance))
  eval(family$initialize, env)
  list(y = as.double(env$y), trials = as.double(env$n), weights = as.double(env$weights))
}

checkBinomialResponse <- function(y, what, weighted) {
  if (is.factor(y)) {
    if (!is.null(dim(y))) fail(what, " must be a vector, factor or two-column matrix.")
    return(y)
  }
  if (is.logical(y)) {
    if (anyNA(y)) fail(what, " has NA values (after na.action).")
    return(as.numeric(y))
  }
  if (!is.numeric(y)) {
    fail(what, " must be 0/1, logical, a factor, proportions with `weights` as trials, or ",
         "cbind(successes, failures) for binomial(), not of type ", typeof(y), ".")
  }
  if (is.matrix(y) && ncol(y) == 2L) {
    if (any(!is.finite(y)) || any(y < 0)) {
      fail(what, " of counts cbind(successes, failures) must be finite and non-negative.")
    }
    return(y)
  }
  if (is.matrix(y) && ncol(y) != 1L) {
    fail(what, " must be a vector or cbind(successes, failures) for binomial(), not a ",
         "matrix with ", ncol(y), " columns.")
  }
  y <- as.vector(y)
  if (any(!is.finite(y))) fail(what, " has NA, NaN or Inf values (after na.action).")
  if (any(y < 0 | y > 1)) {
    fail(what, " must lie in [0, 1] for binomial() (0/1 outcomes or proportions); for ",
         "counts use cbind(successes, failures).")
  }
  if (!weighted && any(y != 0 & y != 1)) {
    fail(what, " holds values other than 0 and 1: proportions need their trials as ",
         "`weights`, or give cbind(successes, failures).")
  }
  y
}

checkPoissonResponse <- function(y, what) {
  if (is.factor(y) || !is.numeric(y) || (is.matrix(y) && ncol(y) != 1L)) {
    fail(what, " must be a numeric vector of counts for poisson().")
  }
  if (any(!is.finite(y))) fail(what, " has NA, NaN or Inf values (after na.action).")
  if (any(y < 0)) {
    fail(what, " must hold non-negative counts for poisson(), not ",
         showValue(y[y < 0]), ".")
  }
  invisible()
}

# The offset as a checked numeric vector of one value per row (0 without one).
checkOffset <- function(offset, rows) {
  if (is.null(offset)) return(rep(0, rows))
  if (!is.numeric(offset) || is.factor(offset)) {
    fail("`offset` must be a numeric vector, not ", showValue(offset), ".")
  }
  offset <- as.vector(offset)
  if (length(offset) != rows) {
    fail("`offset` has ", length(offset), " values but there are ", rows, " observations.")
  }
  if (any(!is.finite(offset))) fail("`offset` must be finite (after na.action).")
  as.double(offset)
}

# The rows of a GLM response of the matrix method: one per row of `x`.
checkGlmResponseRows <- function(y, rows) {
  if (NROW(y) != rows) {
    fail("the response `y` has ", NROW(y), " values but `x` has ", rows, " rows.")
  }
  invisible()
}

# The settings a logistic or Poisson search cannot take: rows read in chunks and the search on
# future workers reduce the rows to a triangle, which only least squares can search.
checkGlmSettings <- function(family, settings, chunked) {
  if (chunked) {
    fail("`data` = rowChunks() searches least squares only: with `family` = ", family$family,
         "() give the rows in memory (a data frame).")
  }
  if (settings$distribute) {
    fail("`distribute = TRUE` searches least squares only: with `family` = ", family$family,
         "() use distribute = FALSE (and `threads`).")
  }
  if (settings$method == "hbba") {
    fail("`method = \"hbba\"` is for least squares; with `family` = ", family$family,
         "() the search is exact (leave `method` out, or \"dca\" to fit every subset).")
  }
  invisible()
}

refuseGaussianOffset <- function() {
  fail("`offset` is not supported by the least-squares search, which compares models ",
       "without offsets: it needs a family such as poisson() or binomial().")
}
