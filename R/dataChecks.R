# The checks of the data: the formula's model, the rows left, the response, the design
# columns, the weights, the number of observations and the scale of the values.

checkFormulaModel <- function(formula, mf, mt, allowOffset = FALSE) {
  if (!allowOffset && !is.null(stats::model.offset(mf))) {
    fail("`formula` has an offset, which is not supported: bestSubsets() compares models ",
         "without offsets.")
  }
  if (attr(mt, "response") == 0L) {
    fail("`formula` must have a response (as in y ~ x), not ", deparse1(formula), ".")
  }
  if (stats::is.empty.model(mt)) {
    fail("there is no column to search over: the formula ", deparse1(formula),
         " has no terms and no intercept.")
  }
  invisible()
}

# When na.action has left no row, names the variables that are missing in every row.
failNoRowsLeft <- function(formula, data, subsetValue, formulaEnv) {
  full <- stats::model.frame(formula, if (is.null(data)) formulaEnv else data,
                             na.action = stats::na.pass)
  if (!is.null(subsetValue)) full <- full[subsetValue, , drop = FALSE]
  if (nrow(full) == 0L) fail("there are no observations: `subset` selects no row.")
  empty <- names(full)[vapply(full, function(v) all(is.na(v)), logical(1))]
  if (length(empty) == 0L) {
    fail("there are no observations: no row is complete in every variable of the formula ",
         "(after subset and na.action).")
  }
  fail("there are no observations: ", if (length(empty) > 1L) "the variables " else
       "the variable ", quoteNames(empty), if (length(empty) > 1L) " are" else " is",
       " NA in every one of the ", nrow(full), " rows; leave ",
       if (length(empty) > 1L) "them" else "it", " out of the formula.")
}

checkDataArgument <- function(data) {
  if (!is.null(data) && !is.data.frame(data) && !is.list(data) && !is.environment(data)) {
    fail("`data` must be a data frame, a list or an environment, not ", showValue(data), ".")
  }
  invisible()
}

checkResponse <- function(y, responseName, nrows) {
  what <- paste0("the response `", responseName, "`")
  if (is.factor(y) || !is.numeric(y)) {
    fail(what, " must be numeric, not ",
         if (is.factor(y)) "a factor" else paste0("of type ", typeof(y)), ".")
  }
  if (!is.null(dim(y)) && !(length(dim(y)) == 2L && ncol(y) == 1L)) {
    fail(what, " must be a single vector, not a matrix with ", ncol(y), " columns.")
  }
  if (length(y) != nrows) {
    fail(what, " has ", length(y), " values but the design has ", nrows, " rows.")
  }
  bad <- sum(!is.finite(y))
  if (bad > 0L) {
    fail(what, " has ", countText(bad, "value"), " that ", if (bad > 1L) "are" else "is",
         " NA, NaN or Inf (after na.action); remove them or choose another na.action.")
  }
  invisible()
}

checkResponseVaries <- function(y, responseName) {
  # The range, not all(y == y[1]): one pass over a finite y without a vector of comparisons.
  extent <- if (length(y) > 0L) range(y) else c(0, 0)
  if (extent[1L] == extent[2L]) {
    fail("the response `", responseName, "` is constant (every value is ", format(y[1L]),
         "): there is nothing to explain.")
  }
  invisible()
}

checkFinite <- function(design) {
  X <- design$x
  if (nrow(X) == 0L) fail("there are no observations (the data have no rows).")
  # Column sums first: they are finite for finite columns unless they overflow.
  doubtful <- which(!is.finite(colSums(X)))
  if (length(doubtful) == 0L) return(invisible())
  counts <- colSums(!is.finite(X[, doubtful, drop = FALSE]))
  badColumns <- doubtful[counts > 0]
  counts <- counts[counts > 0]
  if (length(badColumns) == 0L) return(invisible())
  names <- design$columnNames[badColumns + design$addIntercept]
  fail("the design column", if (length(badColumns) > 1L) "s", " ",
       paste0("\"", names, "\" (", vapply(counts, countText, "", "value"), ")",
              collapse = ", "),
       " hold", if (length(badColumns) == 1L) "s", " NA, NaN or Inf values (after na.action);",
       " remove them or choose another na.action.")
}

