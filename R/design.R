# The first step of a search: the design, prepared from a formula or from a matrix.
#
# A prepared design is a list with
#   x            the numeric matrix of the design columns, one row per observation; for the
#                matrix method without the intercept column, which `addIntercept` stands for
#   addIntercept whether a column of ones comes first in front of `x` (the native reduction
#                adds it to the rows it factors; the data are never copied whole)
#   columnNames  the names of every design column, "(Intercept)" first when there is one
#   intercept    whether the model has an intercept (kept in every subset)
#   y            the response, a numeric vector with one value per row
#   weights      NULL or the weights, one per row (checked: finite, non-negative)
#   responseName the name of the response for messages
#   termColumns  NULL, or for the formula method the positions among the candidate columns
#                (the design columns after the intercept) of each term, named by its label
#   units        the candidate units of the search (see R/units.R), set by the method from
#                `select` or `groups` once the design is prepared
# and, for the result object, `source`: the fields that the formula or the matrix result
# keeps (see newBestSubsets()).

# The model frame and design matrix of a formula, made as lm() makes them. `subset` and
# `weights` are the unevaluated arguments of the call (or NULL): they are evaluated once here,
# in the data and then the formula's environment as model.frame() evaluates them, and their
# values are kept, so that a refit never reads them again.
#
# With a GLM family (`glmFamily`, see checkFamily()) the response is kept as the model frame
# holds it (a factor, a two-column matrix), for glmResponse(), and `offset` (unevaluated, as
# `weights`) joins the offset() terms of the formula in `offset`.
prepareFormulaDesign <- function(formula, data, subset, weights, naAction, contrasts,
                                 callEnv, offset = NULL, glmFamily = NULL) {
  formulaEnv <- environment(formula)
  if (is.null(formulaEnv)) formulaEnv <- callEnv
  checkDataArgument(data)
  where <- if (is.null(data)) formulaEnv else data
  subsetValue <- if (is.null(subset)) NULL else eval(subset, where, formulaEnv)
  weightsValue <- if (is.null(weights)) NULL else eval(weights, where, formulaEnv)
  checkWeightsType(weightsValue)
  offsetValue <- if (is.null(offset)) NULL else eval(offset, where, formulaEnv)
  rowCount <- dataRows(formula, data, where, formulaEnv)

  mf <- evalModelFrame(formula, data, subsetValue, weightsValue, naAction, rowCount,
                       offsetValue)
  rows <- mf[["(veskalRow)"]]
  mf[["(veskalRow)"]] <- NULL
  mt <- attr(mf, "terms")
  if (nrow(mf) == 0L && rowCount > 0L) failNoRowsLeft(formula, data, subsetValue, formulaEnv)

  checkFormulaModel(formula, mf, mt, allowOffset = !is.null(glmFamily))
  y <- stats::model.response(mf)
  if (is.matrix(y) && ncol(y) == 1L) y <- drop(y)
  responseName <- deparse1(attr(mt, "variables")[[attr(mt, "response") + 1L]])
  if (is.null(glmFamily)) checkResponse(y, responseName, nrow(mf))
  w <- stats::model.weights(mf)

  X <- designMatrix(mt, mf, contrasts)
  intercept <- attr(mt, "intercept") == 1L
  assign <- attr(X, "assign")
  labels <- attr(mt, "term.labels")
  termColumns <- stats::setNames(columnsOfTerms(assign, length(labels), intercept), labels)
  source <- list(formula = formula, terms = mt, model = mf, data = data, env = callEnv,
                 contrasts = attr(X, "contrasts"), assign = assign,
                 xlevels = stats::.getXlevels(mt, mf), na.action = attr(mf, "na.action"),
                 rows = rows, subsetValue = subsetValue, weightsValue = weightsValue,
                 designTerms = mt)
  if (!is.null(glmFamily)) source$offsetValue <- offsetValue
  columnNames <- colnames(X)
  dimnames(X) <- NULL
  list(x = X, addIntercept = FALSE, columnNames = columnNames, intercept = intercept,
       # Without the row names of the model frame: every pass over a named response (range(),
       # cbind()) would carry them along.
       y = unname(y), weights = checkWeights(w, nrow(X)),
       responseName = responseName, termColumns = termColumns, source = source,
       offset = stats::model.offset(mf))
}

