# Rows read in chunks: bestSubsets(formula, data = rowChunks(...)) on rows in CSV files and in
# a SQLite table, sequentially and on 1, 2 and 4 multisession workers, beside bestSubsets()
# on the same rows in memory (when they are at most VESKAL_CHUNKS_IN_MEMORY_MAX rows). Every
# run is a fresh Rscript, so that no run inherits the heap of another. Prints per run the
# seconds, the peak resident memory of the main process (VmHWM, Linux; it counts the pages
# of a CSV file that fread() maps), its growth during the call, R's peak heap during the call
# (gc()'s "max used", garbage not yet collected included), and the time over the search in
# memory and over one worker. Every result must equal the search in memory (RSS to 1e-9, the
# same models) or the script exits with status 1.
#
# With VESKAL_CHUNKS_REFERENCE (a git revision of this repository, or a library holding an
# earlier build of veskal), it first compares the memory of the main process of this build
# with that build on 3,000,000 rows: 10 predictors in a SQLite table and 30 in CSV files,
# sequentially and on 2 workers, in the same run, and prints the ratios.
#
# Settings (environment variables):
#   VESKAL_CHUNKS_ROWS        rows (default 10,000,000) of 30 predictors and the response
#   VESKAL_CHUNKS_FILES       CSV files the rows are written to (default 10)
#   VESKAL_CHUNKS_CHUNK_ROWS  rows per chunk of the table and of the files (default 250,000)
#   VESKAL_CHUNKS_WORKERS     multisession worker counts (default 1,2,4)
#   VESKAL_CHUNKS_IN_MEMORY_MAX  the largest row count also searched in memory (3,000,000;
#                             the search in memory of n rows of 31 columns needs about
#                             n * 31 * 8 * 5 bytes)
#   VESKAL_CHUNKS_REFERENCE   a git revision or a library path to compare memory with
#   VESKAL_CHUNKS_MEMORY_ROWS rows of the memory comparison (default 3,000,000)
#   VESKAL_CHUNKS_DIR         where the data are written (default a temporary directory,
#                             removed at the end)
#   VESKAL_CHUNKS_GENERATORS  processes writing the data (default 4)
#
# Usage (from anywhere): Rscript bench/chunks.R

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})

# --- One run, in a child process: Rscript bench/chunks.R --run JOB.rds RESULT.rds --------

resident_mb <- function(field) {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep(paste0("^", field, ":"), status, value = TRUE))) / 1024
}

run_one <- function(job_file, result_file) {
  job <- readRDS(job_file)
  .libPaths(c(job$lib, .libPaths()))
  suppressPackageStartupMessages(library(veskal))
  if (job$workers == 0L) {
    future::plan(future::sequential)
  } else {
    # One worker as I(1): a plain 1 would make future run the work in this process.
    future::plan(future::multisession,
                 workers = if (job$workers == 1L) I(1L) else job$workers)
    # Start the workers before timing: the first future of a plan launches them.
    invisible(future::value(future::future(NULL)))
  }
  search <- switch(job$source,
    csv = function() bestSubsets(y ~ ., rowChunks(job$csv, chunkRows = job$chunk_rows),
                                 progress = FALSE, threads = 1),
    sqlite = function() {
      db <- job$db
      connect <- function() DBI::dbConnect(RSQLite::SQLite(), db)
      bestSubsets(y ~ ., rowChunks(connect = connect, table = "rows",
                                   chunkRows = job$chunk_rows),
                  progress = FALSE, threads = 1)
    },
    memory = function() {
      data <- data.table::rbindlist(lapply(job$csv, data.table::fread))
      data.table::setDF(data)
      bestSubsets(y ~ ., data, progress = FALSE, threads = 1)
    })
  invisible(gc(reset = TRUE))
  heap_before <- sum(gc()[, 2L])
  before <- resident_mb("VmRSS")
  # Writing 5 resets the peak resident size (VmHWM) to the current one.
  writeLines("5", "/proc/self/clear_refs")
  seconds <- system.time(fit <- search())[["elapsed"]]
  peak <- resident_mb("VmHWM")
  saveRDS(list(seconds = seconds, peak_mb = peak, growth_mb = peak - before,
               heap_mb = sum(gc()[, 6L]) - heap_before, rss = fit$models$rss,
               inclusion = fit$inclusion), result_file)
  future::plan(future::sequential)
}

run_args <- commandArgs(TRUE)
if (length(run_args) == 3L && run_args[1L] == "--run") {
  run_one(run_args[2L], run_args[3L])
  quit(save = "no")
}

# --- The benchmark --------------------------------------------------------------------------

source(file.path(if (!is.na(script_path)) dirname(script_path) else "bench", "setup.R"))
for (package in c("future", "data.table", "DBI", "RSQLite")) {
  if (!requireNamespace(package, quietly = TRUE)) stop("bench/chunks.R needs ", package)
}

