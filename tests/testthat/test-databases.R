# rowChunks(connect =, table =) on real servers: a throwaway PostgreSQL cluster read through
# RPostgres and RPostgreSQL, every table against the search in memory on the same rows: a key
# with gaps, a table without a primary key (ctid ranges), a view (read whole, or by a key the
# user names), a table of another schema (DBI::Id()), 1 and 3 workers, and a table changed
# while it is read (one snapshot read). SQLite for the row counts where there is no snapshot.

skip_if_not_installed("future")
skip_if_not_installed("DBI")

# 240 rows: a character factor, weights, a missing value.
databaseRows <- function() {
  set.seed(21)
  n <- 240L
  d <- data.frame(x1 = rnorm(n), x2 = rnorm(n), x3 = rnorm(n),
                  g = sample(c("a", "b", "c"), n, TRUE), w = runif(n, 0.5, 2),
                  stringsAsFactors = FALSE)
  d$x2[77] <- NA
  d$y <- d$x1 - 0.5 * d$x3 + (d$g == "c") + rnorm(n)
  d
}

databaseFormula <- y ~ x1 + x2 + x3 + g

searchRows <- function(data, ...) {
  bestSubsets(databaseFormula, data, weights = w, nbest = 2, progress = FALSE, ...)
}

# The tables of the trial, made once on the server through `con`; returns, per table, its
# name as rowChunks() takes it, the rows it holds and the key its ranges use.
makeTrialTables <- function(con, d) {
  keyed <- cbind(id = seq_len(nrow(d)) * 3L, d)
  keyed <- keyed[-c(10:30, 100), ]                       # gaps in the key
  columns <- paste(DBI::dbQuoteIdentifier(con, names(d)),
                   ifelse(vapply(d, is.numeric, NA), "double precision", "text"),
                   collapse = ", ")
  DBI::dbExecute(con, paste("CREATE TABLE keyed (id integer PRIMARY KEY,", columns, ")"))
  DBI::dbAppendTable(con, "keyed", keyed)
  DBI::dbExecute(con, paste("CREATE TABLE loose (", columns, ")"))
  DBI::dbAppendTable(con, "loose", d)
  DBI::dbExecute(con, "DELETE FROM loose WHERE x3 > 1.2")  # holes in the blocks
  DBI::dbExecute(con, "CREATE VIEW seen AS SELECT * FROM keyed WHERE x1 > -1")
  DBI::dbExecute(con, "CREATE SCHEMA trial")
  DBI::dbExecute(con, paste("CREATE TABLE trial.\"in schema\" (id bigint PRIMARY KEY,",
                            columns, ")"))
  DBI::dbAppendTable(con, DBI::Id(schema = "trial", table = "in schema"), keyed)
  list(
    keyed = list(table = "keyed", rows = keyed, key = "id"),
    loose = list(table = "loose", rows = d[!(d$x3 > 1.2), ], key = "ctid"),
    view = list(table = "seen", rows = keyed[keyed$x1 > -1, ], key = NULL),
    viewByKey = list(table = "seen", rows = keyed[keyed$x1 > -1, ], key = "id", given = TRUE),
    schema = list(table = DBI::Id(schema = "trial", table = "in schema"), rows = keyed,
                  key = "id"))
}

postgresDrivers <- function() {
  drivers <- list()
  if (requireNamespace("RPostgres", quietly = TRUE)) drivers$RPostgres <- RPostgres::Postgres
  if (requireNamespace("RPostgreSQL", quietly = TRUE)) {
    drivers$RPostgreSQL <- RPostgreSQL::PostgreSQL
  }
  drivers
}

# A connect() for the trial server through a driver; its port and driver travel with it.
postgresConnect <- function(driver, port) {
  force(driver)
  force(port)
  function() DBI::dbConnect(driver(), host = "127.0.0.1", port = port, user = "postgres",
                            dbname = "postgres")
}

trialTables <- local({
  tables <- NULL
  function(server) {
    if (is.null(tables)) {
      con <- postgresConnect(RPostgres::Postgres, server$port)()
      on.exit(DBI::dbDisconnect(con))
      tables <<- makeTrialTables(con, databaseRows())
    }
    tables
  }
})

