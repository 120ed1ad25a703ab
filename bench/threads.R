# The speed-up of bestSubsets() on several threads, for this build and a reference build of
# veskal (another commit, installed into its own R library), in the same run: for every cell
# (design, p, nbest) each build times its search on 1, 2, 4, 8 threads and every core, in a
# fresh R process per build and repetition, the builds alternating which goes first. The
# table shows for each build the seconds (the least of the repetitions), the speed-up over
# its own one-thread time and that speed-up as a share of the ideal (speed-up / threads),
# with the node counts.
#
# A shared machine cannot give the ideal: the "ceiling" column is the share that t
# independent one-thread searches reach when they run at once (t processes, this build), the
# most any threading could reach under the same load. Tables must agree between the builds
# and over every thread count (the same RSS to relative 1e-10, the same subsets); the script
# exits with status 1 when they do not.
#
# Usage, from the repository root, with the reference installed into build/reference-rlib:
#   git archive <commit> | tar -x -C build/reference && \
#     R CMD INSTALL -l build/reference-rlib build/reference
#   Rscript bench/threads.R
# Environment:
#   VESKAL_THREADS_REFERENCE  the reference library (build/reference-rlib); "none": this only
#   VESKAL_THREADS_CELLS      cells design:p:nbest[:criterion], comma-separated (ar1-0.5,
#                             ar1-0.9 and boston at 50; ar1-0.5 at 60; nbest 1); a criterion
#                             ("BIC", "AIC", ..) searches by it instead of per size
#   VESKAL_THREADS_COUNTS     thread counts (1, 2, 4, 8 and the cores); 1 is always run
#   VESKAL_THREADS_REPS       repetitions per build and cell; the least time counts (3; 1 when
#                             one thread takes over 20 s)

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})
bench_dir <- if (!is.na(script_path)) dirname(script_path) else "bench"
root <- dirname(normalizePath(bench_dir))
source(file.path(bench_dir, "designs.R"))

# A small search that loads the package and its native code before anything is timed.
warm_up <- function(d) {
  veskal::bestSubsets(d$x[, 1:12], d$y, threads = 1L, progress = FALSE)
  invisible(NULL)
}

search_once <- function(d, nbest, criterion, threads) {
  args <- list(d$x, d$y, nbest = nbest, threads = threads, progress = FALSE)
  if (criterion != "size") args$criterion <- criterion
  start <- as.numeric(Sys.time())
  fit <- do.call(veskal::bestSubsets, args)
  list(seconds = as.numeric(Sys.time()) - start, nodes = fit$search$nodes,
       rss = fit$models$rss, inclusion = fit$inclusion)
}

# In a child process: the searches of one cell with veskal from lib on every thread count,
# saved to out.
run_counts <- function(lib, design, p, nbest, criterion, counts, out) {
  .libPaths(c(lib, .libPaths()))
  d <- make_data(design, p)
  warm_up(d)
  saveRDS(lapply(counts, function(t) search_once(d, nbest, criterion, t)), out)
}

# In a child process: t one-thread searches of one cell at once, in t forked processes; saves
# the mean of their times.
run_concurrent <- function(lib, design, p, nbest, criterion, t, out) {
  .libPaths(c(lib, .libPaths()))
  d <- make_data(design, p)
  warm_up(d)
  times <- parallel::mclapply(seq_len(t),
                              function(i) search_once(d, nbest, criterion, 1L)$seconds,
                              mc.cores = t)
  saveRDS(mean(unlist(times)), out)
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L && args[[1L]] %in% c("counts", "concurrent")) {
  numbers <- as.integer(strsplit(args[[7L]], ",")[[1L]])
  run <- if (args[[1L]] == "counts") run_counts else run_concurrent
  run(args[[2L]], args[[3L]], as.integer(args[[4L]]), as.integer(args[[5L]]), args[[6L]],
      numbers, args[[8L]])
  quit(status = 0L)
}

