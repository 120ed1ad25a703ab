#' What lm() would report for a chosen subset
#'
#' The methods of [deviance()], [fitted()], [residuals()], [logLik()], [AIC()], [BIC()],
#' [nobs()] and [formula()] that an `"lm"` object has, for one model of a best-subset search:
#' the model of the given size and rank or, without them, the model that
#' [summary()][summary.bestSubsets()] marks (the best by BIC after a search of every size,
#' rank 1 after a criterion search), with a message that says which.
#'
#' Each equals what the same function gives on [refit()] of the model: `deviance()` the
#' residual sum of squares (weighted, as for an `lm` fit); `fitted()` and `residuals()` one
#' value per observation of the search, zero-weight ones included, padded with `NA` for the
#' rows that `na.action = na.exclude` set aside, as for [lm()]; `residuals()` the response
#' minus the fitted values, times the square roots of the weights for `type = "deviance"`
#' or `"pearson"` (as [residuals.lm()]); `logLik()` the log-likelihood of [logLik.lm()], with
#' `df + 1` degrees of freedom (the coefficients and the residual variance); `AIC()` and
#' `BIC()` the values of the summary's table (on the scale of `AIC(lm)` and `BIC(lm)`);
#' `nobs()` the number of observations with positive weight, the same for every model;
#' `formula()` the formula of the refit. The first five are computed from the triangular
#' factor the search used, without refitting. A perfect fit has a log-likelihood of `Inf`,
#' and an AIC and BIC of `-Inf`, as in the summary.
#'
#' @param object A `"bestSubsets"` object.
#' @param x A `"bestSubsets"` object (for `formula()`).
#' @param size,rank The model: see [coef()][coef.bestSubsets()].
#' @param type The kind of residuals, as for [residuals.lm()]: `"working"` and `"response"`
#'   (the response minus the fitted values), `"deviance"` and `"pearson"` (the same times the
#'   square roots of the weights).
#' @param k The penalty per parameter of `AIC()`.
#' @param ... Unused.
#' @return As the methods for `"lm"` objects: a number, a named vector of one value per
#'   observation, an object of class `"logLik"`, or a formula.
#' @examples
#' fit <- bestSubsets(Fertility ~ ., swiss)
#' deviance(fit, size = 3)
#' AIC(fit, size = 3)
#' BIC(fit)   # the best model by BIC
#' head(residuals(fit, size = 3))
#' formula(fit, size = 3)
#' @name deviance.bestSubsets
#' @importFrom stats AIC BIC deviance fitted formula logLik nobs residuals
NULL

#' @rdname deviance.bestSubsets
#' @export
deviance.bestSubsets <- function(object, size = NULL, rank = NULL, ...) {
  checkDots(...)
  pickModel(object, size, rank)$rss
}

#' @rdname deviance.bestSubsets
#' @export
fitted.bestSubsets <- function(object, size = NULL, rank = NULL, ...) {
  checkDots(...)
  model <- pickModel(object, size, rank)
  stats::napredict(object$na.action, searchFitted(object, model))
}

#' @rdname deviance.bestSubsets
#' @export
residuals.bestSubsets <- function(object, size = NULL, rank = NULL,
                                  type = c("working", "response", "deviance", "pearson"), ...) {
  checkDots(...)
  type <- checkResidualType(type)
  model <- pickModel(object, size, rank)
  residuals <- searchResponse(object) - searchFitted(object, model)
  # As residuals.lm(): the deviance and Pearson residuals carry the square roots of the weights.
  if (type %in% c("deviance", "pearson") && !is.null(object$weights)) {
    residuals <- residuals * sqrt(object$weights)
  }
  stats::naresid(object$na.action, residuals)
}

