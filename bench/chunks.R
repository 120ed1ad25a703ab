# Rows read in chunks: bestSubsets(formula, data = rowChunks(...)) on rows in CSV files and in
# a SQLite table, on 1, 2 and 4 multisession workers and sequentially, beside bestSubsets()
# on the same rows in memory (when they are at most VESKAL_CHUNKS_IN_MEMORY_MAX rows). Prints
# per run the seconds, the peak resident memory of the main process over its size before the
# run (VmHWM, reset before each run; Linux), the peak R heap of the call, and the time over
# the search in memory and over one worker, all measured in this run; every result must equal
# the search in memory (RSS to 1e-9, the same models) or the script exits with status 1.
#
# Settings (environment variables):
#   VESKAL_CHUNKS_ROWS        rows (default 10,000,000) of 30 predictors and the response
#   VESKAL_CHUNKS_FILES       CSV files the rows are written to (default 10)
#   VESKAL_CHUNKS_CHUNK_ROWS  rows per chunk of the table and of the files (default 250,000)
#   VESKAL_CHUNKS_WORKERS     multisession worker counts (default 1,2,4)
#   VESKAL_CHUNKS_IN_MEMORY_MAX  the largest row count also searched in memory (3,000,000)
#   VESKAL_CHUNKS_DIR         where the data are written (default a temporary directory,
#                             removed at the end)
#
# Usage (from anywhere): Rscript bench/chunks.R

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})
source(file.path(if (!is.na(script_path)) dirname(script_path) else "bench", "setup.R"))
library(veskal)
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
dir <- setting("VESKAL_CHUNKS_DIR", "")
if (dir == "") {
  dir <- tempfile("veskal-chunks")
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
}
dir.create(dir, showWarnings = FALSE, recursive = TRUE)
p <- 30L

# The rows of file `k`: AR(1) predictors (rho 0.5), a third of them informative.
make_rows <- function(k, rows) {
  set.seed(1000L + k)
  x <- matrix(rnorm(rows * p), rows, p)
  for (j in seq_len(p)[-1L]) x[, j] <- 0.5 * x[, j - 1L] + sqrt(0.75) * x[, j]
  colnames(x) <- sprintf("x%02d", seq_len(p))
  beta <- numeric(p)
  beta[seq(1L, p, by = 3L)] <- c(1, -0.7, 0.5, -0.35, 0.25)
  data.frame(y = drop(x %*% beta) + rnorm(rows, sd = 3), x)
}

cat(sprintf("writing %s rows x %d predictors into %d CSV files and a SQLite table in %s\n",
            format(n, big.mark = ",", scientific = FALSE), p, files, dir))
per_file <- diff(round(seq(0, n, length.out = files + 1L)))
csv <- file.path(dir, sprintf("rows%02d.csv", seq_len(files)))
db <- file.path(dir, "rows.sqlite")
unlink(db)
con <- DBI::dbConnect(RSQLite::SQLite(), db)
written <- system.time(for (k in seq_len(files)) {
  rows <- make_rows(k, per_file[k])
  data.table::fwrite(rows, csv[k])
  DBI::dbWriteTable(con, "rows", rows, append = k > 1L)
})[["elapsed"]]
DBI::dbDisconnect(con)
rm(rows)
cat(sprintf("written in %.0f s: CSV %.2f GB, SQLite %.2f GB\n", written,
            sum(file.size(csv)) / 1e9, file.size(db) / 1e9))

# Seconds of f(), the peak resident memory of this process during it above what it held
# before (MB), and the most R heap the call held above what it held before (MB).
resident_mb <- function(field) {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep(paste0("^", field, ":"), status, value = TRUE))) / 1024
}
measure <- function(f) {
  invisible(gc(reset = TRUE))
  heap_before <- sum(gc()[, 2L])
  before <- resident_mb("VmRSS")
  # Writing 5 resets the peak resident size (VmHWM) to the current one.
  try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
  seconds <- system.time(value <- f())[["elapsed"]]
  list(value = value, seconds = seconds, peak_mb = resident_mb("VmHWM") - before,
       heap_mb = sum(gc()[, 6L]) - heap_before)
}

formula <- y ~ .
runs <- list()
add_run <- function(source, plan_name, result) {
  runs[[length(runs) + 1L]] <<- list(source = source, plan = plan_name, result = result)
}

reference <- NULL
if (n <= in_memory_max) {
  whole <- measure(function() {
    data <- data.table::rbindlist(lapply(csv, data.table::fread))
    data.table::setDF(data)
    bestSubsets(formula, data, progress = FALSE, threads = 1)
  })
  reference <- whole$value
  add_run("in memory (CSV read)", "-", whole)
}

sources <- list(
  csv = rowChunks(csv, chunkRows = chunk_rows),
  sqlite = rowChunks(connect = function() DBI::dbConnect(RSQLite::SQLite(), db),
                     table = "rows", chunkRows = chunk_rows)
)
plans <- c(list(sequential = function() future::plan(future::sequential)),
           stats::setNames(lapply(workers, function(w) {
             force(w)
             function() future::plan(future::multisession, workers = w)
           }), paste0("multisession ", workers)))
for (plan_name in names(plans)) {
  plans[[plan_name]]()
  # Start the workers before timing: the first future of a plan launches them.
  invisible(future::value(future::future(NULL)))
  for (kind in names(sources)) {
    result <- measure(function() bestSubsets(formula, sources[[kind]], progress = FALSE,
                                             threads = 1))
    add_run(kind, plan_name, result)
    cat(sprintf("%-7s %-15s %7.1f s\n", kind, plan_name, result$seconds))
  }
}
future::plan(future::sequential)

# Every chunked search must equal the search in memory (or the first chunked one).
reference <- if (is.null(reference)) runs[[1L]]$result$value else reference
disagree <- character(0)
for (run in runs) {
  fit <- run$result$value
  same <- isTRUE(all.equal(fit$models$rss, reference$models$rss, tolerance = 1e-9)) &&
    identical(fit$inclusion, reference$inclusion)
  if (!same) disagree <- c(disagree, paste(run$source, run$plan))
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
             peak_heap_mb = round(run$result$heap_mb),
             over_in_memory = round(run$result$seconds / in_memory, 2),
             speedup_over_1_worker = round(one_worker(run$source) / run$result$seconds, 2))
}))
cat(sprintf("\n%s rows x %d predictors, %d files, chunks of %s rows; data %.2f GB as doubles\n",
            format(n, big.mark = ",", scientific = FALSE), p, files,
            format(chunk_rows, big.mark = ","), n * (p + 1) * 8 / 1e9))
print(table, row.names = FALSE)
if (length(disagree) > 0L) {
  cat("\nresults that differ from the search in memory:", paste(disagree, collapse = ", "), "\n")
  quit(status = 1L)
}
cat("\nevery chunked search equals the search in memory\n")
