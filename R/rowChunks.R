#' Rows that stay where they are, read one chunk at a time
#'
#' Describes data too large to load, for `bestSubsets(formula, data = rowChunks(...))`: the
#' rows are read chunk by chunk where the current [future::plan()] runs its work, each chunk
#' is reduced to the triangle of its weighted `[X y]`, and only the triangles come back.
#'
#' * `rowChunks(files)`: a character vector of files, each a chunk: `.rds` files holding a
#'   data frame, or delimited text (CSV) read with [data.table::fread()]. With `chunkRows`,
#'   a text file is read `chunkRows` rows at a time, the rows that `fread()` reads from the
#'   whole file (its header, or none, found as `fread()` finds it, lines before it skipped,
#'   quoted fields holding line breaks); a line where `fread()` would stop early (a blank
#'   or ragged line, a quote left open) stops the search with an error naming the file and
#'   the line. A plain (not compressed) file is cut into byte ranges of whole records, about
#'   `chunkRows` each, which several workers read at once: the quotes of the file are counted
#'   first, in parallel, so that no range starts inside a quoted field.
#' * `rowChunks(frames)`: a list of data frames.
#' * `rowChunks(fun, n)`: `fun(i)` returns chunk `i`, `i = 1, ..., n`, as a data frame. The
#'   function travels to the workers with its environment: keep it self-contained.
#' * `rowChunks(connect = , table = , chunkRows = )`: the rows of a table of a DBI database
#'   (a name, or `DBI::Id(schema = , table = )`), cut into ranges of a key of about
#'   `chunkRows` rows each: the column `key`, else the table's primary key when it is one
#'   numeric column, SQLite's `rowid`, or PostgreSQL's `ctid` (ranges of the table's
#'   blocks, read directly from PostgreSQL 14 on); a table without any of them (a view,
#'   a MariaDB table without a primary key) is read whole by one worker, `chunkRows` rows
#'   at a time. The ranges come from the smallest and largest key and the row count, with
#'   no pass over the rows; keys with gaps make ranges of `chunkRows` rows on average.
#'   Every range is read by its worker on its own connection, `connect()`, closed when the
#'   range is read, so no rows pass through the main process. The SQL is built by DBI for
#'   each driver: names quoted by [DBI::dbQuoteIdentifier()], values by
#'   [DBI::sqlInterpolate()]. On PostgreSQL every range reads one snapshot of the database,
#'   which a connection of the main process holds while the ranges are read, so that a
#'   table changed meanwhile gives its rows as they were; elsewhere the row count is taken
#'   again once the rows are read, and a table whose count changed, or of which another
#'   number of rows was read, stops the search with an error.
#' * `rowChunks(connect = , query = , chunkRows = , key = )`: the rows of one or more
#'   queries. Without `key`, each query is run as written on its own worker and fetched
#'   `chunkRows` rows at a time, so several queries (say one per year) are read in parallel,
#'   but a query is read whole by one worker (pieces of a query cut by `LIMIT` and `OFFSET`
#'   depend on the order in which each connection scans the table). With `key`, a column of
#'   the query's rows, each query is cut into ranges of that column like a table, read by
#'   several workers at once (`SELECT * FROM (query) AS veskal_query WHERE key >= a AND
#'   key < b ORDER BY key`): name a key the database finds fast, an indexed column. Rows are
#'   fetched `chunkRows` at a time with every driver: RPostgres, RMariaDB and RSQLite fetch
#'   as they go, and for RPostgreSQL, which would hold a query's whole result in the worker,
#'   the rows come from a cursor of the server. Prefer RPostgres for PostgreSQL: it needs no
#'   cursor and reads faster; RPostgreSQL reading a connection given as `connect` (outside
#'   a snapshot) makes the server store the whole result before the first piece.
#'
#' The database is only read: the package runs the `SELECT` statements above and, on
#' PostgreSQL, opens read-only transactions of one snapshot (with RPostgreSQL, a cursor over
#' the `SELECT`); nothing else. Paths are opened where the work runs, so with a `cluster`
#' plan over several machines the files must be there.
#'
#' A process that reads holds one piece of `chunkRows` rows at a time (a file or a data frame
#' read whole is one piece) and lets it go before it reads the next; with workers, the main
#' process holds no rows. Ctrl-C stops the search: no chunk starts after it, the chunks in
#' flight on workers are waited for and dropped, and every connection is closed; a stop that
#' cuts a message to a worker short starts the workers of the plan again (as for
#' `distribute = TRUE` in [bestSubsets()]), so that the next call works on the same plan.
#'
#' @param source A character vector of file paths, a list of data frames, or a function of
#'   the chunk number.
#' @param n For a function `source`, the number of chunks.
#' @param connect A function of no arguments that returns a DBI connection, called by every
#'   worker for its chunk; or a DBI connection, on which every chunk is read in this process
#'   (under a sequential plan only), and which is left open.
#' @param table The name of a database table (one string, or `DBI::Id()` for a table of a
#'   schema), or `NULL`.
#' @param query SQL queries returning the rows (a character vector), or `NULL`.
#' @param chunkRows The number of rows read at a time from a text file or a database (for a
#'   database 100,000 when `NULL`; for a file `NULL` reads it whole).
#' @param xlev Optional levels of the factors, as `xlev` of [model.frame()]: a named list of
#'   character vectors, named as the variables of the model frame (`"g"`, `"factor(g)"`).
#'   Without it, the levels are collected in a first pass over the chunks that reads only the
#'   model's variables; they take the order [lm()] gives them on the whole data: sorted
#'   values of character columns, and for factors their levels in the order of the chunks,
#'   as [rbind()] merges them, levels without rows dropped. Given levels are used as they
#'   are: a level without rows makes a zero column, which the search leaves out as aliased,
#'   and a value outside them is an error.
#' @param key For a `table` or `query`, the name of a numeric column without missing
#'   values whose ranges cut the table (or each query's rows) into chunks (it need not be
#'   unique), instead of the table's own key; needed to read a view or a query in parallel.
#' @return An object of class `"rowChunks"`.
#' @seealso [bestSubsets()], whose help describes what works on its result.
#' @examples
#' parts <- split(mtcars, rep(1:4, length.out = nrow(mtcars)))
#' bestSubsets(mpg ~ wt + hp + qsec + drat, data = rowChunks(unname(parts)))
#'
#' csv <- file.path(tempdir(), paste0("cars", 1:2, ".csv"))
#' write.csv(mtcars[1:16, ], csv[1], row.names = FALSE)
#' write.csv(mtcars[17:32, ], csv[2], row.names = FALSE)
#' if (requireNamespace("data.table", quietly = TRUE)) {
#'   bestSubsets(mpg ~ wt + hp + qsec, data = rowChunks(csv, chunkRows = 10))
#' }
#' @export
rowChunks <- function(source = NULL, n = NULL, connect = NULL, table = NULL, query = NULL,
                      chunkRows = NULL, xlev = NULL, key = NULL) {
  chunkRows <- checkChunkRows(chunkRows)
  xlev <- checkXlev(xlev)
  if (!is.null(connect)) {
    if (!is.null(source) || !is.null(n)) {
      fail("`source` and `n` are not used with `connect`: give `table` or `query` instead.")
    }
    return(newRowChunks(databaseChunks(connect, table, query, key), chunkRows, xlev))
  }
  if (!is.null(key)) fail("`key` is used only with `connect` and `table`.")
  if (!is.null(table) || !is.null(query)) {
    fail("`table` and `query` need `connect`, a function that opens the database ",
         "connection.")
  }
  kind <- if (is.character(source)) {
    fileChunks(source)
  } else if (is.function(source)) {
    functionChunks(source, n)
  } else if (is.list(source) && !is.data.frame(source)) {
    frameChunks(source)
  } else {
    fail("`source` must be a character vector of files, a list of data frames or a ",
         "function of the chunk number, not ", showValue(source), ".")
  }
  if (!is.null(n) && !is.function(source)) fail("`n` is used only with a function `source`.")
  newRowChunks(kind, chunkRows, xlev)
}

