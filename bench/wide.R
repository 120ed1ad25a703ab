# More columns than observations: the best models of k = 3, 4 and 5 predictors (nmax = k + 1,
# the intercept counting) out of p = 200 AR(1) columns with n = 100 rows, and of k = 3 out
# of p = 1,000 with n = 200, at rho 0.9 and 0.5, one thread, against
# leaps::regsubsets(nvmax = k, method = "exhaustive", really.big = TRUE) on the same data in
# the same run. The best RSS of every size must agree with leaps to relative 1e-8; any
# disagreement is printed and the script exits with status 1.
#
# leaps took over 300 s at k = 5 (p = 200) when the search of wide designs was written, and it
# cannot be interrupted, so it is run there only with VESKAL_WIDE_LEAPS_K5=1.
#
# Usage (from anywhere): Rscript bench/wide.R
# Environment: VESKAL_WIDE_RHO       the correlations (0.9,0.5)
#              VESKAL_WIDE_LEAPS_K5  1 to time leaps at k = 5 as well
# Loads veskal from build/rlib when that exists, else the installed package.

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})
source(file.path(if (!is.na(script_path)) dirname(script_path) else "bench", "setup.R"))
source(file.path(if (!is.na(script_path)) dirname(script_path) else "bench", "designs.R"))
suppressPackageStartupMessages(library(veskal))

rhos <- as.numeric(strsplit(Sys.getenv("VESKAL_WIDE_RHO", "0.9,0.5"), "[, ]+")[[1L]])
leapsAtFive <- identical(Sys.getenv("VESKAL_WIDE_LEAPS_K5"), "1")
cases <- list(list(n = 100L, p = 200L, k = 3L), list(n = 100L, p = 200L, k = 4L),
              list(n = 100L, p = 200L, k = 5L), list(n = 200L, p = 1000L, k = 3L))

rows <- NULL
agreeAll <- TRUE
for (rho in rhos) {
  for (case in cases) {
    d <- make_synthetic(paste0("ar1-", rho), case$p, rho, n = case$n)
    ours <- time_median(function() {
      bestSubsets(d$x, d$y, nmax = case$k + 1L, threads = 1, progress = FALSE)
    }, max_reps = 3L)
    oursRss <- ours$value$models$rss[ours$value$models$size > 1L]
    runLeaps <- case$k < 5L || leapsAtFive
    peer <- if (runLeaps) time_median(function() {
      suppressWarnings(leaps::regsubsets(d$x, d$y, nvmax = case$k, method = "exhaustive",
                                         really.big = TRUE))
    }, max_reps = 3L)
    agree <- NA
    if (runLeaps) {
      leapsRss <- summary(peer$value)$rss
      agree <- length(oursRss) == case$k && all(abs(oursRss - leapsRss) <= 1e-8 * leapsRss)
      if (!agree) {
        cat("rho", rho, "n", case$n, "p", case$p, "k", case$k, ": RSS differ: ours",
            format(oursRss), "leaps", format(leapsRss), "\n")
      }
      agreeAll <- agreeAll && agree
    }
    rows <- rbind(rows, data.frame(
      rho = rho, n = case$n, p = case$p, k = case$k, ours_s = ours$seconds,
      nodes = ours$value$search$nodes,
      leaps_s = if (runLeaps) peer$seconds else NA_real_,
      leaps_over_ours = if (runLeaps) peer$seconds / ours$seconds else NA_real_,
      same_rss = agree))
  }
}
cat("\n== best models of k predictors, more columns than rows, AR(1), one thread ==\n")
print(rows, row.names = FALSE, digits = 3)
if (!leapsAtFive) cat("(leaps not run at k = 5: VESKAL_WIDE_LEAPS_K5=1 runs it)\n")
if (!agreeAll) quit(status = 1L)
