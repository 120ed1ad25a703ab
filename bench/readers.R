# Growth of the readers of rowChunks(): the seconds of bestSubsets(y ~ ., rowChunks(...)) on
# rows of 30 predictors and a response (31 columns), at each row count of
# VESKAL_READERS_ROWS, from a CSV file read in pieces (one file, cut into byte ranges), a
# SQLite table, and a table of a throwaway PostgreSQL cluster (initdb and pg_ctl in a
# temporary folder, on a free loopback port, through RPostgres and RPostgreSQL, the table and
# a query of it) when the server programs and drivers are there; each on a cluster of every
# worker count of VESKAL_READERS_WORKERS of local worker processes, set anew for every run.
# Prints per reader and worker count the seconds at every row count, the ratio of the
# largest to the smallest count over the ratio of the counts (1 for a reader whose cost is
# linear in the rows; pieces by OFFSET would grow with the square of the rows), and the
# largest peak memory (VmHWM) of a worker. Every result must equal the search in memory on
# the same rows (RSS to 1e-9; beyond VESKAL_READERS_MEMORY_ROWS rows, the search on those
# rows as data frames in this process) or the script exits with status 1.
#
# Settings (environment variables):
#   VESKAL_READERS_ROWS        row counts, comma-separated (default 200000,2000000)
#   VESKAL_READERS_WORKERS     worker counts, comma-separated (default 1,4)
#   VESKAL_READERS_CHUNK_ROWS  rows per piece (default 100000)
#   VESKAL_READERS_ONLY        a regular expression: only the readers whose name matches
#                              (PostgreSQL is started only when one of its readers matches)
#   VESKAL_READERS_BATCH_ROWS  rows drawn and written at a time (default 1000000)
#   VESKAL_READERS_MEMORY_ROWS the most rows searched in memory for the reference (3000000)
#   VESKAL_READERS_LIB         the library holding veskal (default build/rlib)
#
# Usage (from the repository root, after installing veskal into build/rlib):
#   Rscript bench/readers.R

.libPaths(c(Sys.getenv("VESKAL_READERS_LIB", "build/rlib"), .libPaths()))
suppressPackageStartupMessages(library(veskal))
source("tests/testthat/helper-servers.R")

numbers <- function(name, default) {
  as.numeric(strsplit(Sys.getenv(name, default), ",", fixed = TRUE)[[1L]])
}
rowCounts <- sort(numbers("VESKAL_READERS_ROWS", "200000,2000000"))
workerCounts <- numbers("VESKAL_READERS_WORKERS", "1,4")
chunkRows <- numbers("VESKAL_READERS_CHUNK_ROWS", "100000")
only <- Sys.getenv("VESKAL_READERS_ONLY", ".")
predictors <- 30L
writeBatch <- 250000
dir <- tempfile("readers")
dir.create(dir)

# The rows in batches of at most batchRows, each drawn from its own seed, so that no step
# holds more than a batch besides the batches.
makeBatches <- function(n) {
  firsts <- seq(1, n, by = batchRows)
  lapply(seq_along(firsts), function(b) {
    set.seed(b)
    m <- min(batchRows, n - firsts[b] + 1)
    X <- matrix(rnorm(m * predictors), m, predictors,
                dimnames = list(NULL, paste0("x", seq_len(predictors))))
    d <- as.data.frame(X)
    d$y <- d$x1 - d$x2 + 0.5 * d$x3 + 0.25 * d$x10 + rnorm(m)
    d
  })
}
batchRows <- numbers("VESKAL_READERS_BATCH_ROWS", "1000000")

# The search the readers must match: in memory on all rows up to memoryRows; beyond, where
# the search in memory would hold several copies of the rows, on the batches in this process
# as rowChunks() of data frames (which the tests hold to the search in memory).
reference <- function(batches, n) {
  future::plan(future::sequential)
  if (n <= memoryRows) return(bestSubsets(f, do.call(rbind, batches), progress = FALSE))
  bestSubsets(f, rowChunks(batches), progress = FALSE)
}
memoryRows <- numbers("VESKAL_READERS_MEMORY_ROWS", "3000000")

# The readers of the rows, written batch by batch as a CSV file, a SQLite table and, with
# the server, a PostgreSQL table: each a function of no arguments returning a rowChunks().
readers <- function(batches, tag) {
  csv <- file.path(dir, paste0(tag, ".csv"))
  db <- file.path(dir, paste0(tag, ".sqlite"))
  lite <- DBI::dbConnect(RSQLite::SQLite(), db)
  pg <- if (!is.null(server$port)) {
    DBI::dbConnect(RPostgres::Postgres(), host = "127.0.0.1", port = server$port,
                   user = "postgres", dbname = "postgres")
  }
  offset <- 0
  for (b in seq_along(batches)) {
    d <- batches[[b]]
    if (grepl(only, "csv")) data.table::fwrite(d, csv, append = b > 1L)
    if (grepl(only, "sqlite")) DBI::dbWriteTable(lite, "rows", d, append = b > 1L)
    # In pieces: the driver's copy of a large frame takes many times its size.
    if (!is.null(pg)) for (first in seq(1, nrow(d), by = writeBatch)) {
      rows <- first:min(nrow(d), first + writeBatch - 1)
      piece <- cbind(id = offset + rows, d[rows, , drop = FALSE])
      if (b == 1L && first == 1) DBI::dbWriteTable(pg, tag, piece, overwrite = TRUE)
      else DBI::dbAppendTable(pg, tag, piece)
    }
    offset <- offset + nrow(d)
  }
  DBI::dbDisconnect(lite)
  if (!is.null(pg)) {
    DBI::dbExecute(pg, paste("ALTER TABLE", DBI::dbQuoteIdentifier(pg, tag),
                             "ADD PRIMARY KEY (id)"))
    DBI::dbExecute(pg, paste("VACUUM ANALYZE", DBI::dbQuoteIdentifier(pg, tag)))
    DBI::dbDisconnect(pg)
  }
  sourcesOf(csv, db, tag, server$port)
}