checkResidualType <- function(type) {
  choices <- c("working", "response", "deviance", "pearson")
  if (identical(type, choices)) return("working")
  if (identical(type, "partial")) {
    fail("`type = \"partial\"` needs the terms of a fitted model: use ",
         "residuals(refit(fit), type = \"partial\").")
  }
  if (!is.character(type) || length(type) != 1L || !type %in% choices) {
    fail("`type` must be one of \"working\", \"response\", \"deviance\" or \"pearson\", not ",
         showValue(type), ".")
  }
  type
}

#' @rdname deviance.bestSubsets
#' @export
logLik.bestSubsets <- function(object, size = NULL, rank = NULL, ...) {
  checkDots(...)
  modelLogLik(object, pickModel(object, size, rank))
}

#' @rdname deviance.bestSubsets
#' @export
AIC.bestSubsets <- function(object, ..., k = 2, size = NULL, rank = NULL) {
  checkDots(...)
  if (!is.numeric(k) || length(k) != 1L || !is.finite(k) || k < 0) {
    fail("`k` must be a non-negative number, not ", showValue(k), ".")
  }
  informationCriterionOf(object, pickModel(object, size, rank), k)
}

#' @rdname deviance.bestSubsets
#' @export
BIC.bestSubsets <- function(object, ..., size = NULL, rank = NULL) {
  checkDots(...)
  informationCriterionOf(object, pickModel(object, size, rank), log(object$nobs))
}

#' @rdname deviance.bestSubsets
#' @export
nobs.bestSubsets <- function(object, size = NULL, rank = NULL, ...) {
  checkDots(...)
  # Every model has the same observations; the model is checked all the same.
  pickModel(object, size, rank, announce = FALSE)
  object$nobs
}

#' @rdname deviance.bestSubsets
#' @export
formula.bestSubsets <- function(x, size = NULL, rank = NULL, ...) {
  checkDots(...)
  stats::formula(refit(x, size = size, rank = rank))
}

# The log-likelihood of a model (see tableModel()) as logLik.lm() has it.
modelLogLik <- function(object, model) {
  value <- -informationCriterionOf(object, model, 0) / 2
  structure(value, nall = object$nobs, nobs = object$nobs, df = model$df + 1L,
            class = "logLik")
}

# -2 log L + k (df + 1) of a model, on the scale of AIC(lm).
informationCriterionOf <- function(object, model, k) {
  fit <- fitSummary(object)
  informationCriterion(model$rss, model$df, k, fit$nobs, fit$sumLogWeights, fit$zeroRss)
}

# The fitted values of a model for the observations of the search (zero-weight ones included,
# the rows na.action removed left out), named as the rows of the model frame.
searchFitted <- function(object, model) {
  columns <- modelColumns(object, model)
  beta <- factorCoefficients(object, columns)
  X <- searchDesign(object)
  fitted <- drop(X[, columns, drop = FALSE] %*% beta)
  names(fitted) <- rownames(X)
  fitted
}

# The design of the observations of the search, with its intercept column when the model has
# one, named as in the search.
searchDesign <- function(object) UseMethod("searchDesign")

searchDesign.bestSubsetsFormula <- function(object) {
  X <- designMatrix(designTermsOf(object), object$model, object$contrasts)
  rownames(X) <- rownames(object$model)
  X
}

searchDesign.bestSubsetsMatrix <- function(object) {
  X <- object$x
  colnames(X) <- object$xnames
  if (object$columns$intercept) X <- cbind("(Intercept)" = 1, X)
  # Numbered as lm() numbers the rows of a matrix without row names.
  if (is.null(rownames(X))) rownames(X) <- seq_len(nrow(X))
  X
}

# The response of the observations of the search, named as the rows of searchDesign().
searchResponse <- function(object) UseMethod("searchResponse")

searchResponse.bestSubsetsFormula <- function(object) {
  stats::setNames(as.vector(stats::model.response(object$model)), rownames(object$model))
}

searchResponse.bestSubsetsMatrix <- function(object) {
  stats::setNames(as.vector(object$y), rownames(searchDesign(object)))
}
