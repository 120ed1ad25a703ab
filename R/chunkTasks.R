# The tasks of a rowChunks() source, the units of work handed to the workers, and their
# reading: each task hands its rows to a visitor one piece at a time.

# Defaults of the reading.
defaultDatabaseChunkRows <- 100000L
# The rows read to learn the columns of the data.
headRows <- 100L

# The tasks of a source: each names itself in messages and carries what its worker needs to
# read its rows (never the other tasks' rows); a function of the user (fun(i), or connect())
# is its `userFunction`, which travels apart (see launchTask()). A table is cut by the ranges
# of its plan (see tablePlan()), and so is each query read by ranges of a key (one plan per
# query); `snapshot` names the snapshot of the database its chunks read.
chunkTasks <- function(chunks, plans = NULL, snapshot = NULL) {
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
    table = keyRangeTasks(chunks, plans[[1L]], chunks$table, tableLabel(chunks$table),
                          snapshot),
    query = if (is.null(plans)) {
      lapply(seq_along(chunks$query), function(i) {
        list(kind = "query", userFunction = chunks$connect, query = chunks$query[[i]],
             chunkRows = databaseChunkRows(chunkRows), snapshot = snapshot,
             label = paste("query", i))
      })
    } else {
      relations <- sourceRelations(chunks)
      unlist(lapply(seq_along(relations), function(i) {
        keyRangeTasks(chunks, plans[[i]], relations[[i]], paste("query", i), snapshot)
      }), recursive = FALSE)
    })
}

# The tasks of the key ranges of one relation (a table, or a query as a subquery).
keyRangeTasks <- function(chunks, plan, relation, label, snapshot) {
  rows <- databaseChunkRows(chunks$chunkRows)
  ranges <- keyRanges(plan, rows)
  lapply(seq_along(ranges), function(i) {
    list(kind = "table", userFunction = chunks$connect, table = relation, key = plan$key,
         blocks = isTRUE(plan$blocks), from = ranges[[i]]$from, to = ranges[[i]]$to,
         rows = rows, snapshot = snapshot,
         label = paste0(label, if (length(ranges) > 1L) paste0(" part ", i, " of ",
                                                               length(ranges))))
  })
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
    query = withConnection(userFunction, function(con) readQueryPieces(con, task, visit),
                           task$snapshot))
  invisible()
}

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

# The first rows of the first chunk (at most headRows), which give the columns of the data;
# for a table, or queries read by ranges of a key, the plan of each (see tablePlan()); for a
# database, whether it exports snapshots. Runs where the chunks are read.
probeSource <- function(chunks, userFunction) {
  if (chunks$kind %in% c("table", "query")) {
    return(withConnection(userFunction, function(con) {
      head <- if (chunks$kind == "table") {
        tableHead(con, chunks$table, headRows)
      } else {
        fetchPieces(con, chunks$query[[1L]], headRows, NULL, once = TRUE)
      }
      plans <- if (chunks$kind == "table" || !is.null(chunks$key)) {
        lapply(sourceRelations(chunks), tablePlan, con = con, key = chunks$key,
               columns = names(head))
      }
      list(head = head, plans = plans, snapshots = isPostgres(con))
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
