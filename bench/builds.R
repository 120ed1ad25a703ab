# Times bestSubsets() of this build against a reference build of veskal (another commit,
# installed into its own R library) on the designs of bench/compare.R, in the same run: every
# cell runs in a fresh R process per build, the two builds alternating which goes first, and
# the table shows both times and their ratio (reference / this; above 1 this build is faster).
# The tables of the two builds must agree (RSS to relative 1e-10, the same subsets); the
# script exits with status 1 when they do not. A change meant to make each node cheaper and
# nothing else keeps the RSS bit for bit and, on one thread, the node count: the table marks
# a cell "RSS NOT IDENTICAL" or "NODES DIFFER" when it does not (without failing).
#
# The all-size frontier (designs frontier-0.9 and frontier-0.5 of designs.R), one thread:
#   VESKAL_BUILDS_CELLS=frontier-0.9:45:1:1,frontier-0.9:50:1:1,frontier-0.9:55:1:1,\
#     frontier-0.5:55:1:1 Rscript bench/builds.R
# Widened real data (design monomials of designs.R: every monomial of degree 1-4 of four of the
# Boston predictors), one thread: VESKAL_BUILDS_CELLS=monomials:40:1:1,monomials:50:1:1
#
# Usage, from the repository root, with the reference installed into build/reference-rlib:
#   git archive <commit> | tar -x -C build/reference && \
#     R CMD INSTALL -l build/reference-rlib build/reference
#   Rscript bench/builds.R
# Environment:
#   VESKAL_BUILDS_REFERENCE  the reference library (build/reference-rlib)
#   VESKAL_BUILDS_CELLS      cells design:p:nbest:threads[:criterion], comma-separated; the
#                            criterion ("BIC", "AIC", ..) searches by it, without one per size
#                            (ar1-0.9 and boston at p 40, 50, 60; nbest 1; 1 thread and 8)
#   VESKAL_BUILDS_REPS       runs per build and cell; the minimum counts (3; 1 when either
#                            build takes over 20 s)

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})
bench_dir <- if (!is.na(script_path)) dirname(script_path) else "bench"
root <- dirname(normalizePath(bench_dir))
source(file.path(bench_dir, "designs.R"))

# One timed search in this process, with veskal from lib: prints seconds and saves the table.
run_cell <- function(lib, design, p, nbest, threads, criterion, out) {
  .libPaths(c(lib, .libPaths()))
  d <- make_data(design, p)
  args <- list(d$x, d$y, nbest = nbest, threads = threads, progress = FALSE)
  if (criterion != "size") args$criterion <- criterion
  start <- as.numeric(Sys.time())
  fit <- do.call(veskal::bestSubsets, args)
  seconds <- as.numeric(Sys.time()) - start
  saveRDS(list(seconds = seconds, models = fit$models, inclusion = fit$inclusion,
               nodes = fit$search$nodes), out)
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L && args[[1L]] == "cell") {
  run_cell(args[[2L]], args[[3L]], as.integer(args[[4L]]), as.integer(args[[5L]]),
           as.integer(args[[6L]]), args[[7L]], args[[8L]])
  quit(status = 0L)
}

reference <- Sys.getenv("VESKAL_BUILDS_REFERENCE", file.path(root, "build", "reference-rlib"))
this <- file.path(root, "build", "rlib")
for (lib in c(reference, this))
  if (!dir.exists(file.path(lib, "veskal"))) stop("no veskal installed in ", lib, call. = FALSE)
default_cells <- c(outer(c("ar1-0.9", "boston"), c(40, 50, 60), paste, sep = ":"))
default_cells <- c(paste0(default_cells, ":1:1"), paste0(default_cells, ":1:8"))
cells <- strsplit(Sys.getenv("VESKAL_BUILDS_CELLS", paste(default_cells, collapse = ",")),
                  "[, ]+")[[1L]]
reps <- as.integer(Sys.getenv("VESKAL_BUILDS_REPS", "3"))

time_build <- function(lib, cell) {
  parts <- strsplit(cell, ":")[[1L]]
  if (length(parts) < 5L) parts[[5L]] <- "size"
  out <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(file.path(bench_dir, "builds.R")), "cell", shQuote(lib), parts,
                      shQuote(out)))
  if (status != 0L) stop("the search of cell ", cell, " failed with ", lib, call. = FALSE)
  readRDS(out)
}

agree <- function(a, b) {
  isTRUE(all.equal(a$models$rss, b$models$rss, tolerance = 1e-10)) &&
    identical(a$inclusion, b$inclusion)
}

cat(sprintf("reference: %s\nthis build: %s\n\n", reference, this))
cat(sprintf("%-12s %4s %6s %8s %9s %12s %12s %8s %15s %14s %7s\n", "design", "p", "nbest",
            "threads", "by", "reference s", "this s", "ratio", "reference nodes", "this nodes",
            "ratio"))
failed <- FALSE
for (i in seq_along(cells)) {
  runs <- list(reference = list(), this = list())
  for (r in seq_len(reps)) {
    order <- if ((i + r) %% 2L == 0L) c("reference", "this") else c("this", "reference")
    for (which in order) {
      runs[[which]][[r]] <- time_build(if (which == "this") this else reference, cells[[i]])
    }
    if (max(runs$this[[1L]]$seconds, runs$reference[[1L]]$seconds) > 20) break
  }
  best <- function(which) min(vapply(runs[[which]], `[[`, 0, "seconds"))
  a <- runs$reference[[1L]]
  b <- runs$this[[1L]]
  parts <- strsplit(cells[[i]], ":")[[1L]]
  by <- if (length(parts) >= 5L) parts[5L] else "size"
  cat(sprintf("%-12s %4s %6s %8s %9s %12.3f %12.3f %8.2f %15.0f %14.0f %7.2f%s%s%s\n", parts[1L],
              parts[2L], parts[3L], parts[4L], by, best("reference"), best("this"),
              best("reference") / best("this"), a$nodes, b$nodes, a$nodes / b$nodes,
              if (agree(a, b)) "" else "  TABLES DIFFER",
              if (!agree(a, b) || identical(a$models$rss, b$models$rss)) "" else
                "  RSS NOT IDENTICAL",
              if (parts[4L] != "1" || a$nodes == b$nodes) "" else "  NODES DIFFER"))
  if (!agree(a, b)) failed <- TRUE
}
if (failed) quit(status = 1L)
