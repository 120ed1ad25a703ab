#' Refit a chosen subset with lm()
#'
#' Fits the model of the given size and rank with [lm()] on the original data, with the
#' original weights, and returns the `"lm"` object, so that [predict()], [confint()],
#' [anova()] and [summary()] work on it.
#'
#' For the formula method, when the chosen columns are whole terms of the formula (every dummy
#' of a factor, every column of an interaction) and those terms alone make exactly the chosen
#' columns, the model is refitted with the formula of those terms, on the same data, subset,
#' weights and `na.action` as the search (rows that the search dropped for missing values stay
#' dropped). Otherwise (some dummies of a factor chosen and not others, or an interaction
#' without the main effects it needs for its coding) the chosen design columns are fitted
#' directly: `lm(response ~ column1 + column2 + ...)` on a data frame of the design columns,
#' named as in the design (names that are not syntactic, such as `"gb:u"`, come back quoted
#' with backticks, as [lm()] quotes them). For the matrix method the columns of `x` are fitted
#' that way. The coefficients are those of [coef()][coef.bestSubsets()] either way; to predict
#' from new data in the second case, use [predict()][predict.bestSubsets()] on the search
#' result, which builds the design columns from the original variables.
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
refit.bestSubsets <- function(object, size = NULL, rank = NULL, ...) {
  checkDots(...)
  refitModel(object, pickModel(object, size, rank))
}

# The lm() fit of the model in row `row` of the result.
refitModel <- function(object, row) {
  columns <- modelColumns(object, row)
  if (identical(object$source, "formula")) {
    fit <- refitTerms(object, columns)
    if (!is.null(fit)) return(fit)
    X <- stats::model.matrix(object$terms, object$model, object$contrasts)
    y <- stats::model.response(object$model)
    return(refitColumns(X, unname(y), object$weights, columns, object$response,
                        object$columns$intercept, environment(object$formula)))
  }
  X <- object$x
  colnames(X) <- object$xnames
  refitColumns(X, object$y, object$weights, columns, "y", object$columns$intercept,
               globalenv())
}

# The refit by the formula of the chosen terms, or NULL when the chosen columns are not whole
# terms that make those columns alone.
refitTerms <- function(object, columns) {
  mt <- object$terms
  labels <- attr(mt, "term.labels")
  intercept <- object$columns$intercept
  design <- object$columns$design
  chosen <- design %in% columns
  assign <- object$assign
  terms <- unique(assign[chosen & assign > 0L])
  # Every column of every chosen term must be chosen.
  if (any(!chosen[assign %in% terms])) return(NULL)
  response <- attr(mt, "variables")[[attr(mt, "response") + 1L]]
  termLabels <- labels[sort(terms)]
  formula <- stats::reformulate(if (length(termLabels) > 0L) termLabels else "1",
                                response = response, intercept = intercept)
  environment(formula) <- environment(object$formula)

  # Those terms alone must make exactly the chosen columns.
  newTerms <- stats::terms(formula)
  variables <- vapply(as.list(attr(newTerms, "variables"))[-1L], deparse1, "")
  contrasts <- object$contrasts[names(object$contrasts) %in% variables]
  if (length(contrasts) == 0L) contrasts <- NULL
  made <- tryCatch(colnames(stats::model.matrix(newTerms, object$model, contrasts)),
                   error = function(e) NULL)
  # The same columns, up to the order of the variables in the names of interactions (which
  # the new formula may write in another order).
  if (length(made) != length(columns) ||
      !setequal(interactionKey(made), interactionKey(columns))) {
    return(NULL)
  }

  original <- object$call
  lmCall <- list(quote(stats::lm), formula = formula)
  env <- new.env(parent = object$env)
  if (!is.null(object$data)) {
    env$.veskalData <- object$data
    lmCall$data <- quote(.veskalData)
  }
  for (argument in c("subset", "weights", "na.action")) {
    if (!is.null(original[[argument]])) lmCall[[argument]] <- original[[argument]]
  }
  if (!is.null(object$na.action)) {
    # Rows the search dropped for missing values stay dropped: keep the rows of its model
    # frame, which for a data frame are named as in the data.
    if (!is.data.frame(object$data)) return(NULL)
    keep <- rownames(object$data) %in% rownames(object$model)
    rowsEnv <- new.env(parent = environment(object$formula))
    rowsEnv$.veskalRows <- keep
    environment(formula) <- rowsEnv
    lmCall$formula <- formula
    lmCall$subset <- quote(.veskalRows)
  }
  if (!is.null(contrasts)) lmCall$contrasts <- contrasts
  fit <- tryCatch(eval(as.call(lmCall), env), error = function(e) NULL)
  if (is.null(fit) || length(fit$residuals) != nrow(object$model)) return(NULL)
  fit$call[[1L]] <- quote(lm)
  if (!is.null(object$data)) fit$call$data <- original$data
  fit
}

interactionKey <- function(names) {
  vapply(strsplit(names, ":", fixed = TRUE), function(parts) paste(sort(parts), collapse = ":"),
         "")
}

# The refit of the chosen design columns themselves.
refitColumns <- function(X, y, weights, columns, responseName, intercept, parent) {
  terms <- setdiff(columns, "(Intercept)")
  responseName <- make.unique(c(terms, responseName))[length(terms) + 1L]
  data <- data.frame(y, X[, terms, drop = FALSE], check.names = FALSE)
  names(data) <- c(responseName, terms)
  formula <- stats::reformulate(if (length(terms) > 0L) backquote(terms) else "1",
                                response = as.name(responseName), intercept = intercept)
  env <- new.env(parent = parent)
  env$.veskalColumns <- data
  environment(formula) <- env
  lmCall <- list(quote(stats::lm), formula = formula, data = quote(.veskalColumns))
  if (!is.null(weights)) {
    env$.veskalWeights <- weights
    lmCall$weights <- quote(.veskalWeights)
  }
  fit <- eval(as.call(lmCall), env)
  fit$call[[1L]] <- quote(lm)
  fit
}

backquote <- function(names) {
  syntactic <- make.names(names) == names
  ifelse(syntactic, names, paste0("`", gsub("`", "\\\\`", names), "`"))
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
  row <- pickModel(object, size, rank)
  if (missing(newdata) || is.null(newdata)) {
    return(stats::napredict(object$na.action, searchFitted(object, row)))
  }
  columns <- modelColumns(object, row)
  beta <- factorCoefficients(object, columns)
  if (identical(object$source, "formula")) {
    tt <- stats::delete.response(object$terms)
    mf <- stats::model.frame(tt, newdata, na.action = stats::na.pass, xlev = object$xlevels)
    if (!is.null(classes <- attr(tt, "dataClasses"))) stats::.checkMFClasses(classes, mf)
    X <- stats::model.matrix(tt, mf, contrasts.arg = object$contrasts)
    fitted <- drop(X[, columns, drop = FALSE] %*% beta)
    names(fitted) <- rownames(mf)
    return(fitted)
  }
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
