# What the number of observations costs bestSubsets(): the search runs on the triangular
# factor of [X y], so 1,000,000 observations should take the time of 1,000 plus one QR
# factorisation, with peak memory a small multiple of the data. Prints, for 1,000 and
# 1,000,000 observations of 30 predictors (AR(1) rho 0.5, a third informative), the time of
# bestSubsets() (one thread), of qr() on the same design alone, the node counts, and the
# peak R memory of the call against the size of the data.
#
# Usage (from anywhere): Rscript bench/rows.R
# Loads veskal from build/rlib when that exists, else the installed package.

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})
source(file.path(if (!is.na(script_path)) dirname(script_path) else "bench", "setup.R"))

p <- 30L
row_counts <- c(1e3, 1e6)

make_data <- function(n, p, rho = 0.5) {
  set.seed(7)
  x <- matrix(rnorm(n * p), n, p)
  for (j in seq_len(p)[-1L]) x[, j] <- rho * x[, j - 1L] + sqrt(1 - rho^2) * x[, j]
  colnames(x) <- sprintf("x%02d", seq_len(p))
  beta <- numeric(p)
  beta[seq(1L, p, by = 3L)] <- rep(c(1, -0.7, 0.5, -0.35, 0.25), length.out = length(seq(1L, p, by = 3L)))
  list(x = x, y = drop(x %*% beta) + rnorm(n, sd = 3))
}

# Seconds of one call and the most memory R held during it, above what it held before.
measure <- function(f) {
  invisible(gc(reset = TRUE))
  before <- sum(gc()[, 2L])
  seconds <- system.time(value <- f())[["elapsed"]]
  peak <- sum(gc()[, 6L])   # "max used" in Mb since the reset
  list(value = value, seconds = seconds, peak_mb = peak - before)
}

rows <- list()
for (n in row_counts) {
  d <- make_data(n, p)
  data_mb <- as.numeric(utils::object.size(d)) / 2^20
  qr_run <- measure(function() qr(cbind(1, d$x, d$y)))
  run <- measure(function() veskal::bestSubsets(d$x, d$y, progress = FALSE, threads = 1))
  rows[[length(rows) + 1L]] <- data.frame(
    n = format(n, big.mark = ",", scientific = FALSE), bestSubsets_s = run$seconds,
    qr_s = qr_run$seconds, nodes = run$value$search$nodes,
    data_mb = data_mb, peak_mb = run$peak_mb, peak_over_data = run$peak_mb / data_mb)
  rm(d, qr_run, run)
}
res <- do.call(rbind, rows)
cat(sprintf("\n%d predictors, AR(1) rho 0.5; bestSubsets() with its defaults on one thread\n", p))
print(format(res, digits = 3), row.names = FALSE)
cat("\nbestSubsets_s: the whole call; qr_s: qr() of [1 X y] alone;\n",
    "peak_mb: the most memory R held during the call above what it held before;\n",
    "data_mb: the size of X and y\n", sep = "")
