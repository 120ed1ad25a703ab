# The connections on which the chunks of a database are read: one per task, opened and closed
# by it, or the user's own; and on PostgreSQL the snapshot that every task reads.

# use(con) on a new connection of connect(), closed afterwards; with `snapshot`, in a
# transaction that reads that snapshot of a PostgreSQL database (see exportSnapshot()).
withConnection <- function(connect, use, snapshot = NULL) {
  con <- connect()
  if (!methods::is(con, "DBIConnection")) {
    fail("`connect` must return a DBI connection, not ", showValue(con), ".")
  }
  if (isBorrowed(connect)) {
    if (!DBI::dbIsValid(con)) {
      fail("the connection given as `connect` is closed, or was opened in another process: ",
           "with a plan of workers, give `connect` a function that opens a connection.")
    }
  } else {
    on.exit(DBI::dbDisconnect(con))
  }
  if (!is.null(snapshot)) {
    DBI::dbExecute(con, "BEGIN TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY")
    DBI::dbExecute(con, sqlText(con, "SET TRANSACTION SNAPSHOT ?id", id = snapshot))
  }
  use(con)
}

# A connection the user opened, given as `connect`: every chunk is read on it where it was
# opened (a sequential plan), and it is left open.
borrowedConnection <- function(con) {
  force(con)
  structure(function() con, borrowed = TRUE)
}
isBorrowed <- function(connect) isTRUE(attr(connect, "borrowed"))

# A connection of connect() in a transaction whose snapshot of the database the chunks read
# (PostgreSQL's exported snapshots), with the snapshot's name; NULL when the database does
# not export one (a standby, say), and the row counts are checked instead.
exportSnapshot <- function(connect) {
  con <- connect()
  tryCatch({
    DBI::dbExecute(con, "BEGIN TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY")
    id <- DBI::dbGetQuery(con, "SELECT pg_export_snapshot() AS id")$id
    list(con = con, id = as.character(id))
  }, error = function(e) {
    DBI::dbDisconnect(con)
    NULL
  })
}
