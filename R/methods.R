#' Print a best-subset search
#'
#' Shows, for each size (or, with a criterion, each rank), the chosen columns by name, the
#' residual sum of squares and the criterion (BIC without a criterion).
#'
#' @param x A `"bestSubsets"` object.
#' @param digits The number of significant digits shown.
#' @param ... Unused.
#' @return `x`, invisibly.
#' @examples
#' print(bestSubsets(Fertility ~ ., swiss))
#' @export
print.bestSubsets <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  describeSearch(x)
  crit <- shownCriterion(x)
  models <- x$models
  forced <- x$columns$forced
  free <- setdiff(colnames(x$inclusion), forced)
  variables <- apply(x$inclusion[, free, drop = FALSE], 1L, function(row) {
    if (any(row)) paste(free[row], collapse = " ") else "-"
  })
  if (length(free) == 0L) variables <- rep("-", nrow(models))
  table <- data.frame(size = models$size, rank = models$rank,
                      RSS = format(models$rss, digits = digits),
                      crit = formatFixed(crit$value, 2L), stringsAsFactors = FALSE)
  names(table)[4L] <- crit$name
  if (is.null(x$criterion)) {
    if (all(models$rank == 1L)) table$rank <- NULL
  } else {
    table <- table[c("rank", setdiff(names(table), "rank"))]
  }
  printTable(table, variables)
  cat("\n")
  invisible(x)
}

# Numbers with a fixed number of decimals (criteria differ in the decimals that matter).
formatFixed <- function(values, decimals) {
  text <- formatC(values, format = "f", digits = decimals)
  text[is.na(values)] <- "NA"
  text
}

# Prints the columns of `table` right-aligned and the variables after them, left-aligned, so
# that long lists of names run on instead of wrapping the table.
printTable <- function(table, variables) {
  cells <- rbind(names(table), as.matrix(format(table)))
  cells[is.na(cells)] <- "NA"
  widths <- apply(nchar(cells, type = "width"), 2L, max)
  lines <- apply(cells, 1L, function(row) {
    paste(mapply(formatC, row, width = widths), collapse = " ")
  })
  cat(paste(lines, c("variables", variables)), sep = "\n")
}

describeSearch <- function(x) {
  what <- if (is.null(x$criterion)) {
    "Best subsets of every size"
  } else if (x$criterion == "criterion") {
    paste0("Best subsets over all sizes by -2 log L + ", format(signif(x$penalty, 4)),
           " (size + 1)")
  } else {
    paste("Best subsets over all sizes by", x$criterion)
  }
  free <- length(x$columns$searched) - length(x$columns$forced)
  cat(what, ": ", x$nobs, " observations, ", free, " column", if (free != 1L) "s",
      " to choose from; size = number of coefficients\n", sep = "")
  if (length(x$columns$forced) > 0L) {
    cat("Forced into every model (not listed): ", paste(x$columns$forced, collapse = " "), "\n",
        sep = "")
  }
  if (length(x$columns$excluded) > 0L) {
    cat("Excluded: ", paste(x$columns$excluded, collapse = " "), "\n", sep = "")
  }
  if (length(x$columns$aliased) > 0L) {
    cat("Aliased, left out: ", paste(x$columns$aliased, collapse = " "), "\n", sep = "")
  }
  cat("\n")
}

#' Summarise a best-subset search
#'
#' A table with one row per model: size (number of coefficients), rank, RSS, \eqn{R^2},
#' adjusted \eqn{R^2}, Mallows' \eqn{C_p} (with the residual variance of the model of every
#' searched column), AIC and BIC (on the scale of `AIC(lm)` and `BIC(lm)`), and the columns of
#' the model. The best model by BIC is marked. The search method and the number of nodes it
#' visited are shown too.
#'
#' @param object A `"bestSubsets"` object.
#' @param x A `"summary.bestSubsets"` object.
#' @param digits The number of significant digits shown.
#' @param ... Unused.
#' @return `summary()` returns an object of class `"summary.bestSubsets"`: a list with
#'   `table` (the data frame, also given by [as.data.frame()][as.data.frame.bestSubsets()]),
#'   `best` (the row of the best model by BIC), and the call, the search and the columns.
#'   Its `print()` method returns it invisibly.
#' @examples
#' s <- summary(bestSubsets(mpg ~ ., mtcars))
#' s
#' s$table[s$best, ]
#' @export
summary.bestSubsets <- function(object, ...) {
  table <- modelTable(object)
  best <- which.min(ifelse(is.na(table$bic), Inf, table$bic))
  structure(list(call = object$call, table = table, best = best,
                 criterion = object$criterion, penalty = object$penalty,
                 nobs = object$nobs, columns = object$columns, search = object$search,
                 perfectFit = object$perfectFit),
            class = "summary.bestSubsets")
}

