# The best models of 1 to 3 predictors (nmax = 4: the intercept and three columns) out of
# p = 60 and p = 150 AR(1)-correlated columns (rho 0.5, 1,000 rows), against
# leaps::regsubsets(nvmax = 3, method = "exhaustive") on the same data in the same run; and,
# at p = 60, against our own search of every size on the same data, whose rows of those
# sizes it must equal. The best RSS of every size must agree with leaps to relative 1e-8;
# any disagreement is printed and the script exits with status 1. Calls are interleaved
# and repeated (time_median() in setup.R).
#
# Usage (from anywhere): Rscript bench/sizes.R
# Environment: VESKAL_SIZES_P  the numbers of columns (60,150)
# Loads veskal from build/rlib when that exists, else the installed package.

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})
source(file.path(if (!is.na(script_path)) dirname(script_path) else "bench", "setup.R"))
source(file.path(if (!is.na(script_path)) dirname(script_path) else "bench", "designs.R"))
suppressPackageStartupMessages(library(veskal))

sizes <- as.integer(strsplit(Sys.getenv("VESKAL_SIZES_P", "60,150"), "[, ]+")[[1L]])
rows <- NULL
agreeAll <- TRUE
for (p in sizes) {
  d <- make_synthetic("ar1-0.5", p, 0.5)
  for (rep in 1:2) {
    ours <- time_median(function() bestSubsets(d$x, d$y, nmax = 4, threads = 1,
                                               progress = FALSE))
    peer <- time_median(function() {
      leaps::regsubsets(d$x, d$y, nvmax = 3, method = "exhaustive", really.big = TRUE)
    }, max_reps = 3L)
    leapsRss <- summary(peer$value)$rss
    oursRss <- ours$value$models$rss[ours$value$models$size > 1L]
    agree <- length(oursRss) == 3L && all(abs(oursRss - leapsRss) <= 1e-8 * leapsRss)
    if (!agree) {
      cat("p =", p, ": RSS differ: ours", format(oursRss), "leaps", format(leapsRss), "\n")
    }
    agreeAll <- agreeAll && agree
    rows <- rbind(rows, data.frame(p = p, run = rep, ours_s = ours$seconds,
                                   ours_nodes = ours$value$search$nodes,
                                   leaps_s = peer$seconds,
                                   leaps_over_ours = peer$seconds / ours$seconds,
                                   same_rss = agree))
  }
}
cat("\n== nmax = 4 (1 to 3 predictors), AR(1) rho 0.5, 1000 rows, one thread ==\n")
print(rows, row.names = FALSE, digits = 3)

if (60L %in% sizes) {
  d <- make_synthetic("ar1-0.5", 60L, 0.5)
  ranged <- time_median(function() bestSubsets(d$x, d$y, nmax = 4, threads = 1,
                                               progress = FALSE))
  whole <- time_median(function() bestSubsets(d$x, d$y, threads = 1, progress = FALSE),
                       max_reps = 1L)
  same <- isTRUE(all.equal(ranged$value$models$rss,
                           whole$value$models$rss[whole$value$models$size <= 4L]))
  cat(sprintf(paste0("\np = 60: every size %.2f s (%s nodes), sizes up to 4 %.4f s (%s nodes):",
                     " %.0f times faster, same rows: %s\n"),
              whole$seconds, format(whole$value$search$nodes, big.mark = ","),
              ranged$seconds, format(ranged$value$search$nodes, big.mark = ","),
              whole$seconds / ranged$seconds, same))
  agreeAll <- agreeAll && same
}
if (!agreeAll) quit(status = 1L)