# The functions that make the readers' rowChunks(), defined here, apart from the rows: the
# workers get connect() with the environment it was made in.
sourcesOf <- function(csv, db, tag, port) {
  # Values, not promises of the caller's frame, which holds the rows.
  force(csv)
  force(db)
  force(tag)
  force(port)
  out <- list(
    csv = function() rowChunks(csv, chunkRows = chunkRows),
    sqlite = function() rowChunks(connect = function() DBI::dbConnect(RSQLite::SQLite(), db),
                                  table = "rows", chunkRows = chunkRows))
  # The PostgreSQL drivers that are installed, each by the function that makes its driver;
  # each reads the table, and a query of it whole on one worker.
  drivers <- if (!is.null(port)) list(
    RPostgres = if (requireNamespace("RPostgres", quietly = TRUE)) RPostgres::Postgres,
    RPostgreSQL = if (requireNamespace("RPostgreSQL", quietly = TRUE)) RPostgreSQL::PostgreSQL)
  for (name in names(Filter(Negate(is.null), drivers))) {
    connect <- local({
      make <- drivers[[name]]
      function() DBI::dbConnect(make(), host = "127.0.0.1", port = port, user = "postgres",
                                dbname = "postgres")
    })
    out[[paste0("postgres.", name)]] <- local({
      connect <- connect
      function() rowChunks(connect = connect, table = tag, chunkRows = chunkRows)
    })
    out[[paste0("postgres.", name, ".query")]] <- local({
      connect <- connect
      query <- paste("SELECT * FROM", tag)
      function() rowChunks(connect = connect, query = query, chunkRows = chunkRows)
    })
  }
  out[grepl(only, names(out))]
}

# The largest peak resident memory of the plan's workers, in MB: one future per worker, each
# holding its worker long enough for the others to go to the other workers.
workerPeakMb <- function(workers) {
  fs <- lapply(seq_len(workers), function(i) future::future({
    Sys.sleep(1)
    status <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", grep("^VmHWM:", status, value = TRUE))) / 1024
  }, seed = TRUE))
  max(vapply(fs, future::value, 0))
}

postgresReaders <- paste0("postgres.", rep(c("RPostgres", "RPostgreSQL"), each = 2),
                          c("", ".query"))
server <- if (any(grepl(only, postgresReaders))) startPostgres() else noServer("not asked for")
if (is.null(server$port)) cat("PostgreSQL left out:", attr(server, "reason"), "\n")

failed <- FALSE
results <- data.frame()
f <- stats::reformulate(paste0("x", seq_len(predictors)), "y")
for (n in rowCounts) {
  batches <- makeBatches(n)
  want <- reference(batches, n)
  sources <- readers(batches, paste0("rows", format(n, scientific = FALSE)))
  rm(batches)
  gc(verbose = FALSE)
  for (reader in names(sources)) for (workers in workerCounts) {
    # A cluster of local worker processes, one worker too (multisession would run one
    # worker's work in this process), loading veskal from this library.
    future::plan(future::cluster, workers = workers, rscript_libs = .libPaths())
    started <- proc.time()[["elapsed"]]
    got <- bestSubsets(f, sources[[reader]](), progress = FALSE)
    seconds <- proc.time()[["elapsed"]] - started
    peak <- workerPeakMb(workers)
    future::plan(future::sequential)
    same <- isTRUE(all.equal(got$models$rss, want$models$rss, tolerance = 1e-9)) &&
      identical(got$nobs, want$nobs)
    cat(sprintf("%-26s %2d workers %12s rows %8.2f s %7.0f MB per worker%s\n", reader, workers,
                format(n, big.mark = ",", scientific = FALSE), seconds, peak,
                if (same) "" else "  DIFFERS from the search in memory"))
    if (!same) failed <- TRUE
    results <- rbind(results, data.frame(reader = reader, workers = workers, rows = n,
                                         seconds = seconds, peak = peak))
  }
  rm(want, got)
  gc(verbose = FALSE)
}
if (!is.null(server$stop)) server$stop()
unlink(dir, recursive = TRUE)

small <- min(rowCounts)
large <- max(rowCounts)
cat("\nseconds per reader and worker count; growth = (seconds at", format(large, big.mark = ",",
    scientific = FALSE), "/ seconds at", format(small, big.mark = ",", scientific = FALSE),
    ") /", large / small, "\n")
header <- c("reader", "workers", paste(format(rowCounts, big.mark = ",", scientific = FALSE),
                                      "rows"), "growth", "MB/worker")
cat(formatC(header[1L], width = -26), paste(formatC(header[-1L], width = 14), collapse = ""),
    "\n")
runs <- unique(results[c("reader", "workers")])
for (r in seq_len(nrow(runs))) {
  mine <- results[results$reader == runs$reader[r] & results$workers == runs$workers[r], ]
  s <- mine$seconds[match(rowCounts, mine$rows)]
  growth <- (s[length(s)] / s[1L]) / (large / small)
  cat(formatC(runs$reader[r], width = -26),
      paste(formatC(c(runs$workers[r], sprintf("%.2f s", s), sprintf("%.2f", growth),
                      sprintf("%.0f", max(mine$peak))), width = 14), collapse = ""), "\n")
}
if (failed) quit(status = 1L)
