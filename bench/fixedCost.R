# The fixed cost of a call: bestSubsets() on small designs (p = 8, 12, 16 AR(1) rho 0.5
# columns, n = 1,000 and 100,000 rows, every size, default threads), where the search itself
# is a few nodes, against its peers in the same run:
#   matrix:  bestSubsets(x, y)        vs summary(leaps::regsubsets(x, y, nvmax = p))
#   formula: bestSubsets(y ~ ., df)   vs lm(y ~ ., df)
# The table prints the median seconds per call over rounds in which the four calls take turns
# (each round times every call once, in batches of calls under 10 ms), so that a busy machine
# slows all four alike, and the ratios: matrix over leaps + summary, and the formula call's
# excess over lm() in ms.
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
    calls <- list(
      matrix = function() bestSubsets(d$x, d$y, progress = FALSE),
      leaps = function() summary(leaps::regsubsets(d$x, d$y, nvmax = p)),
      formula = function() bestSubsets(y ~ ., df, progress = FALSE),
      lm = function() lm(y ~ ., df))
    # The first cell's rounds, untimed, let R's heap grow to what such calls need: a fresh
    # process collects garbage more often, which would slow the first cell's calls alone.
    if (is.null(rows)) takingTurns(calls, seconds = 1)
    s <- takingTurns(calls)
    leapsRss <- summary(leaps::regsubsets(d$x, d$y, nvmax = p))$rss
    oursRss <- bestSubsets(d$x, d$y, progress = FALSE)$models$rss[-1L]
    rows <- rbind(rows, data.frame(
      n = n, p = p, matrix_ms = 1e3 * s[["matrix"]], leaps_summary_ms = 1e3 * s[["leaps"]],
      matrix_over_leaps = s[["matrix"]] / s[["leaps"]],
      formula_ms = 1e3 * s[["formula"]], lm_ms = 1e3 * s[["lm"]],
      formula_minus_lm_ms = 1e3 * (s[["formula"]] - s[["lm"]]),
      same_rss = isTRUE(all.equal(oursRss, leapsRss, tolerance = 1e-8))))
  }
  rows
}

# Median seconds per call of each function of `calls`, over rounds of about `seconds` in all
# in which every call is timed once (a batch of calls, for those under 10 ms).
takingTurns <- function(calls, seconds = 4) {
  clock <- function() as.numeric(Sys.time())
  once <- vapply(calls, function(f) {
    start <- clock()
    f()
    clock() - start
  }, numeric(1))
  batch <- pmax(1L, as.integer(ceiling(0.01 / pmax(once, 1e-6))))
  rounds <- max(5L, min(41L, as.integer(seconds / sum(once * batch))))
  times <- matrix(NA_real_, rounds, length(calls), dimnames = list(NULL, names(calls)))
  for (r in seq_len(rounds)) for (k in seq_along(calls)) {
    start <- clock()
    for (i in seq_len(batch[k])) calls[[k]]()
    times[r, k] <- (clock() - start) / batch[k]
  }
  apply(times, 2L, stats::median)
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
options(width = 200L)
cat("\n== the fixed cost of a call: AR(1) rho 0.5, every size, default threads ==\n")
print(table, row.names = FALSE, digits = 3)
if (length(tables) == 2L) {
  # Side by side: this build's matrix call and formula excess, the reference's in brackets.
  this <- tables[["this"]]
  ref <- tables[["reference"]]
  both <- function(a, b) sprintf("%.2f (%.2f)", a, b)
  cat("\n| n | p | matrix ms (ref) | leaps + summary ms | matrix / leaps (ref) |",
      "formula ms (ref) | lm() ms | formula - lm() ms (ref) |\n|", strrep(" --- |", 8), "\n")
  cat(sprintf("| %g | %d | %s | %.2f | %s | %s | %.2f | %s |\n", this$n, this$p,
              both(this$matrix_ms, ref$matrix_ms), this$leaps_summary_ms,
              both(this$matrix_over_leaps, ref$matrix_over_leaps),
              both(this$formula_ms, ref$formula_ms), this$lm_ms,
              both(this$formula_minus_lm_ms, ref$formula_minus_lm_ms)), sep = "")
}
if (!all(table$same_rss)) {
  cat("the best RSS of some size differs from leaps\n")
  quit(status = 1L)
}
