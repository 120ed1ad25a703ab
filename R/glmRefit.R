# The refit of a model of a logistic or Poisson search: a plain glm() on the user's formula of
# the chosen terms (with the offset terms of the formula), on the rows, weights and offset the
# search used, so that predict(type = "response") on raw new rows, anova(test = "Chisq") and
# update() work; or glm() on the chosen design columns when they are no whole terms, and for
# the matrix method.

#' @export
refit.bestSubsetsGlm <- function(object, size = NULL, rank = NULL, ...) {
  checkDots(...)
  model <- pickModel(object, size, rank)
  # A model of terms recoded as glm() codes them (see recodeTermDesign()) is the glm of the
  # formula of its terms.
  if (inherits(object, "bestSubsetsFormula") && !is.null(object$units$implied)) {
    return(glmOfTerms(object, chosenTerms(object, model)))
  }
  columns <- modelColumns(object, model)
  if (inherits(object, "bestSubsetsFormula")) {
    fit <- glmRefitTerms(object, columns)
    if (!is.null(fit)) return(fit)
    X <- stats::model.matrix(object$terms, object$model, object$contrasts)
    y <- stats::model.response(object$model)
  } else {
    X <- object$x
    colnames(X) <- object$xnames
    y <- object$y
  }
  glmOnColumns(object, X, y, columns)
}

# glm() on the formula of the chosen terms, or NULL when the chosen columns are not whole terms.
glmRefitTerms <- function(object, columns) {
  mt <- object$terms
  design <- object$columns$design
  assign <- object$assign
  terms <- sort(unique(assign[design %in% columns & assign > 0L]))
  if (any(!(design %in% columns)[assign %in% terms])) return(NULL)
  fit <- glmOfTerms(object, terms)
  if (!setequal(interactionKey(names(stats::coef(fit))), interactionKey(columns))) return(NULL)
  fit
}

# glm() on the formula of the terms `terms` (by number) of the search's formula, with its
# offset() terms, on the rows, weights and offset the search used.
glmOfTerms <- function(object, terms) {
  mt <- object$terms
  formula <- withOffsetTerms(termsFormula(mt, terms, object$columns$intercept,
                                          environment(object$formula)), mt)
  variables <- vapply(as.list(attr(stats::terms(formula), "variables"))[-1L], deparse1, "")
  contrasts <- object$contrasts[names(object$contrasts) %in% variables]
  if (length(contrasts) == 0L) contrasts <- NULL
  holder <- new.env(parent = baseenv())
  holder$data <- object$data
  glmCall <- list(quote(stats::glm), formula = formula, family = object$family,
                  data = if (!is.null(object$data)) quote(data), subset = object$rows,
                  weights = object$weightsValue, offset = object$offsetValue,
                  na.action = quote(stats::na.omit), contrasts = contrasts)
  fit <- eval(as.call(glmCall[!vapply(glmCall, is.null, logical(1))]), holder)
  fit$call <- userGlmCall(formula, object$call)
  fit
}

# The formula with the offset() terms of `mt` added to its right-hand side.
withOffsetTerms <- function(formula, mt) {
  at <- attr(mt, "offset")
  if (is.null(at)) return(formula)
  variables <- as.list(attr(mt, "variables"))[-1L]
  for (v in variables[at]) formula[[3L]] <- call("+", formula[[3L]], v)
  formula
}

# glm(formula, family, data, subset, weights, offset, na.action) with the arguments of the
# search's call, so that the refit's call can be run again where the search was called.
userGlmCall <- function(formula, searchCall) {
  glmCall <- list(quote(glm), formula = formula)
  for (argument in c("family", "data", "subset", "weights", "offset", "na.action")) {
    if (!is.null(searchCall[[argument]])) glmCall[[argument]] <- searchCall[[argument]]
  }
  as.call(glmCall)
}

# glm() of the response on the chosen design columns, with a formula of their names as
# symbols, the prior weights and the offset of the search.
glmOnColumns <- function(object, X, y, columns) {
  terms <- setdiff(columns, "(Intercept)")
  data <- data.frame(X[, terms, drop = FALSE], check.names = FALSE)
  names(data) <- terms
  responseName <- make.unique(c(terms, object$response))[length(terms) + 1L]
  data[[responseName]] <- y
  # The weights and offset are found in the formula's environment, a private one.
  holder <- new.env(parent = baseenv())
  # The intercept may be a candidate column (of a design recoded without one, see
  # recodeTermDesign()): the formula has an intercept when the model holds that column.
  formula <- sumFormula(as.name(responseName), lapply(terms, as.name),
                        "(Intercept)" %in% columns, holder)
  holder$data <- data
  holder$weights <- object$weights
  holder$offset <- object$offset
  glmCall <- list(quote(stats::glm), formula = formula, family = object$family,
                  data = quote(data), weights = if (!is.null(object$weights)) quote(weights),
                  offset = if (!is.null(object$offset)) quote(offset))
  fit <- eval(as.call(glmCall[!vapply(glmCall, is.null, logical(1))]), holder)
  environment(formula) <- globalenv()
  fit$call <- as.call(list(quote(glm), formula = formula, family = object$family))
  fit
}
