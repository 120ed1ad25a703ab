# The search tree on future workers: bestSubsets(distribute = TRUE) on 1, 2 and 4 multisession
# workers x threads against the local search on the same total cores (threads = workers x
# threads), on AR(1) rho 0.9 predictors, 1,000 rows. Prints per run the seconds, the time over
# the local search of the same cores, and the node overhead (the nodes of all subtrees over
# the nodes of the local search), all measured in this run, for subtrees that start from the
# cut values of the subtrees finished before them ("cuts") and for subtrees that start from
# empty tables (option veskal.subtreeCuts = FALSE, "empty"); every table must equal the local
# one (the same models, RSS to 1e-10) or the script exits with status 1.
#
# Settings (environment variables):
#   VESKAL_TREE_P        predictor counts (default 50)
#   VESKAL_TREE_WORKERS  multisession worker counts (default 1,2,4)
#   VESKAL_TREE_THREADS  threads per worker (default 1,2)
#
# Usage (from anywhere): Rscript bench/tree.R

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})
bench_dir <- if (!is.na(script_path)) dirname(script_path) else "bench"
source(file.path(bench_dir, "setup.R"))
source(file.path(bench_dir, "designs.R"))
library(veskal)

setting <- function(name, default) {
  value <- Sys.getenv(name, "")
  as.integer(strsplit(if (value == "") default else value, ",")[[1L]])
}
ps <- setting("VESKAL_TREE_P", "50")
worker_counts <- setting("VESKAL_TREE_WORKERS", "1,2,4")
thread_counts <- setting("VESKAL_TREE_THREADS", "1,2")

timed <- function(expr) {
  start <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - start)
}

rows <- list()
agree <- TRUE
for (p in ps) {
  data <- make_data("ar1-0.9", p)
  for (workers in worker_counts) {
    future::plan(future::multisession, workers = workers)
    for (threads in thread_counts) {
      cores <- workers * threads
      local <- timed(bestSubsets(data$x, data$y, threads = cores, progress = FALSE))
      distributed <- function(cuts) {
        previous <- options(veskal.subtreeCuts = cuts)
        on.exit(options(previous))
        timed(bestSubsets(data$x, data$y, threads = threads, distribute = TRUE,
                          progress = FALSE))
      }
      empty <- distributed(FALSE)
      shared <- distributed(TRUE)
      sameAsLocal <- function(run) {
        identical(local$value$inclusion, run$value$inclusion) &&
          isTRUE(all.equal(local$value$models$rss, run$value$models$rss, tolerance = 1e-10))
      }
      same <- sameAsLocal(empty) && sameAsLocal(shared)
      agree <- agree && same
      overhead <- function(run) round(run$value$search$nodes / local$value$search$nodes, 2)
      rows[[length(rows) + 1L]] <- data.frame(
        p = p, workers = workers, threads = threads, local_s = round(local$seconds, 2),
        empty_s = round(empty$seconds, 2), cuts_s = round(shared$seconds, 2),
        empty_over_local = round(empty$seconds / local$seconds, 2),
        cuts_over_local = round(shared$seconds / local$seconds, 2),
        subtrees = shared$value$search$subtrees,
        empty_node_overhead = overhead(empty), cuts_node_overhead = overhead(shared),
        same_table = same)
      print(rows[[length(rows)]], row.names = FALSE)
    }
    future::plan(future::sequential)
  }
}
cat("\n")
print(do.call(rbind, rows), row.names = FALSE)
if (!agree) {
  cat("a distributed table differs from the local one\n")
  quit(status = 1L)
}