test_that("PostgreSQL tables are read by key ranges, as the search in memory reads them", {
  skip_on_cran()
  skip_if_not_installed("RPostgres")
  server <- postgresServer()
  skipWithoutServer(server)
  tables <- trialTables(server)
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  for (driverName in names(postgresDrivers())) {
    connect <- postgresConnect(postgresDrivers()[[driverName]], server$port)
    con <- connect()
    for (name in names(tables)) {
      case <- tables[[name]]
      label <- paste(driverName, name)
      if (!isTRUE(case$given)) {
        plan <- veskal:::tablePlan(con, case$table, NULL, names(case$rows))
        expect_identical(plan$key, case$key, label = label)
        expect_equal(plan$rows, nrow(case$rows), label = label)
      }
      chunks <- rowChunks(connect = connect, table = case$table, chunkRows = 40,
                          key = if (isTRUE(case$given)) case$key)
      got <- searchRows(chunks)
      expectSameSearch(got, searchRows(case$rows))
      expect_equal(got$chunks$rowsRead, nrow(case$rows), label = label)
      expect_gt(got$chunks$tasks, if (is.null(case$key)) 0 else 1)
    }
    DBI::dbDisconnect(con)
  }
})

test_that("PostgreSQL tables on three workers find what the search in memory finds", {
  skip_on_cran()
  skip_if_not_installed("RPostgres")
  skip_if_not_installed("parallelly")
  server <- postgresServer()
  skipWithoutServer(server)
  tables <- trialTables(server)
  old <- future::plan(future::multisession, workers = 3)
  on.exit(future::plan(old), add = TRUE)
  for (driverName in names(postgresDrivers())) {
    connect <- postgresConnect(postgresDrivers()[[driverName]], server$port)
    for (name in c("keyed", "loose")) {
      got <- searchRows(rowChunks(connect = connect, table = tables[[name]]$table,
                                  chunkRows = 30))
      expectSameSearch(got, searchRows(tables[[name]]$rows))
    }
  }
})

# Queries on the server: each read whole by one worker, or by ranges of a column of its rows
# (`key`), alone or several at once, with a final `;`; through either driver, sequentially
# and on three workers.
test_that("PostgreSQL queries are read whole or by ranges of a key, as the search in memory reads them", {
  skip_on_cran()
  skip_if_not_installed("RPostgres")
  server <- postgresServer()
  skipWithoutServer(server)
  keyed <- trialTables(server)$keyed$rows
  cases <- list(
    whole = list(query = "SELECT * FROM keyed WHERE x1 > -1", key = NULL,
                 rows = keyed[keyed$x1 > -1, ], tasks = 1),
    byKey = list(query = "SELECT * FROM keyed WHERE x1 > -1;\n", key = "id",
                 rows = keyed[keyed$x1 > -1, ], tasks = 2),
    several = list(query = c("SELECT * FROM keyed WHERE x1 < 0",
                             "SELECT id, x1, x2, x3, g, w, y FROM keyed WHERE NOT (x1 < 0)"),
                   key = "id", rows = keyed, tasks = 3))
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  for (workers in c(1L, 3L)) {
    if (workers > 1L) {
      skip_if_not_installed("parallelly")
      future::plan(future::multisession, workers = workers)
    }
    for (driverName in names(postgresDrivers())) {
      connect <- postgresConnect(postgresDrivers()[[driverName]], server$port)
      for (name in names(cases)) {
        case <- cases[[name]]
        label <- paste(driverName, name, workers)
        got <- searchRows(rowChunks(connect = connect, query = case$query, key = case$key,
                                    chunkRows = 40))
        expectSameSearch(got, searchRows(case$rows))
        expect_equal(got$chunks$rowsRead, nrow(case$rows), label = label)
        expect_gte(got$chunks$tasks, case$tasks, label = label)
      }
    }
  }
})

