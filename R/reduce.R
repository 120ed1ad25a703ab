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
  Z <- weightedColumns(design, keptAt, rows)
  # When Z holds every row and column of the design, one sum (in long double, which no finite
  # data overflow) tells whether every value is finite, and the triangle's sums of squares
  # (which are Z's) whether a double holds them: the checks of the data, each a pass or two
  # over all of it, run only when these fail.
  whole <- is.null(rows) && ncol(design$x) + design$addIntercept == length(keptAt)
  doubtful <- !whole || !is.finite(sum(Z))
  if (doubtful) checkFinite(design)
  checkObservationCount(nobs, length(keptAt), !is.null(design$weights), largest)
  checkResponseVaries(if (is.null(rows)) design$y else design$y[rows], design$responseName)
  names <- c(design$columnNames[keptAt], design$responseName)
  if (doubtful) checkScale(Z, names)
  # No pivoting, so the triangle keeps the design order; aliased columns are found on the
  # triangle, as lm() would find them on the data. Fewer rows than columns leave its trailing
  # rows zero.
  triangle <- dataTriangle(Z)
  if (!doubtful && !all(is.finite(colSums(triangle^2)))) checkScale(Z, names)
  Z <- NULL  # the copy of the data is released (cheaper than rm())
  list(triangle = triangle, columnNames = design$columnNames[keptAt],
       intercept = design$intercept, nobs = nobs,
       sumLogWeights = if (is.null(rows)) 0 else sum(log(design$weights[rows])))
}

# The weighted [X y] of the kept rows and columns: the one copy of the data that the
# reduction makes. No dimnames: qr() would copy the whole matrix to name its columns.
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
