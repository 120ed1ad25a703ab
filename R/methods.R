#' Print a best-subset search
#'
#' Shows, for each size (or, after a criterion search, each rank), the number of coefficients
#' (`df`, when units of several columns make it differ from the size), the residual sum of
#' squares, the criterion the summary marks the best model by (the search's criterion, or BIC
#' after a search of every size) and the terms, groups or columns the search chose, wrapped
#' at the console width. Units forced into every model, the intercept among them, are listed
#' once above the table; `-` stands for the model of the forced units alone. After a search of
#' every size, a line under the table gives the best model by BIC over all sizes and how it was
#' found (see `marked` in [bestSubsets()]), with its units when the table does not hold it.
#'
#' @param x A `"bestSubsets"` object.
#' @param digits The number of significant digits shown.
#' @param ... Unused.
#' @return `x`, invisibly.
#' @examples
#' print(bestSubsets(Fertility ~ ., swiss))
#' @export
print.bestSubsets <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  printCall(x$call)
  describeSearch(x)
  printTable(printedColumns(x, modelTable(x), "rss", "RSS", digits), chosenUnits(x))
  describeMarked(x)
  cat("\n")
  invisible(x)
}

# The columns print() shows before the units of each model: size, df and rank as the table
# has them (the rank first after a criterion search, left out when every model is the best of
# its size), the fit's statistic (`column` of the table, headed `header`) and the criterion
# the result marks the best model by.
printedColumns <- function(x, table, column, header, digits) {
  scale <- markedCriterion(x)
  leading <- if (is.null(x$criterion)) c("size", "df", "rank") else c("rank", "size", "df")
  shown <- table[intersect(leading, names(table))]
  if (is.null(x$criterion) && all(table$rank == 1L)) shown$rank <- NULL
  shown[[header]] <- formatStatistic(table[[column]], column, digits)
  shown[[scale$header]] <- formatStatistic(table[[scale$column]], scale$column)
  shown
}

# After a search of every size, the sentence on the model marked as the best by BIC over all
# sizes and how it was found (see bestByBic()); the model's units when the table does not
# hold it. `x` is a result or its summary.
describeMarked <- function(x) {
  if (!is.null(x$criterion)) return(invisible())
  marked <- x$marked
  bic <- informationCriterion(marked$rss, marked$df, log(x$nobs), x$nobs, x$sumLogWeights,
                              x$zeroRss)
  model <- paste0("size ", marked$size, if (showsDf(x)) paste0(" (df ", marked$df, ")"),
                  ", BIC ", formatStatistic(bic, "bic"))
  how <- if (identical(marked$foundBy, "table")) {
    if (x$perfectFit) "the smallest perfect fit in the table" else
      paste0("the best in the table, as every model of a size has the same number of ",
             "coefficients")
  } else {
    paste0("found by a search by BIC over all sizes",
           if (is.na(marked$row)) paste0("; not among the best ", x$search$nbest,
                                         " of its size: ", markedUnits(x)))
  }
  catWrapped("Best by BIC over all sizes: ", model, " (", how, ").")
}

# The units of the marked model that the search chose, as the tables list them.
markedUnits <- function(x) {
  chosen <- x$marked$inclusion & !x$units$labels %in% x$units$forced
  variablesText(list(x$units$labels[chosen]))
}

# A column of statistics as the tables print it: R2 with 4 decimals, criteria with 2 (they
# differ in the decimals that matter), RSS with `digits` significant digits.
formatStatistic <- function(values, column, digits = max(3L, getOption("digits") - 3L)) {
  switch(column,
    rss = , deviance = format(values, digits = digits),
    r.squared = , adj.r.squared = formatFixed(values, 4L),
    formatFixed(values, 2L))
}

#' Summarise a best-subset search
#'
#' A table with one row per model: size (number of units: coefficients, terms or groups, see
#' [bestSubsets()]), `df` (number of coefficients, shown when it differs from the size), rank
#' (the rank first after a criterion search), RSS, \eqn{R^2}, adjusted \eqn{R^2}, Mallows'
#' \eqn{C_p} (with the residual variance of the model of every searched column), AIC and BIC
#' (on the scale of `AIC(lm)` and `BIC(lm)`), for a numeric criterion its value, and the units
#' (terms, groups or columns) the search chose for the model, as in
#' [print()][print.bestSubsets()]. The best model by the search's criterion (BIC after a
#' search of every size) is marked; [coef()][coef.bestSubsets()],
#' [refit()] and [predict()][predict.bestSubsets()] take that model when no size is given.
#' The search method, what it does, and the number of nodes it visited are shown too.
#'
#' @param object A `"bestSubsets"` object.
#' @param x A `"summary.bestSubsets"` object.
#' @param digits The number of significant digits shown.
#' @param ... Unused.
#' @return `summary()` returns an object of class `"summary.bestSubsets"`: a list with
#'   `table` (the data frame, also given by [as.data.frame()][as.data.frame.bestSubsets()]),
#'   `best` (the row of the marked model, `NA` when the table does not hold it), `marked`
#'   (the marked model, see [bestSubsets()]), `chosen` (the columns the search chose for each
#'   model, a list of character vectors), and the call, the criterion, the search and the
#'   columns.
#'   Its `print()` method returns it invisibly.
#' @examples
#' s <- summary(bestSubsets(mpg ~ ., mtcars))
#' s
#' s$table[s$best, ]
#' @export
summary.bestSubsets <- function(object, ...) {
  newSummary(object, object[c("sumLogWeights", "zeroRss", "perfectFit")],
             "summary.bestSubsets")
}

