# Triangles of the weighted [X y]: the sufficient statistics of a least-squares problem.
#
# A triangle here is a square matrix T with one column per design column and the response
# last, such that crossprod(T) equals crossprod(Z) of the weighted rows Z it stands for. The
# search needs nothing else of the rows, so rows read in chunks are reduced to one triangle
# each where they are read, and the triangles are merged. Any matrix R with crossprod(R) =
# crossprod(Z) and as many columns would do; keeping them square bounds what is held to
# (p + 1)^2 numbers per chunk.

# The triangle of the rows Z (a numeric matrix, the response last). A QR factorisation
# without pivoting (tol = 0), so that the columns keep their order; an exactly zero column
# gives a zero diagonal, and fewer rows than columns give zero rows below the factor.
triangleOf <- function(Z) {
  width <- ncol(Z)
  if (nrow(Z) == 0L) return(matrix(0, width, width))
  dimnames(Z) <- NULL
  qrZ <- qr(Z, tol = 0)
  R <- qr.R(qrZ)
  # A factorisation that pivoted all the same is still a root of crossprod(Z) once its
  # columns are put back.
  if (!identical(qrZ$pivot, seq_len(width))) R <- R[, order(qrZ$pivot), drop = FALSE]
  if (nrow(R) < width) R <- rbind(R, matrix(0, width - nrow(R), width))
  R
}

# The triangle of the rows of two triangles: the QR factorisation of the two stacked.
mergeTriangles <- function(a, b) {
  if (!identical(dim(a), dim(b))) {
    fail("internal error: triangles of ", ncol(a), " and ", ncol(b), " columns cannot be ",
         "merged.")
  }
  triangleOf(rbind(a, b))
}

# One item of a list of items merged pairwise by merge(a, b) in a balanced tree, neighbours
# first (a always the earlier): no merge stacks more than two triangles, and rounding grows
# with the depth of the tree only.
reduceTree <- function(items, merge) {
  if (length(items) == 0L) fail("internal error: nothing to reduce.")
  while (length(items) > 1L) {
    odd <- length(items) %% 2L == 1L
    pairs <- seq(1L, length(items) - odd, by = 2L)
    merged <- lapply(pairs, function(k) merge(items[[k]], items[[k + 1L]]))
    items <- c(merged, if (odd) items[length(items)])
  }
  items[[1L]]
}
