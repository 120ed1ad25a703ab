#' Plot a best-subset search
#'
#' Two plots in base graphics: a statistic of every model against its size (`which = 1`),
#' the best of each size joined by a line and the best model marked; and an image of which
#' terms, groups or columns each model includes (`which = 2`), one row per model and one column
#' per searched unit, forced units in another colour. Names too long for a margin of 40% of
#' the figure are shortened (they end in `..`).
#'
#' @param x A `"bestSubsets"` object.
#' @param which Which plots: 1, 2 or both (side by side).
#' @param scale The statistic of the first plot: `"BIC"`, `"AIC"`, `"RSS"`, `"Cp"`,
#'   `"adj.r.squared"`, `"r.squared"`, or after a search by a numeric criterion
#'   `"criterion"`; for a logistic or Poisson fit (`family = binomial()` or `poisson()`)
#'   `"BIC"`, `"AIC"`, `"deviance"` or `"criterion"` (the least-squares statistics RSS,
#'   \eqn{C_p} and \eqn{R^2} are refused there). `NULL`, the default, draws the criterion the
#'   summary marks the best model by: the search's own (`"adj.r.squared"` for
#'   `criterion = "adjR2"`), or BIC after a search of every size.
#' @param col The colours of the image: not included, included, forced.
#' @param main Titles of the plots (recycled).
#' @param ... Further graphical parameters for the first plot (passed to [plot.default()]).
#' @return `x`, invisibly.
#' @examples
#' fit <- bestSubsets(medv ~ ., MASS::Boston, nbest = 3)
#' plot(fit)
#' plot(fit, which = 1, scale = "Cp")
#' plot(bestSubsets(medv ~ ., MASS::Boston, criterion = "AIC", nbest = 10), which = 1)
#' @export
plot.bestSubsets <- function(x, which = 1:2, scale = NULL,
                             col = c("grey92", "grey25", "steelblue"), main = NULL, ...) {
  scale <- checkPlotScale(scale, x)
  if (!is.numeric(which) || length(which) == 0L || !all(which %in% 1:2)) {
    fail("`which` must be 1, 2 or both, not ", showValue(which), ".")
  }
  which <- sort(unique(as.integer(which)))
  if (length(col) != 3L) fail("`col` must give 3 colours, not ", length(col), ".")
  if (is.null(main)) {
    main <- c(paste(scale$header, "by size"),
              sub("^(.)", "\\U\\1", paste0(unitNoun(x$units$kind), "s of each model"),
                  perl = TRUE))
  }
  main <- rep_len(main, 2L)
  table <- modelTable(x)
  if (length(which) == 2L && all(graphics::par("mfrow") == c(1L, 1L))) {
    old <- graphics::par(mfrow = c(1L, 2L))
    on.exit(graphics::par(old), add = TRUE)
  }
  if (1L %in% which) plotStatistic(x, table, scale, main[1L], ...)
  if (2L %in% which) plotInclusion(x, table, col, main[2L])
  invisible(x)
}

# The statistics plot() can draw, by the name `scale` takes.
plotScales <- list(
  BIC = criterionScales$BIC,
  AIC = criterionScales$AIC,
  RSS = list(column = "rss", header = "RSS", higherIsBetter = FALSE, marked = FALSE),
  Cp = criterionScales$Cp,
  adj.r.squared = criterionScales$adjR2,
  r.squared = list(column = "r.squared", header = "R2", higherIsBetter = TRUE, marked = FALSE),
  criterion = criterionScales$criterion,
  deviance = list(column = "deviance", header = "deviance", higherIsBetter = FALSE,
                  marked = FALSE)
)

# The scales of the fits of least squares and of the logistic and Poisson fits.
leastSquaresScales <- c("BIC", "AIC", "RSS", "Cp", "adj.r.squared", "r.squared", "criterion")
glmScales <- c("BIC", "AIC", "deviance", "criterion")

# The statistic to draw: by default the criterion the summary marks the best model by.
checkPlotScale <- function(scale, x) {
  if (is.null(scale)) return(markedCriterion(x))
  isGlm <- inherits(x, "bestSubsetsGlm")
  scales <- if (isGlm) glmScales else leastSquaresScales
  if (!is.character(scale) || length(scale) != 1L || is.na(scale) ||
      !scale %in% names(plotScales)) {
    fail("`scale` must be NULL or one of ", quoteNames(scales), ", not ", showValue(scale),
         ".")
  }
  if (!scale %in% scales) {
    if (isGlm) {
      fail("`scale = \"", scale, "\"` is a statistic of least squares; a ", x$family$family,
           "() fit plots one of ", quoteNames(scales), ".")
    }
    fail("`scale = \"", scale, "\"` is for logistic and Poisson fits; a least-squares fit ",
         "plots its residual sum of squares as scale = \"RSS\".")
  }
  if (scale == "criterion") {
    if (!identical(x$criterion, "criterion")) {
      fail("`scale = \"criterion\"` needs a search by a numeric criterion; this one was ",
           if (is.null(x$criterion)) "of every size" else paste("by", x$criterion), ".")
    }
    return(markedCriterion(x))
  }
  plotScales[[scale]]
}

