#' Refit a chosen subset with lm()
#'
#' Fits the model of the given size and rank with [lm()] on the original data, with the
#' original weights, and returns the `"lm"` object, so that [predict()], [confint()],
#' [anova()] and [summary()] work on it.
#'
#' After a search of terms under `hierarchy = TRUE` (the default of the formula method) every
#' model is such a set of whole terms, so its refit is always [lm()] on the formula of its
#' terms, and [predict()] with raw new rows, [update()], [anova()] and [drop1()] work on it
#' as on any `lm`.
#'
#' For the formula method, when the chosen columns are whole terms of the formula (every dummy
#' of a factor, every column of an interaction) and those terms alone make exactly the chosen
#' columns, the model is refitted with the formula of those terms on the same data, and on the
#' rows and weights the search used: the values `subset` and `weights` had when the search
#' ran, not their values now, and without the rows the search dropped for missing values.
#' Residuals and fitted values are padded as the search's `na.action` pads them (with
#' [na.exclude()], one per row the search was given), and the call of the refit is the [lm()]
#' call a user would write, with the arguments of the search's call, so that it can be run
#' again. Otherwise (some dummies of a factor chosen and not others, or an interaction
#' without the main effects it needs for its coding) the chosen design columns are fitted
#' directly: `lm(response ~ column1 + column2 + ...)` on a data frame of the design columns,
#' named as in the design (names that are not syntactic, such as `"gb:u"`, come back quoted
#' with backticks, as [lm()] quotes them). For the matrix method the columns of `x` are fitted
#' that way. The coefficients are those of [coef()][coef.bestSubsets()] either way; to predict
#' from new data in the second case, use [predict()][predict.bestSubsets()] on the search
#' result, which builds the design columns from the original variables. Formulas are built
#' from the names as symbols, so that no name or factor level is ever run as code.
#'
#' @param object A `"bestSubsets"` object.
#' @param size,rank The model: see [coef()][coef.bestSubsets()]. Without either, the model
#'   the summary marks (the best by BIC after a search of every size, rank 1 after a criterion
#'   search), with a message that says which.
#' @param ... Unused.
#' @return An object of class `"lm"`.
#' @examples
#' fit <- bestSubsets(Fertility ~ ., swiss, criterion = "BIC")
#' best <- refit(fit)
#' summary(best)
#' confint(best)
#' @export
refit <- function(object, ...) UseMethod("refit")

#' @rdname refit
#' @export
refit.bestSubsetsFormula <- function(object, size = NULL, rank = NULL, ...) {
  checkDots(...)
  columns <- modelColumns(object, pickModel(object, size, rank))
  fit <- refitTerms(object, columns)
  if (!is.null(fit)) return(fit)
  X <- stats::model.matrix(object$terms, object$model, object$contrasts)
  fit <- refitColumns(X, unname(stats::model.response(object$model)), object$weights,
                      columns, object$response, object$columns$intercept,
                      environment(object$formula))
  padLikeSearch(fit, object$na.action)
}

#' @rdname refit
#' @export
refit.bestSubsetsMatrix <- function(object, size = NULL, rank = NULL, ...) {
  checkDots(...)
  columns <- modelColumns(object, pickModel(object, size, rank))
  X <- object$x
  colnames(X) <- object$xnames
  weights <- if (is.null(object$weights)) NULL else object$weights
  refitColumns(X, object$y, weights, columns, "y", object$columns$intercept, globalenv())
}