setting <- function(name, default) {
  value <- Sys.getenv(name, "")
  if (value == "") default else value
}
n <- as.numeric(setting("VESKAL_CHUNKS_ROWS", "1e7"))
files <- as.integer(setting("VESKAL_CHUNKS_FILES", "10"))
chunk_rows <- as.integer(as.numeric(setting("VESKAL_CHUNKS_CHUNK_ROWS", "250000")))
workers <- as.integer(strsplit(setting("VESKAL_CHUNKS_WORKERS", "1,2,4"), ",")[[1L]])
in_memory_max <- as.numeric(setting("VESKAL_CHUNKS_IN_MEMORY_MAX", "3e6"))
reference <- setting("VESKAL_CHUNKS_REFERENCE", "")
memory_rows <- as.numeric(setting("VESKAL_CHUNKS_MEMORY_ROWS", "3e6"))
generators <- as.integer(setting("VESKAL_CHUNKS_GENERATORS", "4"))
dir <- setting("VESKAL_CHUNKS_DIR", "")
remove_dir <- dir == ""
if (remove_dir) dir <- tempfile("veskal-chunks")
dir.create(dir, showWarnings = FALSE, recursive = TRUE)
this_lib <- dirname(find.package("veskal"))

# The rows of piece `k`: AR(1) predictors (rho 0.5), a third of them informative.
make_rows <- function(k, rows, p) {
  set.seed(1000L + k)
  x <- matrix(rnorm(rows * p), rows, p)
  for (j in seq_len(p)[-1L]) x[, j] <- 0.5 * x[, j - 1L] + sqrt(0.75) * x[, j]
  colnames(x) <- sprintf("x%02d", seq_len(p))
  informative <- seq(1L, p, by = 3L)
  beta <- numeric(p)
  beta[informative] <- rep(c(1, -0.7, 0.5, -0.35, 0.25), length.out = length(informative))
  data.frame(y = drop(x %*% beta) + rnorm(rows, sd = 3), x)
}

# `rows` rows of p predictors in `pieces` pieces written by several processes at once: each
# piece into its own CSV file (when `csv`) and its own SQLite file, whose rows are then
# copied into one table by SQLite itself. Returns the CSV paths and the database.
write_data <- function(name, rows, p, pieces, csv = TRUE, sqlite = TRUE) {
  per_piece <- diff(round(seq(0, rows, length.out = pieces + 1L)))
  paths <- file.path(dir, sprintf("%s-%02d.csv", name, seq_len(pieces)))
  piece_dbs <- file.path(dir, sprintf("%s-%02d.sqlite", name, seq_len(pieces)))
  written <- parallel::mclapply(seq_len(pieces), function(k) {
    data <- make_rows(k, per_piece[k], p)
    if (csv) data.table::fwrite(data, paths[k], nThread = 1L)
    if (!sqlite) return(TRUE)
    unlink(piece_dbs[k])
    con <- DBI::dbConnect(RSQLite::SQLite(), piece_dbs[k])
    DBI::dbWriteTable(con, "rows", data)
    DBI::dbDisconnect(con)
    TRUE
  }, mc.cores = generators)
  if (!all(vapply(written, isTRUE, NA))) stop("writing the data failed")
  if (!sqlite) return(list(csv = paths, db = NULL))
  db <- file.path(dir, paste0(name, ".sqlite"))
  unlink(db)
  con <- DBI::dbConnect(RSQLite::SQLite(), db)
  for (k in seq_len(pieces)) {
    DBI::dbExecute(con, "ATTACH DATABASE ? AS piece", params = list(piece_dbs[k]))
    DBI::dbExecute(con, if (k == 1L) "CREATE TABLE rows AS SELECT * FROM piece.rows" else
      "INSERT INTO rows SELECT * FROM piece.rows")
    DBI::dbExecute(con, "DETACH DATABASE piece")
  }
  DBI::dbDisconnect(con)
  unlink(piece_dbs)
  list(csv = if (csv) paths, db = db)
}

# One run in a fresh Rscript; its measurements and result.
run_child <- function(lib, source, workers, data) {
  job <- tempfile(fileext = ".rds")
  result <- tempfile(fileext = ".rds")
  on.exit(unlink(c(job, result)))
  saveRDS(list(lib = lib, source = source, workers = workers, csv = data$csv, db = data$db,
               chunk_rows = chunk_rows), job)
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script_path), "--run", shQuote(job), shQuote(result)))
  if (status != 0L || !file.exists(result)) stop("the run ", source, " on ", workers,
                                                 " workers failed")
  readRDS(result)
}

plan_name <- function(w) if (w == 0L) "sequential" else paste("multisession", w)

same_search <- function(a, b) {
  isTRUE(all.equal(a$rss, b$rss, tolerance = 1e-9)) && identical(a$inclusion, b$inclusion)
}

disagree <- character(0)

# --- Memory of the main process against an earlier build -------------------------------------

reference_library <- function(reference) {
  if (dir.exists(file.path(reference, "veskal"))) return(normalizePath(reference))
  lib <- file.path(root, "build", paste0("rlib-reference-", gsub("[^A-Za-z0-9._-]", "_",
                                                                    reference)))
  if (dir.exists(file.path(lib, "veskal"))) return(lib)
  source_dir <- tempfile("veskal-reference")
  dir.create(source_dir)
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  status <- system(paste("git -C", shQuote(root), "archive", shQuote(reference), "| tar -x -C",
                         shQuote(source_dir)))
  if (status != 0L) stop("cannot check out ", reference)
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--no-multiarch", "-l", shQuote(lib),
                      shQuote(source_dir)), stdout = FALSE, env = "MAKEFLAGS=-j4")
  unlink(source_dir, recursive = TRUE)
  if (status != 0L) stop("cannot build ", reference)
  lib
}

