# Times the exhaustive ("dca") and branch-and-bound ("bba") searches of the
# .C entry against leaps::regsubsets(method = "exhaustive") on the same data in
# the same run, after checking that every size's best RSS agrees with leaps.
#
# Usage (from anywhere): Rscript bench/foundation.R
# Loads veskal from build/rlib when that exists, else the installed package.

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})
source(file.path(if (!is.na(script_path)) dirname(script_path) else "bench", "setup.R"))

n_obs <- 1000L
sizes <- c(20L, 25L, 30L)
dca_max_p <- 25L   # dca visits 2^(p-1) nodes: 2^29 at p = 30 takes far too long
rel_tol <- 1e-8

# A few informative variables among noise; some columns are correlated with
# others so that the bounds are not trivially tight.
make_data <- function(p, n, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  for (j in seq(4L, p, by = 4L)) x[, j] <- 0.8 * x[, j - 1L] + 0.6 * x[, j]
  for (j in seq(7L, p, by = 7L)) x[, j] <- 0.5 * x[, j] + 0.5 * x[, 1L] + 0.3 * x[, j - 2L]
  colnames(x) <- sprintf("x%02d", seq_len(p))
  beta <- numeric(p)
  informative <- c(1L, 3L, 6L, 10L, 15L)
  beta[informative] <- c(1.5, -1.0, 0.8, 0.5, -0.4)
  y <- drop(x %*% beta) + rnorm(n, sd = 2)
  list(x = x, y = y)
}

run_veskal <- function(method, x, y) {
  z <- cbind(1, x, y)
  storage.mode(z) <- "double"
  nvar <- ncol(x) + 1L
  nbest <- 1L
  out <- .C("R_veskal",
    method = method,
    nobs = nrow(z),
    ldInclusion = nvar,
    nvar = nvar,
    mark = 1L,
    nbest = nbest,
    radius = 0L,
    which = 0:(nvar - 1L),
    z = z,
    subsetRss = double(nvar * nbest),
    subsetAic = double(nvar * nbest),
    inclusion = integer(nvar * nbest * nvar),
    penalty = 0,
    tolerance = rep(1, nvar),
    nodeCount = 0L,
    status = 0L,
    PACKAGE = "veskal"
  )
  if (out$status != 0L) stop(method, ": R_veskal returned status ", out$status)
  # Row (m - 1) * nbest holds the best subset of size m (intercept included);
  # sizes 2..nvar are 1..p predictors.
  list(rss = out$subsetRss[(seq.int(2L, nvar) - 1L) * nbest + 1L], nodes = out$nodeCount)
}

run_leaps <- function(x, y) {
  fit <- leaps::regsubsets(x, y, nvmax = ncol(x), method = "exhaustive")
  summary(fit)$rss
}

# Mean elapsed seconds per call; repeats fast calls so the figure is not noise.
time_it <- function(f, min_total = 0.5, max_reps = 50L) {
  reps <- 0L
  start <- proc.time()[["elapsed"]]
  repeat {
    value <- f()
    reps <- reps + 1L
    total <- proc.time()[["elapsed"]] - start
    if (total >= min_total || reps >= max_reps) break
  }
  list(value = value, seconds = total / reps)
}

check_agreement <- function(label, ours, theirs) {
  if (length(ours) != length(theirs)) {
    stop(label, ": ", length(ours), " sizes but leaps reports ", length(theirs))
  }
  rel <- abs(ours - theirs) / pmax(abs(theirs), .Machine$double.xmin)
  bad <- which(rel > rel_tol)
  if (length(bad) > 0L) {
    stop(sprintf("%s: best RSS disagrees with leaps at size %d (%.12g vs %.12g)",
                 label, bad[1L], ours[bad[1L]], theirs[bad[1L]]))
  }
}

rows <- list()
add_row <- function(p, method, nodes, seconds, leaps_seconds, note = "") {
  rows[[length(rows) + 1L]] <<- data.frame(
    p = p, method = method, nodes = nodes, seconds = seconds,
    ratio = leaps_seconds / seconds, note = note, stringsAsFactors = FALSE)
}

for (p in sizes) {
  d <- make_data(p, n_obs, seed = 20240 + p)
  lp <- time_it(function() run_leaps(d$x, d$y))
  add_row(p, "leaps", NA_real_, lp$seconds, lp$seconds)
  for (method in c("dca", "bba")) {
    if (method == "dca" && p > dca_max_p) {
      add_row(p, method, NA_real_, NA_real_, NA_real_,
              sprintf("skipped: 2^%d nodes, too slow beyond p = %d", p - 1L, dca_max_p))
      next
    }
    ours <- time_it(function() run_veskal(method, d$x, d$y))
    check_agreement(sprintf("p = %d, %s", p, method), ours$value$rss, lp$value)
    add_row(p, method, ours$value$nodes, ours$seconds, lp$seconds)
  }
  cat(sprintf("p = %d done\n", p))
}

res <- do.call(rbind, rows)
cat(sprintf("\nn = %d observations, nbest = 1, intercept forced; leaps/ours = leaps_seconds / our_seconds\n",
            n_obs))
cat(sprintf("best RSS of every size agrees with leaps to relative %g\n\n", rel_tol))
fmt_num <- function(v, f) ifelse(is.na(v), "-", sprintf(f, v))
cat(sprintf("%3s  %-6s  %12s  %10s  %10s  %s\n", "p", "method", "nodes", "seconds", "leaps/ours", ""))
cat(sprintf("%3d  %-6s  %12s  %10s  %10s  %s\n",
            res$p, res$method, fmt_num(res$nodes, "%.0f"), fmt_num(res$seconds, "%.4f"),
            fmt_num(res$ratio, "%.2f"), res$note), sep = "")
