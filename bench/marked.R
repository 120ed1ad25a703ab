# The cost of criteria that count coefficients over terms, this build against a reference
# build of veskal (another commit, installed into its own R library), in the same run: designs
# of multi-level factors, numbers and factor-by-number interactions searched over terms with
# marginality,
#   size   the best model of every size, which since the mark by BIC became exact also runs a
#          search by BIC where the table need not hold the best (the marked model);
#   BIC    criterion = "BIC", the search the mark must equal;
#   Cp     criterion = "Cp", since it became exact over every model's own coefficients a
#          search by criterion, before it the search of every size (whose answer could be
#          wrong: the last column says whether the two builds agree).
# Every cell runs in a fresh R process per build, the builds alternating which goes first;
# the table shows both times (the minimum of the runs), their ratio (reference / this: above 1
# this build is faster), both node counts (the extra nodes of "size" are those of the search of
# the marked model) and whether both builds found the same best model.
#
# Usage, from the repository root, with the reference installed into build/reference-rlib:
#   Rscript bench/marked.R
# Environment:
#   VESKAL_MARKED_REFERENCE  the reference library (build/reference-rlib)
#   VESKAL_MARKED_REPS       runs per build and cell (3)

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})
bench_dir <- if (!is.na(script_path)) dirname(script_path) else "bench"
root <- dirname(normalizePath(bench_dir))

# n rows of factors of `levels` levels, `numbers` numeric columns and a response with a few
# effects of each kind; the formula crosses the first factor with the first two numbers.
marked_design <- function(n, levels, numbers, seed) {
  set.seed(seed)
  d <- as.data.frame(lapply(levels, function(k) factor(sample(letters[seq_len(k)], n, TRUE))))
  names(d) <- paste0("f", seq_along(levels))
  for (j in seq_len(numbers)) d[[paste0("x", j)]] <- rnorm(n)
  d$y <- with(d, 0.5 * (f1 == "b") - 0.4 * (f2 == "c") + 0.3 * x1 - 0.3 * x2 +
                0.3 * (f1 == "c") * x1) + rnorm(n)
  terms <- c(names(d)[names(d) != "y"], "f1:x1", "f1:x2")
  list(data = d, formula = reformulate(terms, "y"))
}

# Few rows for many terms, so that the best models have close rivals.
designs <- list(
  "6 factors, 26 numbers" = list(n = 80, levels = c(4, 3, 5, 2, 3, 4), numbers = 26, seed = 1),
  "5 factors, 30 numbers" = list(n = 90, levels = c(5, 4, 3, 2, 3), numbers = 30, seed = 2)
)
criteria <- c("size", "BIC", "Cp")

# One timed search in this process with veskal from lib; saves seconds, nodes and the models.
run_cell <- function(lib, design, criterion, out) {
  .libPaths(c(lib, .libPaths()))
  shape <- designs[[design]]
  made <- marked_design(shape$n, shape$levels, shape$numbers, shape$seed)
  args <- list(made$formula, made$data, threads = 1L, progress = FALSE)
  if (criterion != "size") args$criterion <- criterion
  start <- as.numeric(Sys.time())
  fit <- do.call(veskal::bestSubsets, args)
  seconds <- as.numeric(Sys.time()) - start
  # The best by the criterion, by BIC for every size (a build without `marked`: the table's).
  marked <- if (criterion != "size") fit$inclusion[1L, ] else if (!is.null(fit$marked))
    fit$marked$inclusion else fit$inclusion[which.min(as.data.frame(fit)$bic), ]
  saveRDS(list(seconds = seconds, nodes = fit$search$nodes, best = unname(marked)), out)
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L && args[[1L]] == "cell") {
  run_cell(args[[2L]], args[[3L]], args[[4L]], args[[5L]])
  quit(status = 0L)
}

reference <- Sys.getenv("VESKAL_MARKED_REFERENCE", file.path(root, "build", "reference-rlib"))
this <- file.path(root, "build", "rlib")
for (lib in c(reference, this))
  if (!dir.exists(file.path(lib, "veskal"))) stop("no veskal installed in ", lib, call. = FALSE)
reps <- as.integer(Sys.getenv("VESKAL_MARKED_REPS", "3"))

time_cell <- function(lib, design, criterion) {
  out <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(file.path(bench_dir, "marked.R")), "cell", shQuote(lib),
                      shQuote(design), criterion, shQuote(out)))
  if (status != 0L) stop("the cell ", design, " / ", criterion, " failed with ", lib)
  readRDS(out)
}

cat(sprintf("reference: %s\nthis build: %s\n\n", reference, this))
cat(sprintf("%-22s %5s %11s %8s %6s %15s %11s %12s\n", "design", "by", "reference s",
            "this s", "ratio", "reference nodes", "this nodes", "same best"))
cell <- 0L
for (design in names(designs)) {
  for (criterion in criteria) {
    cell <- cell + 1L
    runs <- list(reference = list(), this = list())
    for (r in seq_len(reps)) {
      order <- if ((cell + r) %% 2L == 0L) c("reference", "this") else c("this", "reference")
      for (which in order) {
        runs[[which]][[r]] <- time_cell(if (which == "this") this else reference, design,
                                        criterion)
      }
    }
    best <- function(which) min(vapply(runs[[which]], `[[`, 0, "seconds"))
    a <- runs$reference[[1L]]
    b <- runs$this[[1L]]
    cat(sprintf("%-22s %5s %11.3f %8.3f %6.2f %15.0f %11.0f %12s\n", design, criterion,
                best("reference"), best("this"), best("reference") / best("this"), a$nodes,
                b$nodes, identical(a$best, b$best)))
  }
}
