# Choosing one model of a result, its coefficients, its table of statistics, and the criterion
# by which a result ranks and marks its models.

# The criteria a search may rank by, with how they are shown: `column` is the column of
# modelTable() that holds the value, `header` the heading of printed tables, `label` the name
# in sentences, `higherIsBetter` the direction. A numeric criterion (a penalty per parameter)
# is "criterion"; its header and label carry the penalty (see criterionDisplay()).
criterionScales <- list(
  BIC = list(column = "bic", header = "BIC", label = "BIC", higherIsBetter = FALSE),
  AIC = list(column = "aic", header = "AIC", label = "AIC", higherIsBetter = FALSE),
  Cp = list(column = "cp", header = "Cp", label = "Cp", higherIsBetter = FALSE),
  adjR2 = list(column = "adj.r.squared", header = "adj.R2", label = "adjusted R2",
               higherIsBetter = TRUE),
  criterion = list(column = "criterion", header = "crit", label = "criterion",
                   higherIsBetter = FALSE)
)

# The criterion a result marks its best model by: the criterion of the search, or BIC for a
# search of every size.
markedCriterion <- function(object) {
  criterionDisplay(if (is.null(object$criterion)) "BIC" else object$criterion, object$penalty,
                   coefficientCount(object))
}

# The name of the number of coefficients of a model in labels: "size" where every unit is one
# column, else "df".
coefficientCount <- function(object) if (showsDf(object)) "df" else "size"

# `count` names the number of coefficients in the label of a penalty (coefficientCount()).
criterionDisplay <- function(name, penalty, count = "size") {
  scale <- criterionScales[[name]]
  if (name == "criterion") {
    k <- format(signif(penalty, 4))
    scale$header <- paste0("crit(", k, ")")
    scale$label <- paste0("-2 log L + ", k, " (", count, " + 1)")
  }
  scale
}

# Whether the sizes of a result count something else than coefficients: units of several
# columns, or that bring the columns of blocks they imply, whose tables then show the
# coefficients (df) beside the size.
showsDf <- function(object) {
  any(lengths(object$units$columns) > 1L) || any(lengths(object$units$implied) > 0L)
}

# What the size of a model counts, for messages and axis labels.
sizeMeaning <- function(object) {
  if (object$units$kind == "columns") return("the number of coefficients")
  paste0("the number of ", unitNoun(object$units$kind), "s",
         if (object$columns$intercept) ", the intercept counting as one")
}

# Scores to sort models by, the best (smallest) first, whatever the direction of the criterion.
criterionScore <- function(values, scale) {
  score <- if (scale$higherIsBetter) -values else values
  score[is.na(score)] <- Inf
  score
}

# The statistics of models with the given RSS and coefficient counts (df): R2, adjusted R2,
# Mallows' Cp (with the
# residual variance of the model of every searched column), AIC and BIC on the scale of
# AIC(lm) and BIC(lm). `fit` holds the quantities of the search they need: nobs, tss, rssFull,
# dfFull, sumLogWeights, zeroRss, perfectFit and whether the models have an intercept.
fitStatistics <- function(rss, df, fit) {
  n <- fit$nobs
  dfIntercept <- if (fit$intercept) 1L else 0L
  rsq <- 1 - rss / fit$tss
  sigma2 <- fit$rssFull / fit$dfFull
  data.frame(
    r.squared = rsq,
    adj.r.squared = 1 - (1 - rsq) * (n - dfIntercept) / (n - df),
    cp = if (fit$perfectFit) rep(NA_real_, length(rss)) else rss / sigma2 - n + 2 * df,
    aic = informationCriterion(rss, df, 2, n, fit$sumLogWeights, fit$zeroRss),
    bic = informationCriterion(rss, df, log(n), n, fit$sumLogWeights, fit$zeroRss)
  )
}

# The quantities of a result that fitStatistics() needs.
fitSummary <- function(object) {
  list(nobs = object$nobs, tss = object$tss, rssFull = object$rssFull, dfFull = object$dfFull,
       sumLogWeights = object$sumLogWeights, zeroRss = object$zeroRss,
       perfectFit = object$perfectFit, intercept = object$columns$intercept)
}

