# Reading a database table in chunks: the table is cut into ranges of a key, each read by its
# own worker on its own connection, never by LIMIT and OFFSET, whose pieces depend on the
# order in which each connection scans the table and whose cost grows with the square of the
# rows. The key is the column `key =` the user names, else the table's own key: SQLite's
# rowid, the primary key of a single numeric column (PostgreSQL, MariaDB, MySQL, SQLite), or
# on PostgreSQL the physical place of the rows (ctid, by ranges of blocks). A table without
# any of them (a view, say) is read whole by one worker. SQL text is built by DBI from
# quoted identifiers (dbQuoteIdentifier()) and literals (sqlInterpolate(), dbQuoteLiteral()),
# so that every driver gets its own syntax and nothing from the data becomes SQL.

# The table named as the user named it, ready for dbQuoteIdentifier(): one name, a DBI::Id()
# (a schema and a table), or SQL() that the user quoted already.
checkTableName <- function(table) {
  if (methods::is(table, "Id") || methods::is(table, "SQL")) return(table)
  if (!is.character(table) || length(table) != 1L || is.na(table) || table == "") {
    fail("`table` must be one table name or DBI::Id(schema = , table = ), not ",
         showValue(table), ".")
  }
  table
}

tableLabel <- function(table) {
  name <- if (methods::is(table, "Id")) paste(table@name, collapse = ".") else
    paste(as.character(table), collapse = ".")
  paste0("table \"", name, "\"")
}

quotedTable <- function(con, table) {
  if (methods::is(table, "SQL")) table else DBI::dbQuoteIdentifier(con, table)
}

# SQL text from a template with ?name placeholders, the values quoted for this connection.
# (The values go as .dots, and the dots in the names of the arguments keep the names of the
# values from matching those of the arguments, `s` matching `sql`.)
sqlText <- function(.con, .template, ...) {
  DBI::sqlInterpolate(.con, .template, .dots = list(...))
}

isPostgres <- function(con) {
  methods::is(con, "PqConnection") || methods::is(con, "PostgreSQLConnection")
}
isMySql <- function(con) {
  methods::is(con, "MariaDBConnection") || methods::is(con, "MySQLConnection")
}

# How the rows of a table are cut into ranges, found on one connection before any chunk is
# read: the row count, and `key` (the column), `low` and `high` (its smallest and largest
# value) and `whole` (TRUE for a key of an integer type), or key NULL when the table is read
# whole; for PostgreSQL's ctid, `blocks` is TRUE and `low` and `high` are the first and last
# block. For a key column, its bounds and both counts come from one pass over the table.
tablePlan <- function(con, table, key, columns) {
  name <- quotedTable(con, table)
  key <- if (is.null(key)) tableKey(con, table, columns) else checkKeyColumn(key, columns)
  if (is.null(key)) return(list(rows = tableRowCount(con, table), key = NULL))
  if (isTRUE(attr(key, "blocks"))) {
    return(c(list(rows = tableRowCount(con, table), key = "ctid", blocks = TRUE, whole = TRUE),
             ctidBlocks(con, table)))
  }
  quotedKey <- keyIdentifier(con, key)
  range <- DBI::dbGetQuery(con, sqlText(
    con, "SELECT MIN(?k) AS low, MAX(?k) AS high, COUNT(?k) AS n, COUNT(*) AS r FROM ?t",
    k = quotedKey, t = name))
  rows <- as.numeric(range$r)
  if (as.numeric(range$n) != rows) {
    fail("the key column \"", key, "\" has missing values (", rows - as.numeric(range$n),
         " rows): every row must have a key to be read in ranges.")
  }
  if (rows > 0 && !(is.numeric(range$low) || inherits(range$low, "integer64"))) {
    fail("the key column \"", key, "\" is not numeric: rows are read by ranges of numbers.")
  }
  list(rows = rows, key = key, low = as.numeric(range$low), high = as.numeric(range$high),
       whole = is.integer(range$low) || inherits(range$low, "integer64"))
}

keyIdentifier <- function(con, key) {
  if (identical(key, "_rowid_")) DBI::SQL("_rowid_") else DBI::dbQuoteIdentifier(con, key)
}

checkKeyColumn <- function(key, columns) {
  if (!key %in% columns) {
    fail("`key` must be a column of the table; \"", key, "\" is not one of ",
         quoteNames(columns), ".")
  }
  key
}

# The table's own key: SQLite's rowid, the primary key when it is one numeric column, or
# PostgreSQL's ctid for a table (not a view), marked by its attribute "blocks"; NULL when
# there is none of them.
tableKey <- function(con, table, columns) {
  if (methods::is(con, "SQLiteConnection")) return(sqliteKey(con, table, columns))
  key <- tryCatch(primaryKey(con, table), error = function(e) NULL)
  if (length(key) == 1L) return(key)
  if (isPostgres(con) && isTRUE(tryCatch(postgresRelationKind(con, table) %in% c("r", "m"),
                                         error = function(e) FALSE))) {
    return(structure("ctid", blocks = TRUE))
  }
  NULL
}