cores <- parallel::detectCores()
reference <- Sys.getenv("VESKAL_THREADS_REFERENCE", file.path(root, "build", "reference-rlib"))
this <- file.path(root, "build", "rlib")
builds <- c(this = this, reference = reference)
if (identical(reference, "none")) builds <- builds["this"]
for (lib in builds)
  if (!dir.exists(file.path(lib, "veskal"))) stop("no veskal installed in ", lib, call. = FALSE)
split_list <- function(text) strsplit(trimws(text), "[, ]+")[[1L]]
cells <- split_list(Sys.getenv("VESKAL_THREADS_CELLS",
                               "ar1-0.5:50:1,ar1-0.9:50:1,boston:50:1,ar1-0.5:60:1"))
counts <- as.integer(split_list(Sys.getenv("VESKAL_THREADS_COUNTS",
                                           paste(c(1, 2, 4, 8, cores), collapse = ","))))
counts <- sort(unique(c(1L, counts[counts >= 1L])))
reps <- as.integer(Sys.getenv("VESKAL_THREADS_REPS", "3"))

child <- function(mode, lib, parts, numbers) {
  out <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(file.path(bench_dir, "threads.R")), mode, shQuote(lib), parts,
                      paste(numbers, collapse = ","), shQuote(out)))
  if (status != 0L) stop("the searches of ", paste(parts, collapse = ":"), " failed with ", lib,
                         call. = FALSE)
  readRDS(out)
}

same_table <- function(a, b) {
  isTRUE(all.equal(a$rss, b$rss, tolerance = 1e-10)) && identical(a$inclusion, b$inclusion)
}

# The least seconds of the repetitions, per build and thread count, and the runs of the first.
time_cell <- function(parts) {
  runs <- lapply(builds, function(lib) list())
  for (r in seq_len(reps)) {
    order <- if (r %% 2L == 1L) names(builds) else rev(names(builds))
    for (which in order) runs[[which]][[r]] <- child("counts", builds[[which]], parts, counts)
    if (runs$this[[1L]][[1L]]$seconds > 20) break
  }
  lapply(runs, function(build) {
    seconds <- vapply(seq_along(counts), function(i) {
      min(vapply(build, function(run) run[[i]]$seconds, 0))
    }, 0)
    list(seconds = seconds, first = build[[1L]])
  })
}

# The share of the ideal speed-up that t concurrent one-thread searches reach.
ceiling_share <- function(parts, t, alone) {
  if (t == 1L) return(1)
  alone / child("concurrent", builds[["this"]], parts, t)
}

cat(sprintf("cores: %d; builds: %s\n", cores,
            paste(names(builds), builds, sep = " = ", collapse = ", ")))
cat("share = speed-up / threads; ceiling = share reached by that many independent one-thread",
    "searches at once\n\n")
header <- sprintf("%-8s %3s %5s %-9s %7s", "design", "p", "nbest", "criterion", "threads")
for (which in names(builds))
  header <- paste(header, sprintf("| %-9s %9s %7s %6s %11s", which, "seconds", "speedup",
                                  "share", "nodes"))
cat(header, sprintf("| %7s\n", "ceiling"))
failed <- FALSE
for (cell in cells) {
  parts <- split_list(gsub(":", " ", cell))
  if (length(parts) == 3L) parts <- c(parts, "size")
  timed <- time_cell(parts)
  reference_run <- timed[[1L]]$first
  for (i in seq_along(counts)) {
    line <- sprintf("%-8s %3s %5s %-9s %7d", parts[1L], parts[2L], parts[3L], parts[4L],
                    counts[i])
    for (which in names(builds)) {
      s <- timed[[which]]$seconds
      speedup <- s[1L] / s[i]
      line <- paste(line, sprintf("| %-9s %9.4f %7.2f %6.2f %11.0f", "", s[i], speedup,
                                  speedup / counts[i], timed[[which]]$first[[i]]$nodes))
      if (!same_table(timed[[which]]$first[[i]], reference_run[[1L]])) {
        line <- paste(line, "TABLE DIFFERS")
        failed <- TRUE
      }
    }
    cat(line, sprintf("| %7.2f\n", ceiling_share(parts, counts[i], timed$this$seconds[1L])))
  }
}
if (failed) quit(status = 1L)