# RPostgreSQL keeps the whole result of a query in the client: its rows are fetched instead
# from a cursor of the server, a piece at a time, within the snapshot's transaction and
# without one.
test_that("RPostgreSQL fetches the rows of a query a piece at a time from the server", {
  skip_on_cran()
  skip_if_not_installed("RPostgres")
  skip_if_not_installed("RPostgreSQL")
  server <- postgresServer()
  skipWithoutServer(server)
  keyed <- trialTables(server)$keyed$rows
  con <- postgresConnect(RPostgreSQL::PostgreSQL, server$port)()
  on.exit(DBI::dbDisconnect(con), add = TRUE)
  openCursors <- function() {
    as.numeric(DBI::dbGetQuery(con, "SELECT COUNT(*) AS n FROM pg_cursors")$n)
  }
  for (transaction in c(FALSE, TRUE)) {
    if (transaction) DBI::dbExecute(con, "BEGIN TRANSACTION READ ONLY")
    sizes <- numeric(0)
    rows <- list()
    veskal:::fetchPieces(con, "SELECT * FROM keyed ORDER BY id", 50, function(piece, offset) {
      expect_equal(openCursors(), 1)
      expect_equal(offset, sum(sizes))
      sizes <<- c(sizes, nrow(piece))
      rows[[length(rows) + 1L]] <<- piece
    })
    expect_equal(sizes, c(rep(50, nrow(keyed) %/% 50), nrow(keyed) %% 50))
    expect_equal(do.call(rbind, rows)$id, keyed$id)
    expect_equal(openCursors(), 0)
    if (transaction) DBI::dbExecute(con, "COMMIT")
  }
})

# connect() that, on its `at`-th call, changes the table through a connection of its own
# (of changeConnect()): the rows read then come from a table that changes between chunks.
changingConnect <- function(connect, changeConnect = connect, at, change) {
  calls <- 0L
  function() {
    calls <<- calls + 1L
    if (calls == at) {
      other <- changeConnect()
      on.exit(DBI::dbDisconnect(other))
      change(other)
    }
    connect()
  }
}

test_that("a PostgreSQL table changed while it is read gives its rows before the change", {
  skip_on_cran()
  skip_if_not_installed("RPostgres")
  server <- postgresServer()
  skipWithoutServer(server)
  d <- databaseRows()
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  for (driverName in names(postgresDrivers())) {
    connect <- postgresConnect(postgresDrivers()[[driverName]], server$port)
    con <- connect()
    table <- paste("changing", driverName)
    DBI::dbWriteTable(con, table, cbind(id = seq_len(nrow(d)), d), overwrite = TRUE)
    DBI::dbExecute(con, paste("ALTER TABLE", DBI::dbQuoteIdentifier(con, table),
                              "ADD PRIMARY KEY (id)"))
    # Twenty rows appended and five deleted once some chunks are read.
    # (Made through RPostgres: RPostgreSQL has no placeholders to append rows with.)
    changing <- changingConnect(connect, postgresConnect(RPostgres::Postgres, server$port),
                                at = 6L, change = function(other) {
      name <- DBI::dbQuoteIdentifier(other, table)
      DBI::dbAppendTable(other, table, cbind(id = 1000L + 1:20, d[1:20, ]))
      DBI::dbExecute(other, paste("DELETE FROM", name, "WHERE id > 200 AND id <= 205"))
    })
    got <- searchRows(rowChunks(connect = changing, table = table, chunkRows = 30))
    expectSameSearch(got, searchRows(d))
    expect_equal(as.numeric(DBI::dbGetQuery(con, paste(
      "SELECT COUNT(*) AS n FROM", DBI::dbQuoteIdentifier(con, table)))$n), 255)
    DBI::dbDisconnect(con)
  }
})

