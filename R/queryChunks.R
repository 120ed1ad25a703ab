# Reading the rows of a user's SQL query.

# The rows of a query, chunkRows at a time.
readQueryPieces <- function(con, task, visit) {
  fetchPieces(con, task$query, task$chunkRows, function(piece, offset) {
    visit(piece, pieceLabel(task$label, offset, nrow(piece)))
  })
}