# The columns of the primary key, as the database's catalogue gives them.
primaryKey <- function(con, table) {
  if (isPostgres(con)) {
    found <- DBI::dbGetQuery(con, sqlText(con, paste(
      "SELECT a.attname AS name FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid",
      "AND a.attnum = ANY(i.indkey) WHERE i.indrelid = ?t::regclass AND i.indisprimary"),
      t = as.character(quotedTable(con, table))))
    return(as.character(found$name))
  }
  if (isMySql(con)) {
    parts <- tableParts(table)
    schema <- if (is.na(parts[["schema"]])) DBI::SQL("DATABASE()") else parts[["schema"]]
    found <- DBI::dbGetQuery(con, sqlText(con, paste(
      "SELECT COLUMN_NAME AS name FROM information_schema.KEY_COLUMN_USAGE",
      "WHERE TABLE_SCHEMA = ?s AND TABLE_NAME = ?t AND CONSTRAINT_NAME = 'PRIMARY'"),
      s = schema, t = parts[["table"]]))
    return(as.character(found$name))
  }
  character(0)
}

# The schema (NA when not named) and the name of a table given by name or DBI::Id().
tableParts <- function(table) {
  if (methods::is(table, "Id")) {
    name <- table@name
    return(c(schema = if ("schema" %in% names(name)) name[["schema"]] else NA_character_,
             table = name[["table"]]))
  }
  c(schema = NA_character_, table = as.character(table))
}

postgresRelationKind <- function(con, table) {
  DBI::dbGetQuery(con, sqlText(
    con, "SELECT relkind::text AS kind FROM pg_class WHERE oid = ?t::regclass",
    t = as.character(quotedTable(con, table))))$kind
}

# SQLite: the rowid of a table that has one (not a view, not WITHOUT ROWID, no column taking
# the name), else its INTEGER PRIMARY KEY.
sqliteKey <- function(con, table, columns) {
  if (!"_rowid_" %in% tolower(columns) && !methods::is(table, "SQL")) {
    probe <- tryCatch(DBI::dbGetQuery(con, sqlText(con, "SELECT _rowid_ FROM ?t LIMIT 1",
                                                   t = quotedTable(con, table))),
                      error = function(e) NULL)
    if (!is.null(probe)) return("_rowid_")
  }
  info <- tryCatch(DBI::dbGetQuery(con, sqlText(con, "PRAGMA table_info(?t)",
                                                t = quotedTable(con, table))),
                   error = function(e) NULL)
  if (is.null(info) || sum(info$pk > 0) != 1L) return(NULL)
  info$name[info$pk > 0]
}

# PostgreSQL: the blocks of the table, 0 up to `high`.
ctidBlocks <- function(con, table) {
  blocks <- DBI::dbGetQuery(con, sqlText(
    con, "SELECT pg_relation_size(?t::regclass) / current_setting('block_size')::bigint AS b",
    t = as.character(quotedTable(con, table))))
  list(low = 0, high = max(0, as.numeric(blocks$b) - 1))
}

# The ranges of the key of a table plan, each about `size` rows: [low + (k - 1) w, low + k w)
# with w chosen from the count of rows and the span of the key, no pass over the rows: exact
# when the keys are dense (1, 2, ..., n), of size rows on average when they have gaps. The
# first range is open below and the last open above, so that every row falls in exactly one
# range whatever its key. A table read whole is one range of both ends open.
keyRanges <- function(plan, size) {
  if (is.null(plan$key) || plan$rows <= size || plan$high <= plan$low) {
    return(list(list(from = NULL, to = NULL)))
  }
  # Keys of an integer type are cut at whole numbers, the span counting both ends.
  whole <- isTRUE(plan$whole)
  span <- plan$high - plan$low + whole
  width <- span * size / plan$rows
  if (whole) width <- max(1, ceiling(width))
  count <- ceiling(span / width)
  starts <- plan$low + width * seq_len(count - 1L)
  lapply(seq_len(count), function(i) {
    list(from = if (i > 1L) starts[i - 1L], to = if (i < count) starts[i])
  })
}

