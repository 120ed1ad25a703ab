# Choosing one model of a result, its coefficients, its table of statistics.

# The row of the model of the given size and rank. With a criterion, size may be omitted:
# rank is then the overall rank; with a size, the rank among the models of that size.
pickModel <- function(object, size, rank = 1) {
  if (!isWholeNumber(rank) || rank < 1) {
    fail("`rank` must be a positive whole number, not ", showValue(rank), ".")
  }
  models <- object$models
  byCriterion <- !is.null(object$criterion)
  if (is.null(size)) {
    if (!byCriterion) {
      fail("`size` is needed for a search of every size (sizes ", rangeText(models$size),
           " here); summary() marks the best model by BIC.")
    }
    if (rank > nrow(models)) {
      fail("there is no model of rank ", rank, ": the search kept ", nrow(models),
           " model", if (nrow(models) != 1L) "s", ".")
    }
    return(which(models$rank == rank)[1L])
  }
  if (!isWholeNumber(size)) {
    fail("`size` must be a whole number (the number of coefficients), not ", showValue(size),
         ".")
  }
  rows <- which(models$size == size)
  if (length(rows) == 0L) {
    fail("there is no model of size ", size, " (the number of coefficients): the sizes are ",
         rangeText(models$size), ".")
  }
  rows <- rows[order(models$rank[rows])]
  if (rank > length(rows)) {
    fail("there is no model of size ", size, " and rank ", rank, ": the search kept ",
         length(rows), " of that size.")
  }
  rows[rank]
}

rangeText <- function(sizes) {
  sizes <- sort(unique(sizes))
  if (length(sizes) == 1L) return(as.character(sizes))
  if (all(diff(sizes) == 1L)) return(paste(sizes[1L], "to", sizes[length(sizes)]))
  paste(sizes, collapse = ", ")
}

# The columns of the model in row `row`, in the order of the design.
modelColumns <- function(object, row) {
  colnames(object$inclusion)[object$inclusion[row, ]]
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

# Criteria of models of a result on the scale of AIC(lm) and BIC(lm).
infoCriterionOf <- function(object, rss, size, penalty) {
  informationCriterion(rss, size, penalty, object$nobs, object$sumLogWeights, object$zeroRss)
}

# The table of statistics of every model.
modelTable <- function(object) {
  models <- object$models
  n <- object$nobs
  rss <- models$rss
  size <- models$size
  dfInt <- if (object$columns$intercept) 1L else 0L
  rsq <- 1 - rss / object$tss
  adj <- 1 - (1 - rsq) * (n - dfInt) / (n - size)
  sigma2 <- object$rssFull / object$dfFull
  cp <- if (object$perfectFit) rep(NA_real_, length(rss)) else rss / sigma2 - n + 2 * size
  table <- data.frame(size = size, rank = models$rank, rss = rss, r.squared = rsq,
                      adj.r.squared = adj, cp = cp,
                      aic = infoCriterionOf(object, rss, size, 2),
                      bic = infoCriterionOf(object, rss, size, log(n)))
  if (!is.null(object$criterion) && object$criterion == "criterion") {
    table$criterion <- models$criterion
  }
  shown <- setdiff(colnames(object$inclusion), "(Intercept)")
  table$variables <- apply(object$inclusion[, shown, drop = FALSE], 1L, function(row) {
    paste(shown[row], collapse = " ")
  })
  if (length(shown) == 0L) table$variables <- rep("", nrow(table))
  rownames(table) <- rownames(models)
  table
}

# The name and values of the criterion a result shows beside the RSS.
shownCriterion <- function(object) {
  if (is.null(object$criterion) || object$criterion == "BIC") {
    return(list(name = "BIC", value = infoCriterionOf(object, object$models$rss,
                                                      object$models$size, log(object$nobs))))
  }
  if (object$criterion == "AIC") {
    return(list(name = "AIC", value = infoCriterionOf(object, object$models$rss,
                                                      object$models$size, 2)))
  }
  list(name = paste0("crit(", format(signif(object$penalty, 4)), ")"),
       value = object$models$criterion)
}