if (reference != "") {
  reference_lib <- reference_library(reference)
  cat(sprintf("memory against %s (%s), %s rows\n", reference, reference_lib,
              format(memory_rows, big.mark = ",", scientific = FALSE)))
  memory_sets <- list(
    "SQLite, 10 predictors" = list(source = "sqlite",
                                   data = write_data("memory10", memory_rows, 10L, 4L, FALSE)),
    "CSV, 30 predictors" = list(source = "csv",
                                data = write_data("memory30", memory_rows, 30L, 4L, sqlite = FALSE)))
  rows <- list()
  for (set in names(memory_sets)) for (w in c(0L, 2L)) {
    runs <- lapply(c(reference = reference_lib, this = this_lib), run_child,
                   memory_sets[[set]]$source, w, memory_sets[[set]]$data)
    if (!same_search(runs$this, runs$reference)) disagree <- c(disagree, paste(set, w))
    rows[[length(rows) + 1L]] <- data.frame(
      data = set, plan = plan_name(w),
      ref_s = round(runs$reference$seconds, 1), this_s = round(runs$this$seconds, 1),
      ref_peak_rss_mb = round(runs$reference$peak_mb),
      this_peak_rss_mb = round(runs$this$peak_mb),
      ref_heap_mb = round(runs$reference$heap_mb), this_heap_mb = round(runs$this$heap_mb),
      rss_ratio = round(runs$this$peak_mb / runs$reference$peak_mb, 2),
      heap_ratio = round(runs$this$heap_mb / runs$reference$heap_mb, 2))
  }
  cat(sprintf("\nmain process, chunks of %s rows; ref = %s, this = this build\n",
              format(chunk_rows, big.mark = ","), reference))
  print(do.call(rbind, rows), row.names = FALSE)
  unlink(unlist(lapply(memory_sets, function(s) unlist(s$data))))
}

# --- Time and memory at full size --------------------------------------------------------------

cat(sprintf("writing %s rows x 30 predictors into %d CSV files and a SQLite table in %s\n",
            format(n, big.mark = ",", scientific = FALSE), files, dir))
written <- system.time(data <- write_data("rows", n, 30L, files))[["elapsed"]]
cat(sprintf("written in %.0f s: CSV %.2f GB, SQLite %.2f GB\n", written,
            sum(file.size(data$csv)) / 1e9, file.size(data$db) / 1e9))

runs <- list()
if (n <= in_memory_max) {
  runs[[1L]] <- list(source = "in memory (CSV read)", plan = "-",
                     result = run_child(this_lib, "memory", 0L, data))
}
for (w in c(0L, workers)) for (source in c("csv", "sqlite")) {
  result <- run_child(this_lib, source, w, data)
  runs[[length(runs) + 1L]] <- list(source = source, plan = plan_name(w), result = result)
  cat(sprintf("%-7s %-15s %7.1f s\n", source, plan_name(w), result$seconds))
}

# Every chunked search must equal the search in memory (or, without it, the first chunked
# one).
oracle <- runs[[1L]]$result
oracle_name <- if (n <= in_memory_max) "the search in memory" else "the first chunked search"
for (run in runs) {
  if (!same_search(run$result, oracle)) disagree <- c(disagree, paste(run$source, run$plan))
}

one_worker <- function(source) {
  at <- vapply(runs, function(r) r$source == source && r$plan == "multisession 1", NA)
  if (any(at)) runs[[which(at)[1L]]]$result$seconds else NA_real_
}
in_memory <- if (n <= in_memory_max) runs[[1L]]$result$seconds else NA_real_
table <- do.call(rbind, lapply(runs, function(run) {
  data.frame(source = run$source, plan = run$plan,
             seconds = round(run$result$seconds, 1),
             peak_rss_mb = round(run$result$peak_mb),
             rss_growth_mb = round(run$result$growth_mb),
             peak_heap_mb = round(run$result$heap_mb),
             over_in_memory = round(run$result$seconds / in_memory, 2),
             speedup_over_1_worker = round(one_worker(run$source) / run$result$seconds, 2))
}))
cat(sprintf("\n%s rows x 30 predictors, %d files, chunks of %s rows; data %.2f GB as doubles\n",
            format(n, big.mark = ",", scientific = FALSE), files,
            format(chunk_rows, big.mark = ","), n * 31 * 8 / 1e9))
print(table, row.names = FALSE)
if (remove_dir) unlink(dir, recursive = TRUE)
if (length(disagree) > 0L) {
  cat("\nresults that differ from", oracle_name, "(or from the reference build):",
      paste(disagree, collapse = ", "), "\n")
  quit(status = 1L)
}
cat("\nevery chunked search equals ", oracle_name, "\n", sep = "")
