#' Refit a chosen subset with lm()
#'
#' Fits the model of the given size and rank with [lm()] on the original data, with the
#' original weights, and returns the `"lm"` object, so that [predict()], [confint()],
#' [anova()] and [summary()] work on it.
#'
#' After a search of terms (the default of the formula method), with or without `hierarchy`,
#' every model is a set of whole terms, so its refit is always [lm()] on the formula of its
#' terms, and [predict()] with raw new rows, [update()], [anova()] and [drop1()] work on it
#' as on any `lm`.
#'
#' After a search of columns (`select = "columns"`), when the chosen columns are whole terms
#' of the formula (every dummy of a factor, every column of an interaction) and those terms
#' alone make exactly the chosen columns, the model is refitted with the formula of those
#' terms. A refit by a formula is fitted on the same data, and on the rows and weights the
#' search used: the values `subset` and `weights` had when the search ran, not their values
#' now, and without the rows the search dropped for missing values. Residuals and fitted
#' values are padded as the search's `na.action` pads them (with [na.exclude()], one per row
#' the search was given), and the call of the refit is the [lm()] call a user would write,
#' with the arguments of the search's call, so that it can be run again. Otherwise (some
#' dummies of a factor chosen and not others) the chosen design columns are fitted directly:
#' `lm(response ~ column1 + column2 + ...)` on a data frame of the design columns, named as
#' in the design (names that are not syntactic, such as `"gb:u"`, come back quoted with
#' backticks, as [lm()] quotes them; names beyond R's 10,000 bytes are cut). For the matrix
#' method the columns of `x` are fitted that way. The coefficients are those of
#' [coef()][coef.bestSubsets()] either way; to predict from new data in the second case, use
#' [predict()][predict.bestSubsets()] on the search result, which builds the design columns
#' from the original variables of the chosen terms. Formulas are built from the names as
#' symbols, so that no name or factor level is ever run as code.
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
  refitModel(object, pickModel(object, size, rank))
}

#' @rdname refit
#' @export
refit.bestSubsetsMatrix <- function(object, size = NULL, rank = NULL, ...) {
  checkDots(...)
  refitModel(object, pickModel(object, size, rank))
}

# The refit of a model (see tableModel()).
refitModel <- function(object, model) UseMethod("refitModel")

# A model of terms is lm() on the formula of its terms; a model of columns is that too when
# its columns are whole terms, and otherwise the fit of its design columns.
refitModel.bestSubsetsFormula <- function(object, model) refitWithKind(object, model)$fit

refitModel.bestSubsetsMatrix <- function(object, model) {
  columns <- modelColumns(object, model)
  X <- object$x
  colnames(X) <- object$xnames
  refitColumns(X, object$y, object$weights, columns, "y", object$columns$intercept,
               globalenv())
}

# The refit of a formula result's model and whether it fits design columns (`byColumns`)
# rather than a formula of terms.
refitWithKind <- function(object, model) {
  if (object$units$kind == "terms") {
    return(list(fit = refitTermLabels(object, chosenTerms(object, model)), byColumns = FALSE))
  }
  columns <- modelColumns(object, model)
  fit <- refitTerms(object, columns)
  if (!is.null(fit)) return(list(fit = fit, byColumns = FALSE))
  X <- designMatrix(designTermsOf(object), object$model, object$contrasts)
  fit <- refitColumns(X, unname(stats::model.response(object$model)), object$weights,
                      columns, object$response, object$columns$intercept,
                      environment(object$formula))
  list(fit = padLikeSearch(fit, object$na.action), byColumns = TRUE)
}

# The terms of the formula (by number) that a model holds.
chosenTerms <- function(object, model) {
  labels <- colnames(object$inclusion)[model$inclusion]
  ascending(stats::na.omit(match(labels, attr(object$terms, "term.labels"))))
}

# The terms of a result's design (see recodeTermDesign()): those of the formula unless the
# search recoded them.
designTermsOf <- function(object) {
  if (!is.null(object$designTerms)) object$designTerms else object$terms
}

# The refit by the formula of the chosen terms, or NULL when the chosen columns are not whole
# terms that make those columns alone.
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
  contrasts <- formulaContrasts(object, newTerms)
  made <- tryCatch(colnames(designMatrix(newTerms, object$model, contrasts)),
                   error = function(e) NULL)
  # The same columns, up to the order of the variables in the names of interactions (which
  # the new formula may write in another order).
  made <- made[!made %in% object$units$redundant]
  if (length(made) != length(columns) ||
      !setequal(interactionKey(made), interactionKey(columns))) {
    return(NULL)
  }
  lmOnSearchRows(object, formula, contrasts)
}

