# Growth of the readers of rowChunks(): the seconds of bestSubsets(y ~ ., rowChunks(...)) on
# n and 10 n rows of 10 predictors, sequentially, from a CSV file read in pieces, a SQLite
# table, and a table of a throwaway PostgreSQL cluster (initdb and pg_ctl in a temporary
# folder, on a free loopback port, through RPostgres and RPostgreSQL) when the server
# programs and drivers are there. Prints per reader the seconds at both sizes and their ratio:
# a reader whose cost is linear in the rows shows about 10 (pieces by OFFSET grow with the
# square of the rows). Every result must equal the search in memory on the same rows (RSS to
# 1e-9) or the script exits with status 1.
#
# Settings (environment variables):
#   VESKAL_READERS_ROWS        the smaller row count n (default 200,000)
#   VESKAL_READERS_CHUNK_ROWS  rows per piece (default 50,000)
#
# Usage (from the repository root, after installing veskal into build/rlib):
#   Rscript bench/readers.R

.libPaths(c("build/rlib", .libPaths()))
suppressPackageStartupMessages(library(veskal))
future::plan(future::sequential)
source("tests/testthat/helper-servers.R")

rows <- as.numeric(Sys.getenv("VESKAL_READERS_ROWS", "200000"))
chunkRows <- as.numeric(Sys.getenv("VESKAL_READERS_CHUNK_ROWS", "50000"))
dir <- tempfile("readers")
dir.create(dir)

makeRows <- function(n) {
  set.seed(1)
  X <- matrix(rnorm(n * 10), n, 10, dimnames = list(NULL, paste0("x", 1:10)))
  d <- as.data.frame(X)
  d$y <- drop(X %*% c(1, -1, 0.5, rep(0, 7))) + rnorm(n)
  d
}

# The readers of a data set: each a function of no arguments returning a rowChunks().
readers <- function(d, tag) {
  csv <- file.path(dir, paste0(tag, ".csv"))
  data.table::fwrite(d, csv)
  db <- file.path(dir, paste0(tag, ".sqlite"))
  con <- DBI::dbConnect(RSQLite::SQLite(), db)
  DBI::dbWriteTable(con, "rows", d)
  DBI::dbDisconnect(con)
  out <- list(
    csv = function() rowChunks(csv, chunkRows = chunkRows),
    sqlite = function() rowChunks(connect = function() DBI::dbConnect(RSQLite::SQLite(), db),
                                  table = "rows", chunkRows = chunkRows))
  if (!is.null(server$port)) {
    con <- DBI::dbConnect(RPostgres::Postgres(), host = "127.0.0.1", port = server$port,
                          user = "postgres", dbname = "postgres")
    DBI::dbWriteTable(con, tag, cbind(id = seq_len(nrow(d)), d), overwrite = TRUE)
    DBI::dbExecute(con, paste("ALTER TABLE", DBI::dbQuoteIdentifier(con, tag),
                              "ADD PRIMARY KEY (id)"))
    DBI::dbDisconnect(con)
    port <- server$port
    # The PostgreSQL drivers that are installed, each by the function that makes its driver.
    drivers <- list(
      RPostgres = if (requireNamespace("RPostgres", quietly = TRUE)) RPostgres::Postgres,
      RPostgreSQL = if (requireNamespace("RPostgreSQL", quietly = TRUE)) RPostgreSQL::PostgreSQL)
    for (name in names(Filter(Negate(is.null), drivers))) {
      out[[paste0("postgres.", name)]] <- local({
        make <- drivers[[name]]
        function() rowChunks(connect = function() DBI::dbConnect(
          make(), host = "127.0.0.1", port = port, user = "postgres", dbname = "postgres"),
          table = tag, chunkRows = chunkRows)
      })
    }
  }
  out
}

server <- startPostgres()
if (is.null(server$port)) cat("PostgreSQL left out:", attr(server, "reason"), "\n")

failed <- FALSE
seconds <- list()
for (scale in c(1, 10)) {
  n <- rows * scale
  d <- makeRows(n)
  want <- bestSubsets(y ~ ., d, progress = FALSE)
  f <- y ~ x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8 + x9 + x10
  for (reader in names(sources <- readers(d, paste0("rows", scale)))) {
    chunks <- sources[[reader]]()
    started <- proc.time()[["elapsed"]]
    got <- bestSubsets(f, chunks, progress = FALSE)
    seconds[[reader]][as.character(scale)] <- proc.time()[["elapsed"]] - started
    cat(sprintf("%-22s %12s rows %8.2fs\n", reader, format(n, big.mark = ",",
                                                         scientific = FALSE),
                seconds[[reader]][as.character(scale)]))
    if (!isTRUE(all.equal(got$models$rss, want$models$rss, tolerance = 1e-9))) {
      cat(reader, "on", n, "rows differs from the search in memory\n")
      failed <- TRUE
    }
  }
  rm(d)
}
if (!is.null(server$stop)) server$stop()
unlink(dir, recursive = TRUE)

cat(sprintf("%-22s %12s %12s %8s\n", "reader",
            paste0(format(rows, big.mark = ",", scientific = FALSE), " rows"),
            paste0(format(10 * rows, big.mark = ",", scientific = FALSE), " rows"), "ratio"))
for (reader in names(seconds)) {
  s <- seconds[[reader]]
  cat(sprintf("%-22s %11.2fs %11.2fs %8.1f\n", reader, s[["1"]], s[["10"]], s[["10"]] / s[["1"]]))
}
if (failed) quit(status = 1L)
