# The methods of a cross-validation of sizes (class "cvBestSubsets"): print, plot and refit.

#' Print a cross-validation of sizes
#'
#' Prints the error and standard error of every size, marking the size of least error and
#' the smallest size within one standard error of it, and how often the terms of that size
#' were chosen on the folds. Every line fits `getOption("width")` where the call and names
#' allow: at narrow widths the marks are shortened ("<- sizeMin", "<- min") and stay on their
#' rows.
#'
#' @param x A `"cvBestSubsets"` object.
#' @param digits The number of significant digits of the errors.
#' @param ... Unused.
#' @return `x`, invisibly.
#' @export
print.cvBestSubsets <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  width <- getOption("width")
  cat("\nCall:\n", paste(fittedDeparse(x$call, width), collapse = "\n"), "\n\n", sep = "")
  runs <- if (x$repeats > 1L) paste0(", repeated ", x$repeats, " times,") else ""
  measured <- if (inherits(x$fit, "bestSubsetsGlm")) paste0("; error: ", errorMeaning(x))
  writeWrapped(x$folds, "-fold cross-validation", runs, " of the best subset of every size, ",
               NROW(x$foldid), " observations", measured, width = width)
  cat("\n")
  writeLines(cvTableLines(x, digits, width))
  counted <- if (x$fit$units$kind == "columns") "coefficients, the intercept included" else
    sub("^the number of ", "", sizeMeaning(x$fit))
  rule <- if (x$oneSeBy == "coefficients") "; size1se has the fewest coefficients within 1 se"
  cat("\n")
  writeWrapped("sizeMin = ", x$sizeMin, ", size1se = ", x$size1se, " (size: ", counted, ")",
               rule, "; refit() refits size1se", width = width)
  writeWrapped(selectionLine(x), width = width)
  invisible(x)
}

# The lines of the table of errors, each row with its mark, no line wider than `width`: the
# marks are shortened until they fit.
cvTableLines <- function(x, digits, width) {
  table <- x$table
  columns <- list(size = format(table$size), error = format(signif(table$error, digits)),
                  se = format(signif(table$se, digits)))
  if (!is.null(table$df)) columns$df <- format(table$df)
  cells <- mapply(function(name, values) {
    formatC(c(name, values), width = max(nchar(c(name, values))))
  }, names(columns), columns, SIMPLIFY = FALSE)
  rows <- do.call(paste, unname(cells))
  marks <- list(c("<- least error", "<- smallest within 1 se",
                  "<- least error, smallest within 1 se"),
                c("<- sizeMin", "<- size1se", "<- sizeMin, size1se"),
                c("<- min", "<- 1se", "<- min, 1se"))
  isMin <- table$size == x$sizeMin
  is1se <- table$size == x$size1se
  for (words in marks) {
    mark <- ifelse(isMin & is1se, words[3L], ifelse(isMin, words[1L], ifelse(is1se, words[2L], "")))
    lines <- sub(" +$", "", paste(rows, c("", mark)))
    if (max(nchar(lines)) <= width) break
  }
  lines
}

# How often each unit is in the folds' best models of size size1se, the most frequent first.
selectionLine <- function(x) {
  share <- x$inclusion[, as.character(x$size1se)]
  share <- sort(share[share > 0], decreasing = TRUE)
  held <- if (length(share) == 0L) "none of the candidates" else
    paste0(names(share), " ", round(100 * share), "%", collapse = ", ")
  paste0("In the best models of size ", x$size1se, " on the ", nrow(x$foldErrors),
         " folds: ", held)
}

# What the error of a cross-validation measures, for its print and plot.
errorMeaning <- function(x) {
  if (identical(x$loss, "misclassification")) return("share of held-out trials misclassified")
  if (inherits(x$fit, "bestSubsetsGlm")) return("held-out deviance per unit of prior weight")
  "mean squared prediction error"
}

# What the size of a search counts, in a word: "coefficients", "terms" or "groups".
sizeCount <- function(fit) {
  switch(fit$units$kind, columns = "coefficients", terms = "terms", groups = "groups")
}

#' Plot a cross-validation of sizes
#'
#' Draws the cross-validated error against size, with bars of one standard error, marks
#' `sizeMin` and `size1se` with vertical lines, and the least error plus its standard error
#' (the bound of the one-standard-error rule) with a grey horizontal line.
#'
#' @param x A `"cvBestSubsets"` object.
#' @param main,xlab,ylab Title and axis labels. The size is labelled by what it counts:
#'   coefficients, terms or groups; the error by its loss (the mean squared prediction error,
#'   the held-out deviance, or the share of trials misclassified).
#' @param ... Further graphical parameters for [plot()].
#' @return `x`, invisibly.
#' @export
plot.cvBestSubsets <- function(x, main = "Cross-validated error by size",
                               xlab = paste0("size (", sizeCount(x$fit), ")"),
                               ylab = errorMeaning(x), ...) {
  table <- x$table
  low <- table$error - table$se
  high <- table$error + table$se
  graphics::plot(table$size, table$error, type = "b", pch = 19, ylim = range(low, high),
                 main = main, xlab = xlab, ylab = ylab, ...)
  bars <- table$se > 0
  if (any(bars)) {
    graphics::arrows(table$size[bars], low[bars], table$size[bars], high[bars], angle = 90,
                     code = 3, length = 0.03, col = "grey40")
  }
  best <- table$size == x$sizeMin
  graphics::abline(h = table$error[best] + table$se[best], lty = 3, col = "grey60")
  graphics::abline(v = x$sizeMin, lty = 2, col = "firebrick")
  graphics::abline(v = x$size1se, lty = 3, col = "navy")
  graphics::legend("topright", bty = "n", lty = c(2, 3), col = c("firebrick", "navy"),
                   legend = c(paste("least error:", x$sizeMin),
                              paste("smallest within 1 se:", x$size1se)))
  invisible(x)
}

#' Refit the cross-validated size
#'
#' Refits the best model of the chosen size, searched on all the data, with [lm()]: see
#' [refit()].
#'
#' @param object A `"cvBestSubsets"` object.
#' @param size The size (as in [bestSubsets()]): `object$size1se` by default, or
#'   `object$sizeMin`, or any size of `object$table`.
#' @param ... Unused.
#' @return An object of class `"lm"`.
#' @export
refit.cvBestSubsets <- function(object, size = object$size1se, ...) {
  checkDots(...)
  if (!isWholeNumber(size) || !(size %in% object$table$size)) {
    fail("`size` must be one of the sizes cross-validated (", rangeText(object$table$size),
         "), not ", showValue(size), ".")
  }
  refit(object$fit, size = size, rank = 1)
}
