# The search over terms (bestSubsets(select = "terms"), marginality kept) on designs with
# several multi-level factors and interactions, against two references measured in the same
# run, side by side:
#   small  a brute-force loop of lm() over every subset of terms that respects marginality
#          (10 terms): the best RSS of every size must agree to relative 1e-8;
#   larger the search over the design's columns one by one (select = "columns") on the same
#          data, a different (larger) tree: nodes and seconds of both, and their ratios.
# Each case is timed with the median of several calls (see time_median() in setup.R), the
# references interleaved with ours.
#
# Usage (from anywhere): Rscript bench/terms.R
# Loads veskal from build/rlib when that exists, else the installed package.

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})
source(file.path(if (!is.na(script_path)) dirname(script_path) else "bench", "setup.R"))
suppressPackageStartupMessages(library(veskal))

# Factors of `levels` levels and numeric columns, with a few effects of each kind and noise
# that leaves R^2 near 0.3, so that the best models have close rivals.
termDesign <- function(n, levels, numerics, seed) {
  set.seed(seed)
  d <- as.data.frame(lapply(levels, function(k) factor(sample(letters[seq_len(k)], n, TRUE))))
  names(d) <- paste0("f", seq_along(levels))
  for (j in seq_len(numerics)) d[[paste0("x", j)]] <- rnorm(n)
  signal <- with(d, 0.6 * (f1 == "b") - 0.5 * (f2 == "c") + 0.4 * x1 - 0.3 * x2 +
                   0.35 * (f1 == "c") * x1 + 0.25 * x3)
  d$y <- signal + rnorm(n, sd = sqrt(stats::var(signal) * 0.7 / 0.3))
  d
}

# The best RSS of every size over the subsets of terms that respect marginality, by lm().
bruteForceTerms <- function(f, d) {
  mt <- terms(f, data = d)
  labels <- attr(mt, "term.labels")
  holds <- attr(mt, "factors") > 0
  needs <- lapply(seq_along(labels), function(j) {
    which(vapply(seq_along(labels), function(i) i != j && all(holds[holds[, i], j]), NA))
  })
  best <- rep(Inf, length(labels) + 1L)
  for (m in 0:(2^length(labels) - 1)) {
    keep <- which(bitwAnd(m, 2^(seq_along(labels) - 1)) > 0)
    if (!all(unlist(needs[keep]) %in% keep)) next
    formula <- if (length(keep) == 0L) y ~ 1 else if (length(keep) == length(labels)) f else
      formula(drop.terms(mt, setdiff(seq_along(labels), keep), keep.response = TRUE))
    rss <- deviance(lm(formula, d))
    size <- length(keep) + 1L
    best[size] <- min(best[size], rss)
  }
  best
}

row <- function(case, what, seconds, nodes, units) {
  data.frame(case = case, search = what, units = units, nodes = nodes, seconds = seconds)
}

cat("\n== small: 10 terms (4 factors of 3 to 5 levels, interactions), 400 rows ==\n")
small <- termDesign(400, c(4, 3, 5, 3), 3, seed = 1)
fSmall <- y ~ f1 * x1 + f2 * x2 + f3 + f4 + x3 + f1:f2
ours <- time_median(function() bestSubsets(fSmall, small, progress = FALSE))
brute <- time_median(function() bruteForceTerms(fSmall, small), max_reps = 3L)
wanted <- brute$value[is.finite(brute$value)]
got <- ours$value$models$rss
agree <- length(got) == length(wanted) && all(abs(got - wanted) <= 1e-8 * wanted)
smallTable <- rbind(row("small", "terms (ours)", ours$seconds, ours$value$search$nodes, 10),
                    row("small", "lm() loop", brute$seconds, NA, 10))
print(smallTable, row.names = FALSE)
cat(sprintf("best RSS of every size agrees with the lm() loop: %s; lm() loop / ours = %.0f\n",
            agree, brute$seconds / ours$seconds))

cat("\n== larger: 6 factors and 8 numbers with 6 interactions, 1000 rows ==\n")
large <- termDesign(1000, c(4, 3, 5, 3, 4, 3), 8, seed = 2)
fLarge <- y ~ f1 * x1 + f2 * x2 + f3 * x3 + f4 + f5 + f6 + x4 + x5 + x6 + x7 + x8 + f1:f2 +
  f5:x4 + f6:x5
tableLarge <- NULL
for (rep in 1:2) {
  terms <- time_median(function() bestSubsets(fLarge, large, progress = FALSE, threads = 1))
  columns <- time_median(function() {
    suppressWarnings(bestSubsets(fLarge, large, select = "columns", progress = FALSE,
                                 threads = 1))
  }, max_reps = 3L)
  tableLarge <- rbind(tableLarge,
    row(paste("larger, run", rep), "terms (ours)", terms$seconds, terms$value$search$nodes,
        length(terms$value$units$labels) - 1L),
    row(paste("larger, run", rep), "columns (ours)", columns$seconds,
        columns$value$search$nodes, length(columns$value$units$labels) - 1L))
}
print(tableLarge, row.names = FALSE)
byTerms <- tableLarge$search == "terms (ours)"
cat(sprintf("columns / terms: nodes %.1f, seconds %.1f (medians of the runs)\n",
            stats::median(tableLarge$nodes[!byTerms]) / stats::median(tableLarge$nodes[byTerms]),
            stats::median(tableLarge$seconds[!byTerms]) /
              stats::median(tableLarge$seconds[byTerms])))
if (!agree) quit(status = 1L)