# The summary of a result: its table, the row of its marked model and what its print() reads,
# with the fields of its family (`extra`).
newSummary <- function(object, extra, class) {
  structure(c(list(call = object$call, table = modelTable(object), best = object$marked$row,
                   marked = object$marked, criterion = object$criterion,
                   penalty = object$penalty, nobs = object$nobs, columns = object$columns,
                   units = object$units, search = object$search,
                   chosen = chosenUnits(object)), extra),
            class = class)
}

#' @rdname summary.bestSubsets
#' @export
print.summary.bestSubsets <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  printCall(x$call)
  describeSearch(x)
  headers <- c(size = "size", df = "df", rank = "rank", rss = "RSS", r.squared = "R2",
               adj.r.squared = "adj.R2", cp = "Cp", aic = "AIC", bic = "BIC")
  printTable(summaryColumns(x, headers, digits), x$chosen)
  cat("\n* the best model by ", markedCriterion(x)$label, "\n", sep = "")
  describeMarked(x)
  describeMethod(x$search)
  cat("\n")
  invisible(x)
}

# The columns of the summary's table that `headers` names, formatted and headed, with the
# star of the marked model; a flag column is kept as it is.
summaryColumns <- function(x, headers, digits) {
  table <- x$table
  scale <- markedCriterion(x)
  if (identical(x$criterion, "criterion")) headers[["criterion"]] <- scale$header
  columns <- intersect(names(table), names(headers))
  shown <- table[columns]
  for (column in setdiff(columns, c("size", "df", "rank", "flag"))) {
    shown[[column]] <- formatStatistic(table[[column]], column, digits)
  }
  names(shown) <- headers[columns]
  shown[[" "]] <- ifelse(seq_len(nrow(table)) %in% x$best, "*", "")
  shown
}

#' The model table of a best-subset search
#'
#' `as.data.frame()` gives the table of [summary()][summary.bestSubsets()]: one row per model
#' with its size, its number of coefficients `df` (when units of several columns make it
#' differ from the size) and rank (the rank first after a criterion search, whose models are in the
#' order of their rank), RSS, \eqn{R^2}, adjusted \eqn{R^2}, \eqn{C_p}, AIC, BIC, for a
#' numeric criterion its value (`criterion`), and `variables`: the units (terms, groups or
#' columns) the search chose for the model, separated by spaces. Forced units, the intercept
#' among them, are in every model and are not listed, as in the printed tables; the model of
#' the forced units alone shows `"-"`. `inclusion()` gives the logical matrix of which model
#' includes which searched unit, forced ones included.
#'
#' @param x,object A `"bestSubsets"` object.
#' @param row.names,optional Unused, for compatibility with the generic.
#' @param ... Unused.
#' @return `as.data.frame()`: a data frame. `inclusion()`: a logical matrix with one row per
#'   model (named `size.rank`, or by rank with a criterion) and one column per searched unit
#'   (term, group or column), forced ones included.
#' @examples
#' fit <- bestSubsets(Fertility ~ ., swiss, nbest = 2)
#' as.data.frame(fit)
#' inclusion(fit)
#' @export
as.data.frame.bestSubsets <- function(x, row.names = NULL, optional = FALSE, ...) {
  modelTable(x)
}

#' @rdname as.data.frame.bestSubsets
#' @export
inclusion <- function(object) {
  if (!inherits(object, "bestSubsets")) {
    fail("`object` must be a \"bestSubsets\" result, not ", showValue(object), ".")
  }
  object$inclusion
}

#' Coefficients of a chosen subset
#'
#' The least-squares coefficients of the model of the given size and rank, named as [lm()]
#' names them, computed from the triangular factor the search used (they equal those of
#' [refit()] up to rounding). A model whose terms [lm()] codes otherwise than the whole formula
#' does (an interaction without its margins, a factor in a formula without intercept) takes
#' the coefficients of its [refit()].
#'
#' Without `size` and `rank`, the model is the one [summary()][summary.bestSubsets()] marks:
#' the best by BIC after a search of every size, rank 1 (the best by the search's criterion)
#' after a criterion search; a message says which. [refit()], [predict()][predict.bestSubsets()]
#' and the methods of [deviance()][deviance.bestSubsets()] take the same default.
#'
#' @param object A `"bestSubsets"` object.
#' @param size The size of the model: its number of units (coefficients, terms or groups, see
#'   [bestSubsets()]), the intercept and forced units included. After a criterion search it
#'   may be omitted, `rank` then being the overall rank (rank 1 = the best model).
#' @param rank The rank of the model among those of its size, or overall after a criterion
#'   search when `size` is omitted; 1 when `size` is given alone.
#' @param ... Unused.
#' @return A named numeric vector.
#' @examples
#' fit <- bestSubsets(mpg ~ ., mtcars)
#' coef(fit, size = 4)
#' coef(fit)   # the best model by BIC
#' coef(bestSubsets(mpg ~ ., mtcars, criterion = "AIC", nbest = 3), rank = 2)
#' @export
coef.bestSubsets <- function(object, size = NULL, rank = NULL, ...) {
  checkDots(...)
  model <- pickModel(object, size, rank)
  # A model recoded for its terms (see recodeTermDesign()) is named as lm() names it.
  if (!is.null(object$units$implied)) return(stats::coef(refitModel(object, model)))
  factorCoefficients(object, modelColumns(object, model))
}