# The model frame, with the values of subset and weights (not their expressions) and a column
# "(veskalRow)" holding the row of the data of each observation. The data stay a symbol of a
# private environment, so that an error message never prints them; model.frame() looks the
# variables up in the data and then in the formula's environment, never in that one.
evalModelFrame <- function(formula, data, subsetValue, weightsValue, naAction, rowCount,
                           offsetValue = NULL) {
  holder <- new.env(parent = baseenv())
  holder$data <- data
  holder$na.action <- naAction
  mfCall <- list(quote(stats::model.frame), formula = formula,
                 data = if (!is.null(data)) quote(data),
                 subset = subsetValue, weights = weightsValue, offset = offsetValue,
                 na.action = if (!is.null(naAction)) quote(na.action),
                 drop.unused.levels = TRUE, veskalRow = seq_len(rowCount))
  eval(as.call(mfCall[!vapply(mfCall, is.null, logical(1))]), holder)
}

# The number of rows of the data: of the data frame, or else of the response.
dataRows <- function(formula, data, where, formulaEnv) {
  if (is.data.frame(data)) return(nrow(data))
  if (length(formula) != 3L) return(0L)
  NROW(eval(formula[[2L]], where, formulaEnv))
}

# The design of the matrix method: the columns of `x`, an intercept in front when asked.
# With a GLM family the response is checked by glmResponse() later (it may be a factor, logical
# or a two-column matrix).
prepareMatrixDesign <- function(x, y, intercept, weights, glmFamily = NULL) {
  intercept <- checkFlag(intercept, "intercept")
  if (!is.numeric(x)) {
    fail("`x` must be a numeric matrix, not a matrix of type ", typeof(x), ".")
  }
  if (is.data.frame(y) && ncol(y) == 1L) y <- y[[1L]]
  if (is.matrix(y) && ncol(y) == 1L) y <- drop(y)
  if (is.null(glmFamily)) checkResponse(y, "y", nrow(x)) else checkGlmResponseRows(y, nrow(x))
  names <- matrixColumnNames(x)
  if (intercept && "(Intercept)" %in% names) {
    fail("`x` has a column named \"(Intercept)\" and `intercept = TRUE` adds another; ",
         "drop one of them.")
  }
  if (ncol(x) == 0L && !intercept) {
    fail("there is no column to search over: `x` has no columns and `intercept` is FALSE.")
  }
  checkWeightsType(weights)
  weights <- checkWeights(weights, nrow(x))
  if (!is.matrix(y) && !is.factor(y)) y <- as.vector(y)
  list(x = x, addIntercept = intercept, columnNames = c(if (intercept) "(Intercept)", names),
       intercept = intercept, y = y, weights = weights, responseName = "y",
       termColumns = NULL, source = list(x = x, xnames = names, y = y))
}

# The column names of x, made (x1, x2, ...) where they are missing. A made name never takes a
# name that x already has: it gets a suffix instead.
matrixColumnNames <- function(x) {
  names <- colnames(x)
  if (is.null(names)) names <- rep("", ncol(x))
  blank <- is.na(names) | names == ""
  given <- names[!blank]
  if (anyDuplicated(given)) {
    fail("`x` has duplicated column names: ", quoteNames(unique(given[duplicated(given)])), ".")
  }
  if (!any(blank)) return(names)
  made <- paste0("x", seq_len(ncol(x)))[blank]
  names[blank] <- utils::tail(make.unique(c(given, made)), length(made))
  names
}