test_that("a SQLite table changed while it is read stops with an error", {
  skip_if_not_installed("RSQLite")
  d <- databaseRows()
  db <- tempfile(fileext = ".sqlite")
  con <- DBI::dbConnect(RSQLite::SQLite(), db)
  on.exit(DBI::dbDisconnect(con), add = TRUE)
  DBI::dbWriteTable(con, "rows", d)
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  connect <- function() DBI::dbConnect(RSQLite::SQLite(), db)
  changes <- list(
    appended = function(other) DBI::dbAppendTable(other, "rows", d[1:20, ]),
    deleted = function(other) DBI::dbExecute(other, "DELETE FROM rows WHERE rowid > 230"))
  # The table, and a query of it read by ranges of a key.
  sources <- list(
    table = list(chunks = function(connect) {
      rowChunks(connect = connect, table = "rows", chunkRows = 50)
    }, error = "table \"rows\" changed while it was read: 2[0-9]{2} rows before"),
    query = list(chunks = function(connect) {
      rowChunks(connect = connect, query = "SELECT rowid AS k, * FROM rows", key = "k",
                chunkRows = 50)
    }, error = "result of `query` changed while it was read: 2[0-9]{2} rows before"))
  for (source in names(sources)) for (change in names(changes)) {
    changing <- changingConnect(connect, at = 3L, change = changes[[change]])
    expect_error(searchRows(sources[[source]]$chunks(changing)), sources[[source]]$error,
                 label = paste(source, change))
    DBI::dbExecute(con, "DELETE FROM rows")
    DBI::dbAppendTable(con, "rows", d)
  }
})

mariadbConnect <- function(port, dbname = "trial") {
  force(port)
  function() DBI::dbConnect(RMariaDB::MariaDB(), host = "127.0.0.1", port = port,
                            user = "root", dbname = dbname)
}

test_that("MariaDB tables are read by key ranges, as the search in memory reads them", {
  skip_on_cran()
  skip_if_not_installed("RMariaDB")
  server <- mariadbServer()
  skipWithoutServer(server)
  d <- databaseRows()
  connect <- mariadbConnect(server$port)
  con <- connect()
  on.exit(DBI::dbDisconnect(con), add = TRUE)
  keyed <- cbind(id = seq_len(nrow(d)) * 3L, d)[-c(10:30, 100), ]
  DBI::dbWriteTable(con, "keyed", keyed)
  DBI::dbExecute(con, "ALTER TABLE keyed ADD PRIMARY KEY (id)")
  DBI::dbWriteTable(con, "loose", d)
  DBI::dbExecute(con, "CREATE VIEW seen AS SELECT * FROM keyed WHERE x1 > -1")
  DBI::dbExecute(con, "CREATE DATABASE other")
  DBI::dbWriteTable(con, DBI::Id(schema = "other", table = "in schema"), keyed)
  DBI::dbExecute(con, "ALTER TABLE other.`in schema` ADD PRIMARY KEY (id)")
  seen <- keyed[keyed$x1 > -1, ]
  cases <- list(
    keyed = list(table = "keyed", rows = keyed, key = "id"),
    loose = list(table = "loose", rows = d, key = NULL),
    view = list(table = "seen", rows = seen, key = NULL),
    viewByKey = list(table = "seen", rows = seen, key = "id", given = TRUE),
    schema = list(table = DBI::Id(schema = "other", table = "in schema"), rows = keyed,
                  key = "id"))
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  for (name in names(cases)) {
    case <- cases[[name]]
    if (!isTRUE(case$given)) {
      plan <- veskal:::tablePlan(con, case$table, NULL, names(case$rows))
      expect_identical(plan$key, case$key, label = name)
    }
    got <- searchRows(rowChunks(connect = connect, table = case$table, chunkRows = 40,
                                key = if (isTRUE(case$given)) case$key))
    expectSameSearch(got, searchRows(case$rows))
    expect_equal(got$chunks$tasks, if (is.null(case$key)) 1 else ceiling(nrow(case$rows) / 40),
                 label = name)
  }
  # Three workers; then the table changed while it is read, which MariaDB's connections
  # cannot read in one snapshot: the row counts stop the search.
  skip_if_not_installed("parallelly")
  future::plan(future::multisession, workers = 3)
  expectSameSearch(searchRows(rowChunks(connect = connect, table = "keyed", chunkRows = 30)),
                   searchRows(keyed))
  future::plan(future::sequential)
  changing <- changingConnect(connect, at = 3L, change = function(other) {
    DBI::dbAppendTable(other, "keyed", cbind(id = 1000L + 1:20, d[1:20, ]))
  })
  expect_error(searchRows(rowChunks(connect = changing, table = "keyed", chunkRows = 30)),
               "table \"keyed\" changed while it was read: 218 rows before, 238 after")
})

