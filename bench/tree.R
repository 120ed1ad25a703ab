# The search tree on future workers: bestSubsets(distribute = TRUE) on 1, 2 and 4 multisession
# workers x threads against the local search on the same total cores (threads = workers x
# threads), on AR(1) rho 0.9 predictors, 1,000 rows. Per run it prints the seconds (the minimum
# of the repeats, which are interleaved so that the load of a shared machine falls on every
# variant alike), the time over the local search of the same cores, and the node overhead
# (the nodes of all subtrees over the nodes of the local search, both from the same repeat),
# for three ways of starting a subtree:
#   greedy    the cut values of the greedy models and of the subtrees finished before it
#             (the default),
#   finished  those of the subtrees finished before it only (option veskal.greedyCuts = FALSE),
#   empty     empty tables (option veskal.subtreeCuts = FALSE; slow: off unless asked for).
# Every table must equal the local one (the same models, RSS to 1e-10) or the script exits
# with status 1.
#
# Settings (environment variables):
#   VESKAL_TREE_P         predictor counts (default 60,70)
#   VESKAL_TREE_WORKERS   multisession worker counts (default 1,2,4)
#   VESKAL_TREE_THREADS   threads per worker (default 1,2)
#   VESKAL_TREE_REPEATS   repeats of every run (default 2)
#   VESKAL_TREE_VARIANTS  the ways of starting subtrees (default greedy,finished)
#
# Usage (from anywhere): Rscript bench/tree.R
# Quietly, the table alone kept:  Rscript bench/tree.R > build/tree.txt 2>&1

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
ps <- as.integer(setting("VESKAL_TREE_P", "60,70"))
worker_counts <- as.integer(setting("VESKAL_TREE_WORKERS", "1,2,4"))
thread_counts <- as.integer(setting("VESKAL_TREE_THREADS", "1,2"))
repeats <- as.integer(setting("VESKAL_TREE_REPEATS", "2"))
variants <- setting("VESKAL_TREE_VARIANTS", "greedy,finished")

variant_options <- list(
  greedy = list(veskal.subtreeCuts = TRUE, veskal.greedyCuts = TRUE),
  finished = list(veskal.subtreeCuts = TRUE, veskal.greedyCuts = FALSE),
  empty = list(veskal.subtreeCuts = FALSE, veskal.greedyCuts = FALSE))
stopifnot(all(variants %in% names(variant_options)))

timed <- function(expr) {
  start <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - start)
}

run_local <- function(data, cores) {
  timed(bestSubsets(data$x, data$y, threads = cores, progress = FALSE))
}

run_distributed <- function(data, threads, variant) {
  previous <- options(variant_options[[variant]])
  on.exit(options(previous))
  timed(bestSubsets(data$x, data$y, threads = threads, distribute = TRUE, progress = FALSE))
}

same_as <- function(local, run) {
  identical(local$value$inclusion, run$value$inclusion) &&
    isTRUE(all.equal(local$value$models$rss, run$value$models$rss, tolerance = 1e-10))
}

# One row per variant: minimum seconds over the repeats, the local minimum beside it, and
# the node overhead of the repeat (the nodes of the local search do not vary on one thread,
# and little on several).
measure <- function(data, workers, threads) {
  cores <- workers * threads
  local_seconds <- numeric(0)
  seconds <- list()
  overhead <- list()
  subtrees <- list()
  agree <- TRUE
  for (r in seq_len(repeats)) {
    local <- run_local(data, cores)
    local_seconds <- c(local_seconds, local$seconds)
    for (variant in variants) {
      run <- run_distributed(data, threads, variant)
      seconds[[variant]] <- c(seconds[[variant]], run$seconds)
      overhead[[variant]] <- c(overhead[[variant]],
                               run$value$search$nodes / local$value$search$nodes)
      subtrees[[variant]] <- run$value$search$subtrees
      agree <- agree && same_as(local, run)
    }
  }
  rows <- lapply(variants, function(variant) {
    data.frame(workers = workers, threads = threads, variant = variant,
               local_s = round(min(local_seconds), 2), s = round(min(seconds[[variant]]), 2),
               over_local = round(min(seconds[[variant]]) / min(local_seconds), 2),
               node_overhead = round(min(overhead[[variant]]), 2),
               node_overhead_max = round(max(overhead[[variant]]), 2),
               subtrees = subtrees[[variant]], same_table = agree)
  })
  do.call(rbind, rows)
}

rows <- list()
for (p in ps) {
  data <- make_data("ar1-0.9", p)
  for (workers in worker_counts) {
    future::plan(future::multisession, workers = workers)
    for (threads in thread_counts) {
      row <- cbind(p = p, measure(data, workers, threads))
      rows[[length(rows) + 1L]] <- row
      print(row, row.names = FALSE)
    }
    future::plan(future::sequential)
  }
}
table <- do.call(rbind, rows)
cat("\n")
print(table, row.names = FALSE)
if (!all(table$same_table)) {
  cat("a distributed table differs from the local one\n")
  quit(status = 1L)
}
