# The fixed cost of a call: bestSubsets() on small designs (p = 8, 12, 16 AR(1) rho 0.5
# columns, n = 1,000 and 100,000 rows, every size, default threads), where the search itself
# is a few nodes, against its peers in the same run:
#   matrix:  bestSubsets(x, y)        vs summary(leaps::regsubsets(x, y, nvmax = p))
#   formula: bestSubsets(y ~ ., df)   vs lm(y ~ ., df)
# The table prints the median seconds per call (setup.R's time_median(), calls interleaved)
# and the ratios: matrix over leaps + summary, and the formula call's excess over lm() in ms.
#
# With VESKAL_FIXED_REFERENCE set to the R library of another veskal build (for instance the
# commit a change starts from, installed as bench/builds.R describes), the same cells run
# with that build too, each build in its own R process, and the table shows both.
#
# Usage (from anywhere): Rscript bench/fixedCost.R
# Environment: VESKAL_FIXED_P          the numbers of columns (8,12,16)
#              VESKAL_FIXED_N          the numbers of rows (1000,1e5)
#              VESKAL_FIXED_REFERENCE  the library of a reference build (none)
# Loads veskal from build/rlib when that exists, else the installed package.

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})
bench_dir <- if (!is.na(script_path)) dirname(script_path) else "bench"
childLib <- Sys.getenv("VESKAL_FIXED_CHILD_LIB", "")

# The cells of one build, in this process: veskal from `lib` (or build/rlib).
runCells <- function() {
  # The reference is loaded first, so that setup.R's build library does not take its place.
  if (nzchar(childLib)) {
    .libPaths(c(childLib, .libPaths()))
    suppressPackageStartupMessages(library(veskal))
  }
  source(file.path(bench_dir, "setup.R"))
  source(file.path(bench_dir, "designs.R"))
  suppressPackageStartupMessages(library(veskal))
  ps <- as.integer(strsplit(Sys.getenv("VESKAL_FIXED_P", "8,12,16"), "[, ]+")[[1L]])
  ns <- as.numeric(strsplit(Sys.getenv("VESKAL_FIXED_N", "1000,1e5"), "[, ]+")[[1L]])
  rows <- NULL
  for (n in ns) for (p in ps) {
    d <- make_synthetic("ar1-0.5", p, 0.5, n = n)
    df <- data.frame(y = d$y, d$x)
    matrixCall <- time_median(function() bestSubsets(d$x, d$y, progress = FALSE))
    leapsCall <- time_median(function() summary(leaps::regsubsets(d$x, d$y, nvmax = p)))
    formulaCall <- time_median(function() bestSubsets(y ~ ., df, progress = FALSE))
    lmCall <- time_median(function() lm(y ~ ., df))
    leapsRss <- summary(leaps::regsubsets(d$x, d$y, nvmax = p))$rss
    oursRss <- matrixCall$value$models$rss[-1L]
    rows <- rbind(rows, data.frame(
      n = n, p = p, matrix_ms = 1e3 * matrixCall$seconds,
      leaps_summary_ms = 1e3 * leapsCall$seconds,
      matrix_over_leaps = matrixCall$seconds / leapsCall$seconds,
      formula_ms = 1e3 * formulaCall$seconds, lm_ms = 1e3 * lmCall$seconds,
      formula_minus_lm_ms = 1e3 * (formulaCall$seconds - lmCall$seconds),
      same_rss = isTRUE(all.equal(oursRss, leapsRss, tolerance = 1e-8))))
  }
  rows
}

if (nzchar(childLib) || identical(Sys.getenv("VESKAL_FIXED_CHILD"), "1")) {
  out <- Sys.getenv("VESKAL_FIXED_OUT")
  saveRDS(runCells(), out)
  quit(status = 0L)
}

# The parent: this build, and the reference when there is one, each in a fresh process.
builds <- c(this = "")
reference <- Sys.getenv("VESKAL_FIXED_REFERENCE", "")
if (nzchar(reference)) builds <- c(builds, reference = normalizePath(reference))
tables <- list()
for (name in names(builds)) {
  out <- tempfile(fileext = ".rds")
  env <- c(paste0("VESKAL_FIXED_OUT=", out), "VESKAL_FIXED_CHILD=1",
           paste0("VESKAL_FIXED_CHILD_LIB=", builds[[name]]))
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    shQuote(file.path(bench_dir, "fixedCost.R")), env = env)
  if (status != 0L) stop("the cells of build ", name, " failed")
  tables[[name]] <- cbind(build = name, readRDS(out))
}
table <- do.call(rbind, tables)
cat("\n== the fixed cost of a call: AR(1) rho 0.5, every size, default threads ==\n")
print(table, row.names = FALSE, digits = 3)
if (!all(table$same_rss)) {
  cat("the best RSS of some size differs from leaps\n")
  quit(status = 1L)
}
