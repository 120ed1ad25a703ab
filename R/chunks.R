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
#'   the line.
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
#' * `rowChunks(connect = , query = , chunkRows = )`: the rows of one or more queries, each
#'   run as written on its own worker and fetched `chunkRows` rows at a time, so several
#'   queries (say one per year) are read in parallel. A query is read whole by one worker:
#'   to read a large table in parallel, give `table` (pieces of a query cut by `LIMIT` and
#'   `OFFSET` depend on the order in which each connection scans the table). RPostgres
#'   fetches a query's rows as it goes; RPostgreSQL holds the whole result of a query in
#'   the worker (for a `table`, one range), so prefer RPostgres for large queries.
#'
#' The database is only read: the package runs the `SELECT` statements above and, on
#' PostgreSQL, opens read-only transactions of one snapshot; nothing else. Paths are opened
#' where the work runs, so with a `cluster` plan over several machines the files must be
#' there.
#'
#' A process that reads holds one piece of `chunkRows` rows at a time (a file or a data frame
#' read whole is one piece) and lets it go before it reads the next; with workers, the main
#' process holds no rows. Ctrl-C stops the search: no chunk starts after it, the chunks in
#' flight on workers are waited for and dropped, and every connection is closed.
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
#' @param key For a `table`, the name of a numeric column without missing values whose
#'   ranges cut the table into chunks (it need not be unique), instead of the table's own
#'   key; needed to read a view in parallel.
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
  if (!is.null(key) && (is.null(table) || !is.character(key) || length(key) != 1L ||
                        is.na(key) || key == "")) {
    fail("`key` must be one column name of `table`, not ", showValue(key), ".")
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

# --- Tasks: the units of work handed to the workers ------------------------------------------

# Defaults of the reading.
defaultDatabaseChunkRows <- 100000L
# The rows read to learn the columns of the data.
headRows <- 100L

# The tasks of a source: each names itself in messages and carries what its worker needs to
# read its rows (never the other tasks' rows); a function of the user (fun(i), or connect())
# is its `userFunction`, which travels apart (see launchTask()). A table is cut by the ranges
# of its plan (see tablePlan()); `snapshot` names the snapshot of the database its chunks read.
chunkTasks <- function(chunks, plan = NULL, snapshot = NULL) {
  chunkRows <- chunks$chunkRows
  switch(chunks$kind,
    files = lapply(chunks$files, function(file) {
      list(kind = if (isRdsFile(file)) "rds" else "text", file = file, chunkRows = chunkRows,
           label = paste0("file \"", file, "\""))
    }),
    frames = lapply(seq_along(chunks$frames), function(i) {
      list(kind = "frame", frame = chunks$frames[[i]], label = paste("data frame", i))
    }),
    "function" = lapply(seq_len(chunks$n), function(i) {
      list(kind = "function", userFunction = chunks$fun, i = i,
           label = paste0("fun(", i, ")"))
    }),
    table = {
      ranges <- keyRanges(plan, databaseChunkRows(chunkRows))
      lapply(seq_along(ranges), function(i) {
        list(kind = "table", userFunction = chunks$connect, table = chunks$table,
             key = plan$key, blocks = isTRUE(plan$blocks), from = ranges[[i]]$from,
             to = ranges[[i]]$to,
             rows = databaseChunkRows(chunkRows), snapshot = snapshot,
             label = paste0(tableLabel(chunks$table),
                            if (length(ranges) > 1L) paste0(" part ", i, " of ", length(ranges))))
      })
    },
    query = lapply(seq_along(chunks$query), function(i) {
      list(kind = "query", userFunction = chunks$connect, query = chunks$query[[i]],
           chunkRows = databaseChunkRows(chunkRows),
           label = paste("query", i))
    }))
}

rowRange <- function(offset, count) {
  paste0(format(offset + 1, big.mark = ",", scientific = FALSE), "-",
         format(offset + max(count, 1), big.mark = ",", scientific = FALSE))
}

# Reads the rows of a task and hands them to visit(rows, label) one piece at a time, so that
# a task holds one piece in memory at most. Returns nothing.
readTask <- function(task, visit, userFunction = task$userFunction) {
  switch(task$kind,
    frame = visit(task$frame, task$label),
    rds = visit(readRDS(task$file), task$label),
    "function" = visit(userFunction(task$i), task$label),
    text = readTextPieces(task, visit),
    table = withConnection(userFunction, function(con) readTableRange(con, task, visit),
                           task$snapshot),
    query = withConnection(userFunction, function(con) readQueryPieces(con, task, visit)))
  invisible()
}

# A text file whole, or chunkRows rows at a time. The pieces hold exactly the rows that
# fread() reads from the whole file: textLayout() finds, as fread() does on the whole file,
# where the rows start and how fields are separated; from there the file is read once from
# start to end, chunkRows records at a time (see lineReader()), and each piece is parsed by
# fread() without a header. A piece of which fread() does not read every record (a blank or
# ragged line, a quote left open), or on which it warns, stops the read with an error naming
# the file and the line: the whole-file fread() would stop there too, dropping the rows
# after it with only a warning. Blank lines at the end of the file hold no rows.
readTextPieces <- function(task, visit) {
  if (is.null(task$chunkRows)) {
    return(visit(data.table::fread(task$file, data.table = FALSE), task$label))
  }
  layout <- textLayout(task$file)
  if (is.null(layout$skip)) return(visit(layout$head, task$label))
  layout$head <- NULL
  lines <- lineReader(task$file)
  on.exit(lines$close())
  line <- 1
  if (layout$skip > 0L) line <- line + attr(lines$take(layout$skip), "lines")
  read <- 0
  repeat {
    text <- lines$take(task$chunkRows)
    if (!nzchar(text)) break
    piece <- readTextPiece(text, layout, line, lines$restIsBlank)
    line <- line + attr(text, "lines")
    rm(text)
    if (is.null(piece)) break
    count <- nrow(piece)
    cells <- count * length(piece)
    visit(piece, pieceLabel(task$label, read, count))
    rm(piece)
    releaseRows(cells)
    read <- read + count
  }
}

# How fread() reads a text file as a whole: its column names, the separator of its fields and
# the number of records (see lineReader()) before its first row, found by matching the first
# rows that fread() reads from the file with those it reads from the records at each place
# in turn. `skip` is NULL for a file without rows.
textLayout <- function(file) {
  # The pieces report what fread() warns of here.
  report <- utils::capture.output(head <- suppressWarnings(
    data.table::fread(file, nrows = headRows, data.table = FALSE, verbose = TRUE)))
  layout <- list(head = head, columns = names(head), sep = freadSeparator(report))
  if (nrow(head) == 0L) return(layout)
  lines <- lineReader(file)
  on.exit(lines$close())
  records <- character(0)
  compared <- min(3L, nrow(head))
  expected <- head[seq_len(compared), , drop = FALSE]
  classes <- vapply(head, function(column) class(column)[1L], "", USE.NAMES = FALSE)
  for (skip in 0:maxLinesBeforeRows) {
    while (length(records) < skip + compared) {
      record <- lines$take(1L)
      if (!nzchar(record)) break
      records <- c(records, record)
    }
    if (length(records) < skip + compared) break
    text <- paste(records[skip + seq_len(compared)], collapse = "")
    parsed <- tryCatch(suppressWarnings(freadPiece(text, layout, classes)),
                       error = function(e) NULL)
    if (!is.null(parsed) && isTRUE(all.equal(parsed, expected, check.attributes = FALSE))) {
      layout$skip <- skip
      return(layout)
    }
  }
  fail("cannot find where fread() starts reading rows within the first ",
       maxLinesBeforeRows, " lines of \"", file, "\"; read it whole (chunkRows = NULL).")
}
maxLinesBeforeRows <- 200L

# The separator fread() found, from its report (verbose = TRUE): "sep=','" or "sep=0x9";
# "auto" when the report does not say (fread() then finds it again in each piece), "\n" for a
# file of one column.
freadSeparator <- function(report) {
  found <- regmatches(report, regexec("^ *sep=('(.?)'|0x([0-9a-fA-F]+))", report))
  found <- found[lengths(found) > 0L]
  if (length(found) == 0L) return("auto")
  match <- found[[1L]]
  if (nzchar(match[4L])) return(rawToChar(as.raw(strtoi(match[4L], 16L))))
  if (nzchar(match[3L])) match[3L] else "\n"
}

# Records of a text file parsed as rows, without a header, with the columns of the file.
freadPiece <- function(text, layout, colClasses = NULL) {
  if (!endsWith(text, "\n")) text <- paste0(text, "\n")
  data.table::fread(text = text, header = FALSE, sep = layout$sep, col.names = layout$columns,
                    colClasses = colClasses, blank.lines.skip = FALSE, fill = FALSE,
                    data.table = FALSE)
}

# The rows of a piece of `records` records of a text file, its first record on line `line`:
# NULL for a piece of blank lines at the end of the file (restIsBlank() says whether the rest
# of the file is blank), an error naming the line where fread() does not read a record as a
# row (or warns).
readTextPiece <- function(text, layout, line, restIsBlank) {
  records <- attr(text, "records")
  stopAt <- function(message) {
    at <- firstUnreadLine(text, layout, line)
    fail("line ", format(at, scientific = FALSE), ": fread() does not read ",
         "it as a row (", message, "); a whole-file fread() stops there and drops the rows ",
         "after it.")
  }
  if (!grepl("[^[:space:]]", text)) {
    if (restIsBlank()) return(NULL)
    stopAt("a blank line")
  }
  # Warnings are kept and raised once fread() has returned: leaving fread() from within its
  # warning would skip its own cleaning up.
  warned <- NULL
  piece <- withCallingHandlers(
    tryCatch(freadPiece(text, layout), error = function(e) stopAt(conditionMessage(e))),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  if (!is.null(warned) && nrow(piece) + blankRecordsAtEnd(text) != records) stopAt(warned[1L])
  if (nrow(piece) == records) return(piece)
  if (nrow(piece) + blankRecordsAtEnd(text) == records && restIsBlank()) {
    return(if (nrow(piece) > 0L) piece)
  }
  stopAt("a blank line, a line of another number of fields, or a quote left open")
}

# The count of blank records that end a piece of text.
blankRecordsAtEnd <- function(text) {
  blank <- regmatches(text, regexpr("[[:space:]]*$", text, useBytes = TRUE))
  feeds <- lengths(regmatches(blank, gregexpr("\n", blank, fixed = TRUE)))
  hasRows <- nchar(blank, "bytes") < nchar(text, "bytes")
  unended <- grepl("[^\n]$", blank)
  max(0, feeds - hasRows + (unended && (feeds > 0 || !hasRows)))
}

# The line (of the file) where the first record of a piece starts that is blank or has
# another number of fields than the file has columns, as count.fields() counts them; the
# piece's first line when none is.
firstUnreadLine <- function(text, layout, line) {
  sep <- if (layout$sep %in% c("auto", "\n")) "" else layout$sep
  fields <- tryCatch(
    utils::count.fields(textConnection(text), sep = sep, quote = "\"",
                        blank.lines.skip = FALSE, comment.char = ""),
    error = function(e) NULL, warning = function(w) NULL)
  if (is.null(fields)) return(line)
  # count.fields() counts a record of several lines on its last line, NA on the others.
  ends <- which(!is.na(fields))
  wrong <- ends[fields[ends] != length(layout$columns)]
  if (length(wrong) == 0L) return(line)
  before <- ends[ends < wrong[1L]]
  line + if (length(before) == 0L) 0L else before[length(before)]
}

# Whole records of a text file in order, as bytes: take(n) returns the next n records (fewer
# at the end of the file, "" past it) as one string, their line ends kept, with attributes
# "records" and "lines" (the count of records, and of line ends and a last unended line). A
# record ends at a line feed outside double quotes (an even count of quotes since it
# started), so that a quoted field may hold line breaks. The file is read once, in blocks
# of blockBytes, through gzfile(), which reads plain files and those compressed by gzip,
# bzip2 or xz alike (as fread() does); what a block holds past the n-th record is kept for
# the next take. restIsBlank() says whether what is left of the file is blank.
lineReader <- function(path, blockBytes = lineBlockBytes) {
  con <- gzfile(path, open = "rb")
  newline <- as.raw(10L)
  quote <- as.raw(34L)
  carry <- raw(0)
  nextBlock <- function() {
    block <- carry
    carry <<- raw(0)
    if (length(block) == 0L) block <- readBin(con, "raw", blockBytes)
    block
  }
  take <- function(n) {
    parts <- list()
    found <- 0
    lines <- 0
    quotes <- 0
    partial <- FALSE  # bytes taken past the last record's end
    repeat {
      block <- nextBlock()
      if (length(block) == 0L) {
        # The last record of the file, without its line end.
        if (partial) {
          found <- found + 1
          last <- parts[[length(parts)]]
          if (last[length(last)] != newline) lines <- lines + 1
        }
        break
      }
      ends <- grepRaw(newline, block, fixed = TRUE, all = TRUE)
      marks <- grepRaw(quote, block, fixed = TRUE, all = TRUE)
      recordEnds <- ends[(quotes + findInterval(ends, marks)) %% 2 == 0]
      if (length(recordEnds) >= n - found) {
        cut <- recordEnds[n - found]
        parts[[length(parts) + 1L]] <- block[seq_len(cut)]
        if (cut < length(block)) carry <<- block[(cut + 1L):length(block)]
        found <- n
        lines <- lines + sum(ends <= cut)
        break
      }
      parts[[length(parts) + 1L]] <- block
      found <- found + length(recordEnds)
      lines <- lines + length(ends)
      quotes <- quotes + length(marks)
      partial <- if (length(recordEnds) > 0L) recordEnds[length(recordEnds)] < length(block)
                 else TRUE
    }
    bytes <- sum(lengths(parts))
    if (bytes == 0) return("")
    if (bytes > .Machine$integer.max) {
      fail("a piece of `chunkRows` lines of \"", path, "\" holds more than 2^31 bytes; give a ",
           "smaller `chunkRows`.")
    }
    structure(rawToChar(unlist(parts, use.names = FALSE)), records = found, lines = lines)
  }
  restIsBlank <- function() {
    repeat {
      block <- nextBlock()
      if (length(block) == 0L) return(TRUE)
      if (any(!block %in% charToRaw(" \t\r\n"))) return(FALSE)
    }
  }
  list(take = take, restIsBlank = restIsBlank, close = function() close(con))
}
lineBlockBytes <- 2^20

# Rows let go (`cells` values) are collected once many have piled up, before more are read:
# R would collect them only once garbage of a few times the live heap had piled up, and a
# full collection after every piece would cost a third of a read of small pieces.
releaseRows <- local({
  pending <- 0
  function(cells) {
    pending <<- pending + cells
    if (pending >= manyCells) {
      pending <<- 0
      gc(verbose = FALSE)
    }
    invisible()
  }
})
manyCells <- 2^24

pieceLabel <- function(label, offset, count) paste0(label, " rows ", rowRange(offset, count))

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

# The rows of a query, chunkRows at a time.
readQueryPieces <- function(con, task, visit) {
  fetchPieces(con, task$query, task$chunkRows, function(piece, offset) {
    visit(piece, pieceLabel(task$label, offset, nrow(piece)))
  })
}

# The first rows of the first chunk (at most headRows), which give the columns of the data,
# and for a table its plan (see tablePlan()) and whether its database exports snapshots. Runs
# where the chunks are read.
probeSource <- function(chunks, userFunction) {
  if (chunks$kind %in% c("table", "query")) {
    return(withConnection(userFunction, function(con) {
      if (chunks$kind == "table") {
        head <- tableHead(con, chunks$table, headRows)
        list(head = head, plan = tablePlan(con, chunks$table, chunks$key, names(head)),
             snapshots = isPostgres(con))
      } else {
        list(head = fetchPieces(con, chunks$query[[1L]], headRows, NULL, once = TRUE))
      }
    }, chunks$snapshot))
  }
  task <- chunkTasks(chunks)[[1L]]
  if (task$kind == "text") {
    # Read in pieces, a file whose first rows fread() warns of stops with an error naming the
    # line.
    read <- function() data.table::fread(task$file, nrows = headRows, data.table = FALSE)
    return(list(head = if (is.null(task$chunkRows)) read() else suppressWarnings(read())))
  }
  head <- NULL
  readTask(task, function(rows, label) {
    head <<- utils::head(asPlainFrame(rows), headRows)
  }, userFunction)
  list(head = head)
}

# A chunk as a plain data frame, or an error saying what it is instead.
asPlainFrame <- function(rows) {
  if (!is.data.frame(rows)) {
    fail("it is not a data frame but ", showValue(rows), ".")
  }
  if (inherits(rows, "data.table") || inherits(rows, "tbl_df")) rows <- as.data.frame(rows)
  rows
}
