# Reading the rows of a user's SQL query: each query whole by one worker, or, with `key`, cut
# into ranges of that column of its rows like a table (the query then a subquery), so that
# the pieces do not depend on the order in which the database returns its rows.

# The rows of a query, chunkRows at a time.
readQueryPieces <- function(con, task, visit) {
  fetchPieces(con, task$query, task$chunkRows, function(piece, offset) {
    visit(piece, pieceLabel(task$label, offset, nrow(piece)))
  })
}

# The relations that the ranges of a database source cut: its table, or each of its queries
# as a subquery (read by ranges of `key`).
sourceRelations <- function(chunks) {
  if (chunks$kind == "table") return(list(chunks$table))
  lapply(chunks$query, querySubquery)
}

# A query of the user as a relation to select from: its text as written, less a final `;`.
querySubquery <- function(query) {
  DBI::SQL(paste0("(", sub("[[:space:];]+$", "", query), ") AS veskal_query"))
}