newRowChunks <- function(kind, chunkRows, xlev) {
  structure(c(kind, list(chunkRows = chunkRows, xlev = xlev)), class = "rowChunks")
}

fileChunks <- function(files) {
  if (length(files) == 0L || anyNA(files) || any(files == "")) {
    fail("`source` must name at least one file and no empty or NA path, not ",
         showValue(files), ".")
  }
  requireSuggested("data.table", "to read text files", any(!isRdsFile(files)))
  list(kind = "files", files = unname(files))
}

isRdsFile <- function(files) grepl("\\.rds$", files, ignore.case = TRUE)

functionChunks <- function(fun, n) {
  if (!isWholeNumber(n) || n < 1) {
    fail("`n` must be the number of chunks, a positive whole number, not ", showValue(n), ".")
  }
  list(kind = "function", fun = fun, n = as.integer(n))
}

frameChunks <- function(frames) {
  if (length(frames) == 0L) fail("`source` must hold at least one data frame, not none.")
  notFrames <- which(!vapply(frames, is.data.frame, NA))
  if (length(notFrames) > 0L) {
    fail("`source` must be a list of data frames; element", if (length(notFrames) > 1L) "s",
         " ", paste(notFrames, collapse = ", "), " ", if (length(notFrames) > 1L) "are" else
           "is", " not.")
  }
  list(kind = "frames", frames = unname(frames))
}

