# The search tree on future workers: bestSubsets(distribute = TRUE) on W multisession workers
# against the local search on one thread and on W threads, in the same run, on AR(1) rho 0.9
# predictors, 1,000 rows. Per design it prints the seconds of each (the minimum of the
# repeats, which are interleaved so that the load of a shared machine falls on every variant
# alike), the ratios, the nodes, and whether the distributed table is identical() to the
# local one (models, inclusion and marked model, to the bit); the script exits with status 1
# when one is not. The machine's load is printed before and after. Run it on W cores for a
# fair comparison, e.g. taskset -c 0-3 for W = 4.
#
# Settings (environment variables):
#   VESKAL_TREE_P         predictor counts (default 60,65)
#   VESKAL_TREE_WORKERS   worker counts W (default 3,4)
#   VESKAL_TREE_REPEATS   repeats of every run (default 1)
#   VESKAL_TREE_BATCHTOOLS  "true": also future.batchtools::batchtools_multicore (if installed:
#                           bash scripts/install-deps.sh bench)
#
# Usage (from anywhere): taskset -c 0-3 Rscript bench/tree.R

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})
bench_dir <- if (!is.na(script_path)) dirname(script_path) else "bench"
source(file.path(bench_dir, "setup.R"))
source(file.path(bench_dir, "designs.R"))
library(veskal)
options(width = 200)

setting <- function(name, default) {
  value <- Sys.getenv(name, "")
  strsplit(if (value == "") default else value, ",")[[1L]]
}
ps <- as.integer(setting("VESKAL_TREE_P", "60,65"))
worker_counts <- as.integer(setting("VESKAL_TREE_WORKERS", "3,4"))
repeats <- as.integer(setting("VESKAL_TREE_REPEATS", "1"))
with_batchtools <- identical(Sys.getenv("VESKAL_TREE_BATCHTOOLS"), "true") &&
  requireNamespace("future.batchtools", quietly = TRUE)

timed <- function(expr) {
  start <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - start)
}

same_table <- function(a, b) {
  identical(a$models, b$models) && identical(a$inclusion, b$inclusion) &&
    identical(a$marked, b$marked)
}

# Starts the plan's workers and loads the package on each, so that no run pays for it.
start_plan <- function(strategy, workers) {
  future::plan(strategy, workers = workers)
  invisible(future::value(lapply(seq_len(workers), function(i) {
    future::future(requireNamespace("veskal", quietly = TRUE))
  })))
}

measure <- function(data, workers) {
  plans <- list(multisession = future::multisession)
  if (with_batchtools) plans$batchtools_multicore <- future.batchtools::batchtools_multicore
  seconds <- list()
  runs <- list()
  for (r in seq_len(repeats)) {
    future::plan(future::sequential)
    one <- timed(bestSubsets(data$x, data$y, threads = 1, progress = FALSE))
    many <- timed(bestSubsets(data$x, data$y, threads = workers, progress = FALSE))
    seconds$one <- c(seconds$one, one$seconds)
    seconds$threads <- c(seconds$threads, many$seconds)
    runs$one <- one$value
    for (name in names(plans)) {
      start_plan(plans[[name]], workers)
      shared <- timed(bestSubsets(data$x, data$y, distribute = TRUE, progress = FALSE))
      seconds[[name]] <- c(seconds[[name]], shared$seconds)
      runs[[name]] <- shared$value
      future::plan(future::sequential)
    }
  }
  rows <- lapply(names(plans), function(name) {
    best <- min(seconds[[name]])
    data.frame(workers = workers, plan = name,
               one_thread_s = round(min(seconds$one), 2),
               threads_s = round(min(seconds$threads), 2),
               distributed_s = round(best, 2),
               vs_one_thread = round(min(seconds$one) / best, 2),
               vs_threads = round(min(seconds$threads) / best, 2),
               node_ratio = round(runs[[name]]$search$nodes / runs$one$search$nodes, 2),
               subtrees = runs[[name]]$search$subtrees,
               identical = same_table(runs$one, runs[[name]]))
  })
  do.call(rbind, rows)
}

cat("load before:", readLines("/proc/loadavg", warn = FALSE), "\n")
rows <- list()
for (p in ps) {
  data <- make_data("ar1-0.9", p)
  for (workers in worker_counts) {
    row <- cbind(p = p, measure(data, workers))
    rows[[length(rows) + 1L]] <- row
    print(row, row.names = FALSE)
  }
}
table <- do.call(rbind, rows)
cat("\n")
print(table, row.names = FALSE)
cat("load after:", readLines("/proc/loadavg", warn = FALSE), "\n")
if (!with_batchtools) cat("future.batchtools is not installed (or not asked for): no batchtools rows\n")
if (!all(table$identical)) {
  cat("a distributed table differs from the local one\n")
  quit(status = 1L)
}