#' @rdname summary.bestSubsets
#' @export
print.summary.bestSubsets <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  describeSearch(x)
  table <- x$table
  shown <- data.frame(size = table$size, rank = table$rank, stringsAsFactors = FALSE)
  numeric <- c("rss", "r.squared", "adj.r.squared", "cp", "aic", "bic",
               if ("criterion" %in% names(table)) "criterion")
  headers <- c(rss = "RSS", r.squared = "R2", adj.r.squared = "adj.R2", cp = "Cp",
               aic = "AIC", bic = "BIC", criterion = "crit")
  for (column in numeric) {
    values <- table[[column]]
    shown[[headers[[column]]]] <- switch(column,
      rss = format(values, digits = digits),
      r.squared = , adj.r.squared = formatFixed(values, 4L),
      formatFixed(values, 2L))
  }
  shown[[" "]] <- ifelse(seq_len(nrow(table)) == x$best, "*", "")
  forced <- setdiff(x$columns$forced, "(Intercept)")
  variables <- vapply(strsplit(table$variables, " ", fixed = TRUE), function(v) {
    v <- setdiff(v, forced)
    if (length(v) > 0L) paste(v, collapse = " ") else "-"
  }, "")
  printTable(shown, variables)
  cat("\n* the best model by BIC\n")
  s <- x$search
  if (identical(s$method, "none")) {
    cat("No search: there was one model only.\n")
  } else {
    cat("Search: method \"", s$method, "\", radius ", s$radius,
        if (s$method == "hbba" && any(s$tolerance != 1)) {
          tolerance <- if (length(unique(s$tolerance)) == 1L) s$tolerance[1L] else s$tolerance
          paste0(", tolerance ", paste(format(tolerance), collapse = " "))
        },
        ", nbest ", s$nbest, ", ", format(s$nodes, big.mark = ",", scientific = FALSE),
        " nodes visited",
        if (isTRUE(s$threads > 1L)) paste0(" on ", s$threads, " threads"), "\n", sep = "")
  }
  cat("\n")
  invisible(x)
}

#' The model table of a best-subset search
#'
#' `as.data.frame()` gives the table of [summary()][summary.bestSubsets()]: one row per model
#' with its size, rank, RSS, \eqn{R^2}, adjusted \eqn{R^2}, \eqn{C_p}, AIC, BIC and the
#' columns it includes (`variables`, the intercept not named). `inclusion()` gives the
#' logical matrix of which model includes which searched column.
#'
#' @param x,object A `"bestSubsets"` object.
#' @param row.names,optional Unused, for compatibility with the generic.
#' @param ... Unused.
#' @return `as.data.frame()`: a data frame. `inclusion()`: a logical matrix with one row per
#'   model (named `size.rank`, or by rank with a criterion) and one column per searched column,
#'   forced ones included.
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
#' [refit()] up to rounding).
#'
#' @param object A `"bestSubsets"` object.
#' @param size The size of the model: its number of coefficients, the intercept and forced
#'   columns included. With a criterion it may be omitted, `rank` then being the overall
#'   rank (rank 1 = the best model).
#' @param rank The rank of the model among those of its size (or overall).
#' @param ... Unused.
#' @return A named numeric vector.
#' @examples
#' fit <- bestSubsets(mpg ~ ., mtcars)
#' coef(fit, size = 4)
#' coef(bestSubsets(mpg ~ ., mtcars, criterion = "BIC"))
#' @export
coef.bestSubsets <- function(object, size = NULL, rank = 1, ...) {
  row <- pickModel(object, size, rank)
  factorCoefficients(object, modelColumns(object, row))
}