# The refit by the formula of the chosen terms, or NULL when the chosen columns are not whole
# terms that make those columns alone. It is fitted on the rows and weights the search used
# (captured when it ran), and its call is the one a user would write to fit it.
refitTerms <- function(object, columns) {
  mt <- object$terms
  design <- object$columns$design
  chosen <- design %in% columns
  assign <- object$assign
  terms <- sort(unique(assign[chosen & assign > 0L]))
  # Every column of every chosen term must be chosen, but for those lm() aliases (the columns
  # left out of their own term, aliased in every model that holds it).
  if (any(!(design %in% c(columns, object$units$redundant))[assign %in% terms])) return(NULL)
  formula <- termsFormula(mt, terms, object$columns$intercept, environment(object$formula))

  # Those terms alone must make exactly the chosen columns.
  newTerms <- stats::terms(formula)
  variables <- vapply(as.list(attr(newTerms, "variables"))[-1L], deparse1, "")
  contrasts <- object$contrasts[names(object$contrasts) %in% variables]
  if (length(contrasts) == 0L) contrasts <- NULL
  made <- tryCatch(colnames(stats::model.matrix(newTerms, object$model, contrasts)),
                   error = function(e) NULL)
  # The same columns, up to the order of the variables in the names of interactions (which
  # the new formula may write in another order).
  made <- made[!made %in% object$units$redundant]
  if (length(made) != length(columns) ||
      !setequal(interactionKey(made), interactionKey(columns))) {
    return(NULL)
  }

  # The data stay a symbol of a private environment; the rows and weights are values.
  holder <- new.env(parent = baseenv())
  holder$data <- object$data
  lmCall <- list(quote(stats::lm), formula = formula,
                 data = if (!is.null(object$data)) quote(data),
                 subset = object$rows, weights = object$weightsValue,
                 na.action = quote(stats::na.omit), contrasts = contrasts)
  fit <- tryCatch(eval(as.call(lmCall[!vapply(lmCall, is.null, logical(1))]), holder),
                  error = function(e) NULL)
  if (is.null(fit) || length(fit$residuals) != nrow(object$model)) return(NULL)
  fit$call <- userLmCall(formula, object$call, contrasts)
  padLikeSearch(fit, object$na.action)
}

# The formula of some terms of `mt` (by number), built from the variables of the terms as a
# language object: nothing is parsed from the labels, which may come from names in the data.
termsFormula <- function(mt, terms, intercept, env) {
  variables <- as.list(attr(mt, "variables"))[-1L]
  factors <- attr(mt, "factors")
  termCalls <- lapply(terms, function(term) {
    Reduce(function(left, right) call(":", left, right), variables[factors[, term] > 0])
  })
  response <- variables[[attr(mt, "response")]]
  sumFormula(response, termCalls, intercept, env)
}

# response ~ term1 + term2 + ... (0 + ... without an intercept; 1 or 0 without terms), from
# language objects, with the environment `env`.
sumFormula <- function(response, terms, intercept, env) {
  rhs <- if (length(terms) == 0L) {
    if (intercept) 1 else 0
  } else {
    start <- if (intercept) terms[[1L]] else call("+", 0, terms[[1L]])
    Reduce(function(left, right) call("+", left, right), terms[-1L], start)
  }
  structure(call("~", response, rhs), class = "formula", .Environment = env)
}

# lm(formula, data, subset, weights, na.action[, contrasts]) with the arguments of the
# search's call, so that the refit's call can be run again where the search was called.
userLmCall <- function(formula, searchCall, contrasts) {
  lmCall <- list(quote(lm), formula = formula)
  for (argument in c("data", "subset", "weights", "na.action")) {
    if (!is.null(searchCall[[argument]])) lmCall[[argument]] <- searchCall[[argument]]
  }
  if (!is.null(contrasts)) {
    lmCall$contrasts <- if (!is.null(searchCall$contrasts)) searchCall$contrasts else contrasts
  }
  as.call(lmCall)
}

# Residuals and fitted values padded as those of the search's model frame (na.exclude).
padLikeSearch <- function(fit, naAction) {
  fit$na.action <- naAction
  fit
}

interactionKey <- function(names) {
  vapply(strsplit(names, ":", fixed = TRUE), function(parts) paste(sort(parts), collapse = ":"),
         "")
}