# lm() on the formula of the terms `terms` (by number), which spans the columns of the model
# of those terms (see recodeTermDesign()).
refitTermLabels <- function(object, terms) {
  formula <- termsFormula(object$terms, terms, object$columns$intercept,
                          environment(object$formula))
  fit <- lmOnSearchRows(object, formula, formulaContrasts(object, stats::terms(formula)))
  if (is.null(fit)) fail("lm() could not refit the model ", deparse1(formula), ".")
  fit
}

# The contrasts of the search for the variables of some terms, or NULL.
formulaContrasts <- function(object, newTerms) {
  variables <- vapply(as.list(attr(newTerms, "variables"))[-1L], deparse1, "")
  contrasts <- object$contrasts[names(object$contrasts) %in% variables]
  if (length(contrasts) == 0L) NULL else contrasts
}

# lm() of a formula fitted on the rows and weights the search used (captured when it ran),
# with the call a user would write to fit it; NULL when it fails or loses rows.
lmOnSearchRows <- function(object, formula, contrasts) {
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
  data <- data.frame(y, X[, setdiff(columns, "(Intercept)"), drop = FALSE], check.names = FALSE)
  terms <- variableNames(columns)
  responseName <- make.unique(c(terms, responseName))[length(terms) + 1L]
  names(data) <- c(responseName, terms)
  formula <- sumFormula(as.name(responseName), lapply(terms, as.name), intercept, env)
  holder <- new.env(parent = baseenv())
  holder$data <- data
  lmCall <- list(quote(stats::lm), formula = formula, data = quote(data), weights = weights)
  fit <- eval(as.call(lmCall[!vapply(lmCall, is.null, logical(1))]), holder)
  fit$call <- as.call(list(quote(lm), formula = formula))
  fit
}

# The names of the variables of a refit of design columns (the intercept left out): the
# column names, those longer than R allows a variable name (10,000 bytes) cut and made
# distinct.
variableNames <- function(columns) {
  names <- setdiff(columns, "(Intercept)")
  long <- nchar(names, type = "bytes") > 10000L
  if (!any(long)) return(names)
  names[long] <- paste0(strtrim(names[long], 9000L), "...")
  make.unique(names)
}

#' Predictions of a chosen subset
#'
#' Predicts the response with the model of the given size and rank, from new data or (without
#' `newdata`) for the observations of the search.
#'
#' The predictions are those of [predict.lm()] on [refit()] of the model, and further
#' arguments go to [predict.lm()]: `interval = "confidence"` or `"prediction"`, `level`,
#' `se.fit = TRUE` and the others give what they give on the refit. For the formula method
#' `newdata` needs only the variables of the terms the model holds.
#'
#' @param object A `"bestSubsets"` object.
#' @param newdata For the formula method a data frame with the variables of the model's terms
#'   (others may be missing); for the matrix method a matrix or data frame with the columns
#'   of `x` that the model holds (matched by name when `x` had column names, else by
#'   position, and then with every column of `x`). Missing: the search's observations.
#' @param size,rank The model: see [coef()][coef.bestSubsets()]. Without either, the model
#'   the summary marks, with a message that says which.
#' @param ... Further arguments of [predict.lm()], such as `interval`, `level` and `se.fit`.
#' @return A named numeric vector of predictions; with `interval` or `se.fit`, what
#'   [predict.lm()] returns.
#' @examples
#' fit <- bestSubsets(mpg ~ ., mtcars)
#' predict(fit, mtcars[1:3, ], size = 3)
#' predict(fit, mtcars[1:3, ])   # the best model by BIC
#' predict(fit, mtcars[1:3, c("wt", "qsec", "am")], size = 4, interval = "prediction")
#' @export
predict.bestSubsets <- function(object, newdata, size = NULL, rank = NULL, ...) {
  model <- pickModel(object, size, rank)
  noNewdata <- missing(newdata) || is.null(newdata)
  if (...length() > 0L) return(predictModel(object, model, if (!noNewdata) newdata, ...))
  if (noNewdata) return(stats::napredict(object$na.action, searchFitted(object, model)))
  columns <- modelColumns(object, model)
  X <- newColumns(object, newdata, columns)
  fitted <- drop(X %*% factorCoefficients(object, columns))
  names(fitted) <- rownames(X)
  fitted
}