# The model of the given size and rank (see tableModel()). Without either, the model the
# summary marks (the best by BIC for a search of every size, rank 1 for a criterion search),
# with a message that says which. With a criterion, size may be omitted: rank is then the
# overall rank; with a size, the rank among the models of that size.
pickModel <- function(object, size = NULL, rank = NULL, announce = TRUE) {
  if (!is.null(rank) && (!isWholeNumber(rank) || rank < 1)) {
    fail("`rank` must be a positive whole number, not ", showValue(rank), ".")
  }
  models <- object$models
  if (is.null(size)) {
    if (is.null(rank)) return(markedModel(object, announce))
    if (is.null(object$criterion)) {
      fail("`rank` needs `size` in a search of every size (sizes ", rangeText(models$size),
           " here): the rank of a model is its rank among the models of its size.")
    }
    if (rank > nrow(models)) {
      fail("there is no model of rank ", rank, ": the search kept ", nrow(models),
           " model", if (nrow(models) != 1L) "s", ".")
    }
    return(tableModel(object, which(models$rank == rank)[1L]))
  }
  if (!isWholeNumber(size)) {
    fail("`size` must be a whole number (", sizeMeaning(object), "), not ", showValue(size),
         ".")
  }
  if (is.null(rank)) rank <- 1
  rows <- which(models$size == size)
  if (length(rows) == 0L) {
    fail("there is no model of size ", size, " (", sizeMeaning(object), "): the sizes are ",
         rangeText(models$size), ".")
  }
  rows <- rows[order(models$rank[rows])]
  if (rank > length(rows)) {
    fail("there is no model of size ", size, " and rank ", rank, ": the search kept ",
         length(rows), " of that size.")
  }
  tableModel(object, rows[rank])
}

# A model of the table: its size, df, rss and inclusion (a logical vector over the units), and
# its row.
tableModel <- function(object, row) {
  models <- object$models
  list(size = models$size[row], df = models$df[row], rss = models$rss[row],
       inclusion = object$inclusion[row, ], row = row)
}

# The model the summary marks (object$marked: the best by the search's criterion, or by BIC
# after a search of every size, see bestByBic()), announced in a message unless `announce` is
# FALSE.
markedModel <- function(object, announce = TRUE) {
  marked <- object$marked
  if (announce) {
    scale <- markedCriterion(object)
    rank <- if (!is.null(object$criterion)) object$models$rank[marked$row]
    message("The best model by ", scale$label, ": size ", marked$size,
            if (!is.null(rank)) paste0(", rank ", rank),
            if (is.na(marked$row)) paste0(", not in the table of the best ",
                                          object$search$nbest, " of every size"),
            " (give `size`", if (!is.null(object$criterion)) " or `rank`",
            " to choose another).")
  }
  marked
}

rangeText <- function(sizes) {
  sizes <- sort(unique(sizes))
  if (length(sizes) == 1L) return(as.character(sizes))
  if (all(diff(sizes) == 1L)) return(paste(sizes[1L], "to", sizes[length(sizes)]))
  paste(sizes, collapse = ", ")
}

# The design columns of a model (see tableModel()), in the order of the design: those of its
# units and of the blocks they imply.
modelColumns <- function(object, model) {
  chosen <- model$inclusion
  columns <- unlist(c(object$units$columns[chosen], object$units$implied[chosen]),
                    use.names = FALSE)
  searched <- object$columns$searched
  searched[searched %in% columns]
}

# The units (columns, terms or groups) of every model that the search chose, forced units left
# out (every model holds them): one character vector per model.
chosenUnits <- function(object) {
  inclusion <- object$inclusion
  free <- !colnames(inclusion) %in% object$units$forced
  lapply(seq_len(nrow(inclusion)), function(row) {
    colnames(inclusion)[inclusion[row, ] & free]
  })
}

# The one text that stands for the units of a model in every table: their names separated by
# spaces, or "-" for a model of the forced units alone.
variablesText <- function(columns) {
  vapply(columns, function(names) {
    if (length(names) == 0L) "-" else paste(names, collapse = " ")
  }, "")
}

# The least-squares coefficients of a set of columns, from the triangular factor of [X y]:
# R'R equals the weighted cross-products, so a QR factorisation of the columns of the factor
# solves the same least-squares problem as the data.
factorCoefficients <- function(object, columns) {
  factor <- object$factor
  p <- ncol(factor) - 1L
  at <- match(columns, colnames(factor))
  qrS <- qr(factor[, at, drop = FALSE], tol = 0)
  beta <- qr.coef(qrS, factor[, p + 1L])
  names(beta) <- columns
  beta
}

# The table of statistics of every model. A criterion search leads with the rank, the order
# of its models; a search of every size with the size.
modelTable <- function(object) UseMethod("modelTable")

modelTable.default <- function(object) {
  models <- object$models
  table <- data.frame(size = models$size, df = models$df, rank = models$rank, rss = models$rss)
  if (!is.null(object$criterion)) table <- table[c("rank", "size", "df", "rss")]
  if (!showsDf(object)) table$df <- NULL
  table <- cbind(table, fitStatistics(models$rss, models$df, fitSummary(object)))
  if (identical(object$criterion, "criterion")) table$criterion <- models$criterion
  table$variables <- variablesText(chosenUnits(object))
  rownames(table) <- rownames(models)
  table
}
