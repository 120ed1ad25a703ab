# Shared start of the R benchmarks: loads veskal from build/rlib under the repository root
# when that exists (else the installed package) and makes sure leaps, the peer, is there.
# On a machine that has neither, the project's own scripts install the dependencies and
# build the package into build/rlib first, so a benchmark runs on a fresh checkout.
# Sourced by the benchmark scripts, which set `script_path` to their own path first.

root <- if (!is.na(script_path)) dirname(dirname(script_path)) else getwd()
rlib <- file.path(root, "build", "rlib")

use_build_library <- function() {
  if (dir.exists(file.path(rlib, "veskal"))) .libPaths(c(rlib, .libPaths()))
}
use_build_library()

missing_packages <- function() {
  wanted <- c("veskal", "leaps")
  wanted[!vapply(wanted, requireNamespace, logical(1), quietly = TRUE)]
}

if (length(missing_packages()) > 0L) {
  cat("not installed: ", paste(missing_packages(), collapse = ", "),
      "; installing the dependencies and building veskal into build/rlib\n", sep = "")
  lib_sh <- shQuote(file.path(root, "scripts", "lib.sh"))
  status <- system2("bash", c("-c", shQuote(paste(
    "set -e; source", lib_sh, "; veskal_install_deps test; veskal_install_r_package"))))
  if (status != 0L) stop("installing the dependencies or building veskal failed")
  use_build_library()
  if (length(missing_packages()) > 0L) {
    stop("still not installed: ", paste(missing_packages(), collapse = ", "))
  }
}
cat("veskal from ", dirname(find.package("veskal")), "\n", sep = "")

# Median elapsed seconds per call, on the wall clock (Sys.time has microsecond resolution,
# proc.time only milliseconds), the number of calls timed and the value of the first call.
# Calls under 10 ms are timed in batches, so that one figure covers at least about 10 ms;
# calls under a second are repeated up to 9 times within about 3 s, calls under 5 s three
# times, slower calls once (the slow ones dominate the runtime), and never more than
# `max_reps` times.
time_median <- function(f, max_reps = 9L) {
  clock <- function() as.numeric(Sys.time())
  per_call <- function(k) {
    start <- clock()
    for (i in seq_len(k)) f()
    (clock() - start) / k
  }
  start <- clock()
  value <- f()
  first <- clock() - start
  batch <- if (first < 0.01) min(1000L, as.integer(ceiling(0.01 / max(first, 1e-6)))) else 1L
  reps <- min(max_reps, if (first < 1) 9L else if (first < 5) 3L else 1L)
  times <- if (batch == 1L) first else numeric()   # a batched first call only sized the batch
  spent <- first
  while (length(times) < reps && (length(times) == 0L || first >= 1 || spent < 3)) {
    t <- per_call(batch)
    times <- c(times, t)
    spent <- spent + t * batch
  }
  list(value = value, seconds = stats::median(times), calls = length(times) * batch)
}
