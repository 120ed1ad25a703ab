# The RSS of a table's models, each fitted anew from the triangle in one fixed way (the
# models' columns in increasing order, see R_veskal_model_rss), and the table ranked by them.
# The search in one process and the subtrees on workers reach a model along different paths,
# whose rounding differs in the last bits; refitted the same way, the tables they return are
# the same to the bit, ties broken by the units included on both.

# The table `found` (size, df, rank, rss, aic, criterion, inclusion over the units of
# `blocks`) with every model refitted from the triangle R: its RSS, and from it the values of
# the table's `criterion` (see tableCriterion()) on nobs observations; ranked again as
# mergeTables() ranks, `kept` rows of every size or, byCriterion, over all sizes.
refitTable <- function(found, R, blocks, kept, byCriterion, nobs, criterion) {
  if (length(found$size) == 0L) return(found)
  refit <- modelFits(R, columnInclusion(found$inclusion, blocks, ncol(R) - 1L), nobs, criterion)
  found$rss <- refit$rss
  found$aic <- refit$aic
  found$criterion <- refit$criterion
  mergeTables(list(found), kept, byCriterion, breakTies = TRUE)
}

# The design columns that every row of the unit inclusion holds (a column shared by several
# units is held when any of them is).
columnInclusion <- function(inclusion, blocks, columnCount) {
  membership <- matrix(0, ncol(inclusion), columnCount)
  for (u in seq_along(blocks$columns)) membership[u, blocks$columns[[u]]] <- 1
  (inclusion + 0) %*% membership > 0
}

# The RSS of the fit of the response on the columns of each row of `inclusion` (models x
# columns), from the triangle R of [X y], with the values of `criterion` (NULL for none).
modelFits <- function(R, inclusion, nobs, criterion = NULL) {
  storage.mode(R) <- "double"
  .Call("R_veskal_model_rss", R, inclusion, as.integer(nobs), criterion, PACKAGE = "veskal")
}

# Rows beyond nbest that a search keeps, so that the models tied with the last row within the
# rounding of either path reach the table (see lastRowsDecided()).
guardRows <- 1L

# The rows of every size (or by criterion) that the search of `settings` keeps: nbest and
# its guard rows.
keptRows <- function(settings) {
  settings$nbest + if (is.null(settings$guard)) 0L else settings$guard
}

# Whether the refitted table `found`, of `kept` rows per size (or byCriterion, by its `aic`),
# holds the best nbest to the bit whichever path found it: where a size (or the table) is
# full, its last row must lie clearly behind the nbest-th, beyond what the rounding of the
# RSS along the way can move, so that every model that could take the nbest-th row is in
# it. A table of many more rows than nbest (perfect fits, tied at 0) is taken as it is.
lastRowsDecided <- function(found, nbest, kept, byCriterion) {
  if (kept > maxGuardedRows(nbest)) return(TRUE)
  behind <- function(values) {
    if (length(values) < kept || !is.finite(values[nbest])) return(TRUE)
    values[kept] > values[nbest] + tieBand * max(abs(values[nbest]), .Machine$double.xmin)
  }
  if (byCriterion) return(behind(sort(found$aic)))
  all(vapply(split(found$rss, found$size), function(rss) behind(sort(rss)), NA))
}

maxGuardedRows <- function(nbest) 64 * nbest + 64

# Relative differences of RSS (or criterion values) below which two models count as tied:
# far above the rounding of the search, far below a real difference.
tieBand <- 1e-9