databaseChunks <- function(connect, table, query, key) {
  requireSuggested("DBI", "to read a database", TRUE)
  if (methods::is(connect, "DBIConnection")) connect <- borrowedConnection(connect)
  if (!is.function(connect)) {
    fail("`connect` must be a function that opens a DBI connection, not ", showValue(connect),
         ".")
  }
  if (is.null(table) == is.null(query)) {
    fail("give one of `table` (a table name) and `query` (SQL queries) with `connect`.")
  }
  if (!is.null(table)) table <- checkTableName(table)
  if (!is.null(key) && (!is.character(key) || length(key) != 1L || is.na(key) || key == "")) {
    fail("`key` must be one column name of `table` or of the rows of `query`, not ",
         showValue(key), ".")
  }
  if (!is.null(query) && (!is.character(query) || length(query) == 0L || anyNA(query) ||
                          any(query == ""))) {
    fail("`query` must be a character vector of SQL queries, not ", showValue(query), ".")
  }
  list(kind = if (is.null(table)) "query" else "table", connect = connect, table = table,
       key = key, query = unname(query))
}

checkChunkRows <- function(chunkRows) {
  if (is.null(chunkRows)) return(NULL)
  if (!isWholeNumber(chunkRows) || chunkRows < 1 || chunkRows > .Machine$integer.max) {
    fail("`chunkRows` must be a positive whole number of rows, not ", showValue(chunkRows),
         ".")
  }
  as.integer(chunkRows)
}

checkXlev <- function(xlev) {
  if (is.null(xlev)) return(NULL)
  if (!is.list(xlev) || is.null(names(xlev)) || any(names(xlev) == "") ||
      !all(vapply(xlev, function(l) is.character(l) && !anyNA(l) && length(l) > 0L, NA))) {
    fail("`xlev` must be a named list of character vectors of levels, not ", showValue(xlev),
         ".")
  }
  xlev
}

requireSuggested <- function(package, purpose, needed) {
  if (needed && !requireNamespace(package, quietly = TRUE)) {
    fail("the package ", package, " is needed ", purpose, "; install it with ",
         "install.packages(\"", package, "\").")
  }
}

#' @export
print.rowChunks <- function(x, ...) {
  what <- switch(x$kind,
    files = paste(length(x$files), "file(s):", paste(utils::head(x$files, 3L), collapse = ", "),
                  if (length(x$files) > 3L) "..."),
    frames = paste(length(x$frames), "data frame(s)"),
    "function" = paste0("fun(i) for i in 1..", x$n),
    table = paste("the database", tableLabel(x$table)),
    query = paste(length(x$query), "database quer", if (length(x$query) == 1L) "y" else "ies"))
  cat("Rows in chunks: ", what, "\n", sep = "")
  if (!is.null(x$chunkRows)) cat("read ", format(x$chunkRows, big.mark = ","),
                                 " rows at a time\n", sep = "")
  invisible(x)
}