test_that("a connection given as `connect` is read in this process and left open", {
  skip_if_not_installed("RSQLite")
  d <- databaseRows()
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(con), add = TRUE)
  DBI::dbWriteTable(con, "rows", d)
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  got <- searchRows(rowChunks(connect = con, table = "rows", chunkRows = 50))
  expectSameSearch(got, searchRows(d))
  expect_gt(got$chunks$tasks, 1)
  expect_true(DBI::dbIsValid(con))
  skip_on_cran()
  skip_if_not_installed("parallelly")
  future::plan(future::multisession, workers = 2)
  expect_error(searchRows(rowChunks(connect = con, table = "rows", chunkRows = 50)),
               "opened in another process")
  expect_true(DBI::dbIsValid(con))
})

test_that("a key that cannot cut a table into ranges is refused, naming it", {
  skip_if_not_installed("RSQLite")
  d <- databaseRows()
  db <- tempfile(fileext = ".sqlite")
  con <- DBI::dbConnect(RSQLite::SQLite(), db)
  on.exit(DBI::dbDisconnect(con), add = TRUE)
  DBI::dbWriteTable(con, "rows", cbind(d, holes = ifelse(d$x1 > 0, 1, NA),
                                       batch = rep(1:8, length.out = nrow(d))))
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  connect <- function() DBI::dbConnect(RSQLite::SQLite(), db)
  cases <- list(
    list(key = "nowhere", error = "`key` must be a column of the table; \"nowhere\""),
    list(key = "holes", error = "key column \"holes\" has missing values \\(1[0-9]{2} rows\\)"),
    list(key = "g", error = "key column \"g\" is not numeric"))
  for (case in cases) {
    expect_error(searchRows(rowChunks(connect = connect, table = "rows", key = case$key)),
                 case$error)
  }
  # A key of repeated values cuts the table all the same.
  got <- searchRows(rowChunks(connect = connect, table = "rows", chunkRows = 60,
                              key = "batch"))
  expectSameSearch(got, searchRows(d))
  expect_equal(got$chunks$tasks, 4)
  expect_error(rowChunks(list(d), key = "x1"), "`key` is used only with `connect`")
  expect_error(rowChunks(connect = connect, query = "SELECT * FROM rows", key = 1),
               "`key` must be one column name of `table` or of the rows of `query`")
  expect_error(searchRows(rowChunks(connect = connect, query = "SELECT * FROM rows",
                                    key = "nowhere")),
               "`key` must be a column of the table; \"nowhere\"")
  expect_error(rowChunks(connect = connect, table = c("a", "b")), "`table` must be one")
})

test_that("key ranges cover every key once, about chunkRows rows each", {
  # Keys of a table: dense, with gaps, of fractions, all equal, fewer than a range.
  cases <- list(dense = 1:1000, gaps = c(1:300, 5001:5700), fractions = seq(0, 1, length = 999),
                equal = rep(7L, 500), few = c(3L, 9L, 27L), negative = -500:499)
  size <- 100
  for (name in names(cases)) {
    keys <- cases[[name]]
    plan <- list(rows = length(keys), key = "k", low = min(keys), high = max(keys),
                 whole = is.integer(keys))
    ranges <- veskal:::keyRanges(plan, size)
    inRange <- vapply(ranges, function(r) {
      sum((is.null(r$from) | keys >= if (is.null(r$from)) 0 else r$from) &
            (is.null(r$to) | keys < if (is.null(r$to)) 0 else r$to))
    }, 0)
    expect_equal(sum(inRange), length(keys), label = name)
    expect_null(ranges[[1L]]$from)
    expect_null(ranges[[length(ranges)]]$to)
    if (name %in% c("dense", "fractions", "negative")) {
      expect_lte(length(ranges), ceiling(length(keys) / size) + 1)
      expect_lte(max(inRange), size + 1, label = name)
    }
  }
})
