# The second step of a search: the prepared design reduced to the triangle of its weighted
# [X y]. Every later step reads the reduced design only, never the rows.
#
# A reduced design is a list with
#   triangle      the (k + 1) x (k + 1) upper triangular factor R of the weighted [X y] over
#                 the k kept design columns in design order, the response last, without
#                 dimnames: R'R = Z'Z for Z = diag(sqrt(w)) [X y] over the rows of positive
#                 weight. Its last column holds Q'y, so R[k + 1, k + 1]^2 is the RSS of all k
#                 columns (when they have full rank).
#   columnNames   the names of the k kept columns, "(Intercept)" first when it is kept
#   intercept     whether "(Intercept)" is the first kept column
#   nobs          the number of observations (rows of positive weight)
#   sumLogWeights sum(log(w)) over those rows (0 without weights)
# Any way of computing R gives a reduced design that the search takes alike: one QR
# factorisation of all rows, as here, or one of the triangles of chunks of rows stacked.

# Reduces the kept columns (positions `keptAt` among design$columnNames) of a prepared design.
# `largest` (see largestModel()), when given, allows fewer observations than columns when every
# model of the sizes kept has fewer columns than observations; the triangle then has zero rows
# below the observations.
reduceDesign <- function(design, keptAt, largest = NULL) {
  if (nrow(design$x) == 0L) checkFinite(design)  # refuses data without rows
  rows <- if (is.null(design$weights)) NULL else which(design$weights > 0)
  nobs <- if (is.null(rows)) length(design$y) else length(rows)
  # No pivoting, so the triangle keeps the design order; aliased columns are found on the
  # triangle, as lm() would find them on the data. Fewer rows than columns leave its trailing
  # rows zero.
  reduction <- designTriangle(design, keptAt, rows)
  # When the triangle comes from every row and column of the design, its finite values (which
  # the native reduction tells) and its sums of squares (which are those of the weighted data)
  # show that the data pass the checks, each a pass or two over all of them, which then run
  # only when these fail.
  whole <- is.null(rows) && ncol(design$x) + design$addIntercept == length(keptAt)
  doubtful <- !whole || !reduction$finite
  if (doubtful) checkFinite(design)
  checkObservationCount(nobs, length(keptAt), !is.null(design$weights), largest)
  checkResponseVaries(if (is.null(rows)) design$y else design$y[rows], design$responseName)
  triangle <- reduction$triangle
  # (The sum overflows where a column's does, and rarely where none does: checkScale() tells.)
  if (doubtful || !is.finite(sum(triangle^2))) {
    checkScale(weightedColumns(design, keptAt, rows),
               c(design$columnNames[keptAt], design$responseName))
  }
  list(triangle = triangle, columnNames = design$columnNames[keptAt],
       intercept = design$intercept, nobs = nobs,
       sumLogWeights = if (is.null(rows)) 0 else sum(log(design$weights[rows])))
}

# The triangle of the weighted [X y] of the kept rows and columns (see designTriangle() in
# R/native.R) from the columns of the design where they are.
designTriangle <- function(design, keptAt, rows) {
  added <- if (design$addIntercept) 1L else 0L
  dataTriangle(design$x, design$y, ones = design$addIntercept && 1L %in% keptAt,
               columns = keptAt[keptAt > added] - added, rows = rows,
               weights = if (!is.null(rows)) design$weights)
}

# The weighted [X y] of the kept rows and columns, for the checks of the values that the
# triangle shows doubtful. No dimnames.
weightedColumns <- function(design, keptAt, rows) {
  X <- design$x
  added <- if (design$addIntercept) 1L else 0L
  fromX <- keptAt[keptAt > added] - added
  ones <- design$addIntercept && 1L %in% keptAt
  y <- design$y
  if (!is.null(rows) && length(rows) < nrow(X)) {
    X <- X[rows, fromX, drop = FALSE]
    y <- y[rows]
  } else if (length(fromX) < ncol(X)) {
    X <- X[, fromX, drop = FALSE]
  }
  Z <- if (ones) cbind(1, X, y, deparse.level = 0L) else cbind(X, y, deparse.level = 0L)
  X <- NULL
  dimnames(Z) <- NULL
  if (!is.null(rows)) {
    w <- design$weights[rows]
    if (any(w != 1)) Z <- Z * sqrt(w)
  }
  if (!is.double(Z)) storage.mode(Z) <- "double"
  Z
}

# Whether the first k columns of the triangle R have full rank as lm() judges it, told from the
# diagonal: a pivoting QR of these columns with lm()'s tolerance (as findAliased() runs) aliases
# a column whose part orthogonal to the columns before it, |R[j, j]|, falls below the tolerance
# times its norm, and pivots nothing while no column does. FALSE near the tolerance (within a
# margin wider than that QR's rounding of the norms), where only the QR itself can tell.
clearlyFullRank <- function(R, k) {
  if (k == 0L) return(TRUE)
  lead <- R[seq_len(k), seq_len(k), drop = FALSE]
  all(abs(diag(lead)) > clearRankMargin * aliasTolerance * sqrt(.colSums(lead^2, k, k)))
}