checkWeightsType <- function(weights) {
  if (!is.null(weights) && (!is.numeric(weights) || is.factor(weights))) {
    fail("`weights` must be a numeric vector, not ", showValue(weights), ".")
  }
  invisible()
}

checkWeights <- function(weights, nrows) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || !is.null(dim(weights)) && length(dim(weights)) > 1L &&
      ncol(weights) != 1L) {
    fail("`weights` must be a numeric vector, not ", showValue(weights), ".")
  }
  weights <- as.vector(weights)
  if (length(weights) != nrows) {
    fail("`weights` has ", length(weights), " values but there are ", nrows, " observations.")
  }
  if (any(!is.finite(weights))) {
    fail("`weights` must be finite (after na.action), not ",
         showValue(weights[!is.finite(weights)]), ".")
  }
  if (any(weights < 0)) {
    fail("`weights` must not be negative, not ", showValue(weights[weights < 0]), ".")
  }
  as.double(weights)
}

# More observations than columns, or else (`largest`, see largestModel()) every model of the
# sizes kept below the number of observations: the search of small models of a wide design.
checkObservationCount <- function(nobs, columns, weighted, largest = NULL) {
  if (nobs > columns) return(invisible())
  if (!is.null(largest) && largest$columns < nobs) return(invisible())
  observations <- paste0(countText(nobs, "observation"), if (weighted) " with positive weight")
  if (!is.null(largest)) {
    fail("`nmax` = ", largest$nmax, " allows models of ", largest$columns, " columns, but ",
         "there are only ", observations, ": with more design columns (", columns, ") than ",
         "observations, every model searched must have fewer columns than observations (",
         "the intercept and forced columns included); choose a smaller `nmax`.")
  }
  fail("there are too few observations: ", observations, " for ",
       countText(columns, "design column"), "; the search needs more observations than ",
       "columns, or an `nmax` that keeps every model below ", nobs, " columns (the search of ",
       "the small models).")
}

# The response of the weighted [X y] must have a sum of squares that a double holds (every RSS
# is at most that), and each design column a norm that a double holds (the triangle holds the
# norms; the search scales the columns, so their squares may overflow).
checkScale <- function(Z, names) {
  if (all(is.finite(colSums(Z^2)))) return(invisible())
  for (j in seq_len(ncol(Z))) {
    column <- Z[, j]
    response <- j == ncol(Z)
    if (response && is.finite(sumOfSquares(column))) next
    if (!response && is.finite(columnNorm(column))) next
    what <- if (response) paste0("the response `", names[j], "`") else
      paste0("the design column \"", names[j], "\"")
    fail(what, " is too large to fit: its (weighted) ", if (response) "sum of squares" else
         "norm", " exceeds the largest double (", format(.Machine$double.xmax, digits = 3),
         "), with values up to ", format(max(abs(column)), digits = 3),
         "; divide it by a power of ten.")
  }
  invisible()
}

# The Euclidean norm of v, without squaring its largest values.
columnNorm <- function(v) {
  scale <- max(abs(v))
  if (scale == 0 || !is.finite(scale)) return(scale)
  scale * sqrt(sum((v / scale)^2))
}

# Every RSS is at most the response's (weighted) sum of squares: below the smallest normal
# double the RSS lose their digits, which no scaling of the search gives back.
checkResponseScale <- function(sumSquares) {
  if (sumSquares == 0 || sumSquares >= .Machine$double.xmin) return(invisible())
  fail("the response is too small in scale to fit: its (weighted) sum of squares, ",
       format(sumSquares, digits = 3), ", is below the smallest normal double (",
       format(.Machine$double.xmin, digits = 3), "); multiply it by a power of ten.")
}

# Every RSS of the table must be a number: an overflow is not a perfect fit.
checkTableScale <- function(rss) {
  if (all(is.finite(rss))) return(invisible())
  fail("the residual sums of squares overflow a double: the data are too large in scale; ",
       "divide the response and the columns by a power of ten.")
}

# The data frame method of `fun` takes numeric columns only; factors need the formula method.
checkNumericColumns <- function(x, fun) {
  numeric <- vapply(x, function(column) is.numeric(column) && !is.factor(column), logical(1))
  if (all(numeric)) return(invisible())
  fail("`x` must hold numeric columns only; for factors use the formula method, as in ", fun,
       "(y ~ ., data). Not numeric: ", quoteNames(names(x)[!numeric]), ".")
}
