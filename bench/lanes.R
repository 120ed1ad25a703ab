# The preordering bounds in SSE2 lanes against AVX2 lanes, in whole searches from R:
# bestSubsets() on AR(1) rho 0.9 predictors (1,000 rows), one thread, the default method, with
# the lane set forced each way through VESKAL_LANES (read at the start of every search). The
# two lane sets alternate call by call in this one R session; per p it prints the median
# seconds of each, the ratio SSE2 / AVX2 and the node counts. The tables and node counts must
# be identical in both, or the script exits with status 1. On a processor without AVX2 both
# runs use SSE2 (the ratio is then about 1).
#
# Settings (environment variables):
#   VESKAL_LANES_P     predictor counts (default 40,50,60)
#   VESKAL_LANES_REPS  calls per lane set and p (default 3)
#
# Usage (from anywhere): Rscript bench/lanes.R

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
ps <- setting("VESKAL_LANES_P", "40,50,60")
reps <- setting("VESKAL_LANES_REPS", "3")
lane_sets <- c("sse2", "avx2")

# One search with the lane set forced; the elapsed seconds and the fit.
timed_search <- function(data, lanes) {
  Sys.setenv(VESKAL_LANES = lanes)
  on.exit(Sys.unsetenv("VESKAL_LANES"))
  start <- as.numeric(Sys.time())
  fit <- bestSubsets(data$x, data$y, threads = 1L)
  list(seconds = as.numeric(Sys.time()) - start, fit = fit)
}

same_search <- function(a, b) {
  identical(a$models, b$models) && identical(a$inclusion, b$inclusion) &&
    identical(a$search$nodes, b$search$nodes)
}

# reps calls of each lane set, alternating, so that both see the same load on the machine.
measure <- function(p) {
  data <- make_data("ar1-0.9", p)
  seconds <- matrix(NA_real_, reps, length(lane_sets), dimnames = list(NULL, lane_sets))
  fits <- list()
  for (r in seq_len(reps)) {
    for (lanes in lane_sets) {
      run <- timed_search(data, lanes)
      seconds[r, lanes] <- run$seconds
      if (is.null(fits[[lanes]])) fits[[lanes]] <- run$fit
      if (!same_search(run$fit, fits[[lane_sets[1L]]])) {
        cat("p = ", p, ": the ", lanes, " search differs from the ", lane_sets[1L], " one\n",
            sep = "")
        quit(status = 1L)
      }
    }
  }
  medians <- apply(seconds, 2L, stats::median)
  data.frame(p = p, sse2_s = medians[["sse2"]], avx2_s = medians[["avx2"]],
             sse2_over_avx2 = medians[["sse2"]] / medians[["avx2"]],
             nodes = fits[[1L]]$search$nodes, calls = reps)
}

cat("bestSubsets(), AR(1) rho 0.9, 1,000 rows, one thread, method ",
    bestSubsets(make_data("ar1-0.9", 12)$x, make_data("ar1-0.9", 12)$y)$search$method,
    "; lane sets alternating, median of ", reps, " calls each\n", sep = "")
results <- do.call(rbind, lapply(ps, function(p) {
  row <- measure(p)
  print(format(row, digits = 3), row.names = FALSE)
  row
}))
cat("\n")
print(format(results, digits = 3), row.names = FALSE)