# The SQL of one range of a table: every column, the rows of the range in key order (with
# `blocks`, of ctid).
rangeQuery <- function(con, table, key, from, to, blocks = FALSE) {
  name <- quotedTable(con, table)
  if (is.null(key)) return(sqlText(con, "SELECT * FROM ?t", t = name))
  column <- if (blocks) DBI::SQL("ctid") else keyIdentifier(con, key)
  bound <- function(value) {
    if (blocks) {
      DBI::SQL(paste0(DBI::dbQuoteLiteral(con, sprintf("(%.0f,0)", value)), "::tid"))
    } else {
      DBI::dbQuoteLiteral(con, value)
    }
  }
  conditions <- c(if (!is.null(from)) sqlText(con, "?k >= ?v", k = column, v = bound(from)),
                  if (!is.null(to)) sqlText(con, "?k < ?v", k = column, v = bound(to)))
  where <- if (length(conditions) > 0L) paste("WHERE", paste(conditions, collapse = " AND "))
  DBI::SQL(paste("SELECT * FROM", name, where, "ORDER BY", column))
}

# The first rows of a table (at most `rows`), which give its columns.
tableHead <- function(con, table, rows) {
  fetchPieces(con, sqlText(con, "SELECT * FROM ?t LIMIT ?n", t = quotedTable(con, table),
                           n = as.integer(rows)), rows, function(piece, offset) piece,
              once = TRUE)
}

# Sends a query and hands its rows to visit(piece, offset) `size` rows at a time (the rows
# before the piece counted by `offset`), so that a piece at most is held at once by the
# reader: RPostgres, RMariaDB and RSQLite fetch as they go; RPostgreSQL would hold the whole
# result of a query, so its rows are fetched from a cursor (see cursorPieces()). Returns the
# value of the last visit, or with `once` the first piece.
fetchPieces <- function(con, statement, size, visit, once = FALSE) {
  fetch <- if (methods::is(con, "PostgreSQLConnection")) {
    cursorPieces(con, statement)
  } else {
    resultPieces(con, statement)
  }
  on.exit(fetch$close())
  read <- 0
  repeat {
    piece <- fetch$take(size)
    if (once) return(piece)
    count <- nrow(piece)
    if (count == 0L && read > 0) break
    cells <- count * length(piece)
    value <- visit(piece, read)
    rm(piece)
    releaseRows(cells)
    read <- read + count
    if (fetch$done(count, size)) break
  }
  invisible(value)
}

# The pieces of a query's result as the driver fetches them.
resultPieces <- function(con, statement) {
  result <- DBI::dbSendQuery(con, statement)
  list(take = function(size) DBI::dbFetch(result, n = size),
       done = function(count, size) DBI::dbHasCompleted(result),
       close = function() DBI::dbClearResult(result))
}

# The pieces of a query's result through a cursor of the server, `size` rows a fetch. WITH
# HOLD lets the cursor live outside a transaction too (a connection of the user's own); in
# the read-only transaction of a snapshot, where the chunks of PostgreSQL are read, it is
# closed before the transaction ends and so never stored whole by the server.
cursorPieces <- function(con, statement) {
  DBI::dbExecute(con, paste("DECLARE veskal_rows NO SCROLL CURSOR WITH HOLD FOR", statement))
  list(take = function(size) {
         DBI::dbGetQuery(con, sqlText(con, "FETCH FORWARD ?n FROM veskal_rows",
                                      n = as.integer(size)))
       },
       done = function(count, size) count < size,
       # After a failed statement the transaction refuses this too; the failure is reported.
       close = function() tryCatch(DBI::dbExecute(con, "CLOSE veskal_rows"),
                                   error = function(e) NULL))
}

# The rows of one range of a table, `size` at a time. A range may hold no rows (a gap in the
# key); a table read whole must hold some.
readTableRange <- function(con, task, visit) {
  statement <- rangeQuery(con, task$table, task$key, task$from, task$to, isTRUE(task$blocks))
  whole <- is.null(task$from) && is.null(task$to)
  fetchPieces(con, statement, task$rows, function(piece, offset) {
    if (whole || nrow(piece) > 0L) visit(piece, pieceLabel(task$label, offset, nrow(piece)))
  })
}

# The row count of a table after it was read must be that before, and the rows read that
# count: a table changed while it was read would give neither its old rows nor its new ones.
checkTableUnchanged <- function(label, before, after, read) {
  if (before == after && read == before) return(invisible())
  fail("the ", label, " changed while it was read: ", formatCount(before), " rows before, ",
       formatCount(after), " after, ", formatCount(read), " read. Read it while it does not ",
       "change, or read a copy of it.")
}

formatCount <- function(n) format(n, big.mark = ",", scientific = FALSE)

tableRowCount <- function(con, table) {
  counted <- DBI::dbGetQuery(con, sqlText(con, "SELECT COUNT(*) AS n FROM ?t",
                                          t = quotedTable(con, table)))
  as.numeric(counted[[1L]])
}

databaseChunkRows <- function(chunkRows) {
  if (is.null(chunkRows)) defaultDatabaseChunkRows else chunkRows
}