# The refit of the chosen design columns themselves: lm() of the response on those columns,
# with a formula made of their names as symbols.
refitColumns <- function(X, y, weights, columns, responseName, intercept, env) {
  terms <- setdiff(columns, "(Intercept)")
  responseName <- make.unique(c(terms, responseName))[length(terms) + 1L]
  data <- data.frame(y, X[, terms, drop = FALSE], check.names = FALSE)
  names(data) <- c(responseName, terms)
  formula <- sumFormula(as.name(responseName), lapply(terms, as.name), intercept, env)
  holder <- new.env(parent = baseenv())
  holder$data <- data
  lmCall <- list(quote(stats::lm), formula = formula, data = quote(data), weights = weights)
  fit <- eval(as.call(lmCall[!vapply(lmCall, is.null, logical(1))]), holder)
  fit$call <- as.call(list(quote(lm), formula = formula))
  fit
}

#' Predictions of a chosen subset
#'
#' Predicts the response with the model of the given size and rank, from new data or (without
#' `newdata`) for the observations of the search.
#'
#' @param object A `"bestSubsets"` object.
#' @param newdata For the formula method a data frame with the variables of the formula; for
#'   the matrix method a matrix or data frame with the columns of `x` (matched by name when
#'   `x` had column names, else by position). Missing: the fitted values of the search's
#'   observations.
#' @param size,rank The model: see [coef()][coef.bestSubsets()]. Without either, the model
#'   the summary marks, with a message that says which.
#' @param ... Unused.
#' @return A named numeric vector of predictions.
#' @examples
#' fit <- bestSubsets(mpg ~ ., mtcars)
#' predict(fit, mtcars[1:3, ], size = 3)
#' predict(fit, mtcars[1:3, ])   # the best model by BIC
#' @export
predict.bestSubsets <- function(object, newdata, size = NULL, rank = NULL, ...) {
  checkDots(...)
  model <- pickModel(object, size, rank)
  if (missing(newdata) || is.null(newdata)) {
    return(stats::napredict(object$na.action, searchFitted(object, model)))
  }
  columns <- modelColumns(object, model)
  predictColumns(object, newdata, columns, factorCoefficients(object, columns))
}

# The predictions of the model of the given design columns and coefficients from new data.
predictColumns <- function(object, newdata, columns, beta) UseMethod("predictColumns")

predictColumns.bestSubsetsFormula <- function(object, newdata, columns, beta) {
  tt <- stats::delete.response(object$terms)
  mf <- stats::model.frame(tt, newdata, na.action = stats::na.pass, xlev = object$xlevels)
  if (!is.null(classes <- attr(tt, "dataClasses"))) stats::.checkMFClasses(classes, mf)
  X <- stats::model.matrix(tt, mf, contrasts.arg = object$contrasts)
  fitted <- drop(X[, columns, drop = FALSE] %*% beta)
  names(fitted) <- rownames(mf)
  fitted
}

predictColumns.bestSubsetsMatrix <- function(object, newdata, columns, beta) {
  terms <- setdiff(columns, "(Intercept)")
  X <- if (is.data.frame(newdata)) as.matrix(newdata) else newdata
  if (!is.numeric(X) || is.null(dim(X))) {
    fail("`newdata` must be a numeric matrix or data frame with the columns of `x`, not ",
         showValue(newdata), ".")
  }
  if (!is.null(colnames(object$x)) && !is.null(colnames(X))) {
    missingColumns <- setdiff(terms, colnames(X))
    if (length(missingColumns) > 0L) {
      fail("`newdata` lacks the column", if (length(missingColumns) > 1L) "s", " ",
           quoteNames(missingColumns), ".")
    }
    at <- match(terms, colnames(X))
  } else {
    if (ncol(X) != ncol(object$x)) {
      fail("`newdata` must have the ", ncol(object$x), " columns of `x`, not ", ncol(X), ".")
    }
    at <- match(terms, object$xnames)
  }
  fitted <- drop(X[, at, drop = FALSE] %*% beta[terms])
  if ("(Intercept)" %in% columns) fitted <- fitted + beta[["(Intercept)"]]
  names(fitted) <- rownames(X)
  fitted
}