# The statistic by size: every model, the best of each size joined by a line, and for a
# criterion the best model circled (the marked model for the criterion the result marks).
plotStatistic <- function(x, table, scale, main, ...) {
  value <- table[[scale$column]]
  ok <- is.finite(value)
  if (!any(ok)) {
    graphics::plot.new()
    graphics::title(main = main)
    graphics::text(0.5, 0.5, paste("no finite", scale$header, "values (a perfect fit)"))
    return(invisible())
  }
  score <- criterionScore(ifelse(ok, value, NA), scale)
  best <- if (!isFALSE(scale$marked)) bestPoint(x, table, scale, score)
  # The frame holds the best model's point too, which the table may lack.
  framed <- is.finite(best$value)
  graphics::plot(c(table$size[ok], best$size[framed]), c(value[ok], best$value[framed]),
                 xlab = paste0("size (", sub("^the ", "", sizeMeaning(x)), ")"),
                 ylab = scale$header, main = main, type = "n", xaxt = "n", ...)
  graphics::axis(1L, at = sort(unique(table$size)))
  sizes <- sort(unique(table$size[ok]))
  bestOfSize <- vapply(sizes, function(s) {
    rows <- which(ok & table$size == s)
    rows[which.min(score[rows])]
  }, integer(1))
  others <- setdiff(which(ok), bestOfSize)
  if (length(others) > 0L) graphics::points(table$size[others], value[others], col = "grey55")
  graphics::lines(table$size[bestOfSize], value[bestOfSize], col = "grey25")
  graphics::points(table$size[bestOfSize], value[bestOfSize], pch = 19, col = "grey25")
  if (!is.null(best)) {
    graphics::points(best$size, best$value, pch = 1, cex = 2.2, lwd = 2, col = "red3")
  }
}

# The point of the best model by the statistic drawn: the model the result marks when it is
# the marked criterion (which the table need not hold, see bestByBic()), else the table's best.
bestPoint <- function(x, table, scale, score) {
  marked <- x$marked
  if (!identical(scale$column, markedCriterion(x)$column)) {
    best <- which.min(score)
    return(list(size = table$size[best], value = table[[scale$column]][best]))
  }
  value <- if (!is.na(marked$row)) table[[scale$column]][marked$row] else
    markedStatistic(x, scale$column)
  list(size = marked$size, value = value)
}

# A statistic of the table (by its column) for the marked model, which the table need not hold.
markedStatistic <- function(x, column) UseMethod("markedStatistic")

markedStatistic.default <- function(x, column) {
  fitStatistics(x$marked$rss, x$marked$df, fitSummary(x))[[column]]
}

markedStatistic.bestSubsetsGlm <- function(x, column) {
  marked <- x$marked
  penalty <- switch(column, aic = 2, bic = log(x$nobs), criterion = x$penalty)
  glmInformationCriterion(marked$deviance, marked$df, penalty, x$saturated)
}

# Labels shortened to the characters that fit in `lines` lines of text at size `cex` (a
# shortened label ends in ".."); every label keeps at least 4 characters.
fitLabels <- function(labels, cex, lines) {
  fits <- max(4L, floor(lines / (0.55 * cex)))
  long <- nchar(labels) > fits
  labels[long] <- paste0(substr(labels[long], 1L, fits - 2L), "..")
  labels
}

plotInclusion <- function(x, table, col, main) {
  inclusion <- x$inclusion
  nm <- nrow(inclusion)
  nv <- ncol(inclusion)
  forced <- colnames(inclusion) %in% x$units$forced
  z <- inclusion * 1
  z[, forced] <- z[, forced] * 2
  labels <- if (is.null(x$criterion)) {
    if (all(table$rank == 1L)) as.character(table$size) else paste0(table$size, ".", table$rank)
  } else {
    paste0("#", table$rank, " (", table$size, ")")
  }
  # Margins from the lengths of the labels, in lines of text, for a first guess of their
  # size; the size is then fitted to the cells, so that every label is drawn. A margin takes
  # at most 40% of the figure: longer labels are shortened to fit it.
  guess <- function(count) min(1, max(0.45, 30 / max(count, 1)))
  room <- 0.4 * graphics::par("fin") / graphics::par("csi")  # lines across, lines down
  columnLabels <- fitLabels(colnames(inclusion), guess(nv), room[2L] - 1.5)
  labels <- fitLabels(labels, guess(nm), room[1L] - 2.5)
  bottom <- max(3, 0.55 * max(nchar(columnLabels)) * guess(nv) + 1.5)
  left <- max(3, 0.55 * max(nchar(labels)) * guess(nm) + 2.5)
  old <- graphics::par(mar = c(bottom, left, 3, 1) + 0.1)
  on.exit(graphics::par(old), add = TRUE)
  # The first model at the top.
  graphics::image(x = seq_len(nv), y = seq_len(nm), z = t(z[rev(seq_len(nm)), , drop = FALSE]),
                  col = col, zlim = c(0, 2), axes = FALSE, xlab = "", ylab = "", main = main)
  graphics::abline(v = seq_len(nv + 1L) - 0.5, h = seq_len(nm + 1L) - 0.5, col = "white")
  cell <- graphics::par("pin") / c(nv, nm)
  lineHeight <- graphics::par("cin")[2L]
  cexColumns <- min(1, 0.95 * cell[1L] / lineHeight)
  cexModels <- min(1, 0.95 * cell[2L] / lineHeight)
  for (j in seq_len(nv)) {
    graphics::axis(1L, at = j, labels = columnLabels[j], las = 2L,
                   cex.axis = cexColumns, tick = FALSE, line = -0.5)
  }
  for (i in seq_len(nm)) {
    graphics::axis(2L, at = nm + 1L - i, labels = labels[i], las = 1L, cex.axis = cexModels,
                   tick = FALSE, line = -0.5)
  }
  graphics::mtext(if (is.null(x$criterion)) "size" else "rank (size)", side = 2L,
                  line = left - 1.2, cex = 0.8)
  graphics::box()
}