# The model's design columns (in the order of `columns`) from new data.
newColumns <- function(object, newdata, columns) UseMethod("newColumns")

newColumns.bestSubsetsFormula <- function(object, newdata, columns) {
  newDesignColumns(object, newdata, columns)
}

newColumns.bestSubsetsMatrix <- function(object, newdata, columns) {
  X <- newMatrixColumns(object, newdata, columns)
  if ("(Intercept)" %in% columns) X <- cbind("(Intercept)" = 1, X)
  X[, columns, drop = FALSE]
}

# predict.lm() on the refit of a model, from the new data as the refit reads
# them: the data themselves for a refit by a formula, else a data frame of the design columns.
predictModel <- function(object, model, newdata, ...) UseMethod("predictModel")

predictModel.bestSubsetsFormula <- function(object, model, newdata, ...) {
  refitted <- refitWithKind(object, model)
  if (is.null(newdata)) return(stats::predict(refitted$fit, ...))
  if (refitted$byColumns) {
    columns <- modelColumns(object, model)
    newdata <- columnFrame(newDesignColumns(object, newdata, columns), columns)
  }
  stats::predict(refitted$fit, newdata, ...)
}

predictModel.bestSubsetsMatrix <- function(object, model, newdata, ...) {
  fit <- refitModel(object, model)
  if (is.null(newdata)) return(stats::predict(fit, ...))
  columns <- modelColumns(object, model)
  stats::predict(fit, columnFrame(newMatrixColumns(object, newdata, columns), columns), ...)
}

# A data frame of the design columns (the intercept left out), named as the refit of columns
# names its variables.
columnFrame <- function(X, columns) {
  frame <- as.data.frame(X[, setdiff(columns, "(Intercept)"), drop = FALSE])
  names(frame) <- variableNames(columns)
  rownames(frame) <- rownames(X)
  frame
}

# The design columns of the model from new data that need only the variables of the terms
# holding the columns: the variables of the other terms, which no chosen column uses, take
# the values of the first observation of the search (a search on chunks keeps no
# observation: its new data need every variable).
newDesignColumns <- function(object, newdata, columns) {
  tt <- stats::delete.response(designTermsOf(object))
  design <- object$columns$design
  used <- ascending(unique(object$assign[design %in% columns & object$assign > 0L]))
  if (length(used) == 0L) {
    rows <- row.names(as.data.frame(newdata))
    return(matrix(1, length(rows), 1L, dimnames = list(rows, "(Intercept)")))
  }
  read <- if (is.null(object$model)) tt else variableTerms(tt, used)
  readVariables <- vapply(as.list(attr(read, "variables"))[-1L], deparse1, "")
  mf <- stats::model.frame(read, newdata, na.action = stats::na.pass,
                           xlev = object$xlevels[names(object$xlevels) %in% readVariables])
  if (!is.null(classes <- attr(read, "dataClasses"))) stats::.checkMFClasses(classes, mf)
  if (!is.null(object$model)) {
    full <- object$model[rep(1L, nrow(mf)), , drop = FALSE]
    # A string variable keeps the levels of the search, which one value alone would lose.
    for (v in intersect(names(object$xlevels), names(full))) {
      if (is.character(full[[v]])) full[[v]] <- factor(full[[v]], object$xlevels[[v]])
    }
    for (v in names(mf)) full[[v]] <- mf[[v]]
    rownames(full) <- rownames(mf)
    attr(full, "terms") <- tt
    mf <- full
  }
  X <- designMatrix(tt, mf, object$contrasts)
  rownames(X) <- rownames(mf)
  X[, columns, drop = FALSE]
}

# Terms that read the variables of the terms `used` of `tt` as `tt` reads them (its
# "predvars"), one main effect each. (`[.terms` loses the predvars of terms without response.)
variableTerms <- function(tt, used) {
  holds <- rowSums(attr(tt, "factors")[, used, drop = FALSE]) > 0
  variables <- as.list(attr(tt, "variables"))[-1L][holds]
  rhs <- Reduce(function(left, right) call("+", left, right), variables)
  formula <- structure(call("~", rhs), class = "formula", .Environment = environment(tt))
  withPredictionVariables(stats::terms(formula), tt)
}

newMatrixColumns <- function(object, newdata, columns) {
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
  out <- X[, at, drop = FALSE]
  colnames(out) <- terms
  out
}
