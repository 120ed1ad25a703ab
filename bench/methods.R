# Compares the search methods of the .Call entry on the triangular factor
# (dca, bba, pbba, xbba1, xbba2, hbba) over preordering radii, against
# leaps::regsubsets(method = "exhaustive") timed on the same data in the same
# run. Before a time is reported, every size's best RSS is checked against
# leaps (or, when leaps ran out of time, against the other methods). It then
# recommends a method and radius, spot-checks it with nbest = 10 and with the
# criterion (BIC) search, and shows what the factor entry gains over the .C
# entry that takes the raw data.
#
# Usage (from anywhere):
#   Rscript bench/methods.R [sizes]          e.g. Rscript bench/methods.R 20,25
#   VESKAL_BENCH_SIZES=20,25 Rscript bench/methods.R
# Sizes are numbers of candidate variables; the default is 20,25,30,35,40.
# VESKAL_BENCH_LEAPS_TIMEOUT sets the seconds leaps may take per fit (120).
# Loads veskal from build/rlib when that exists, else the installed package.

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})
source(file.path(if (!is.na(script_path)) dirname(script_path) else "bench", "setup.R"))

# ---------------------------------------------------------------- settings

parse_sizes <- function(text) {
  sizes <- suppressWarnings(as.integer(strsplit(text, "[, ]+")[[1L]]))
  if (length(sizes) == 0L || anyNA(sizes) || any(sizes < 2L)) {
    stop("sizes must be a comma-separated list of integers >= 2, got '", text, "'")
  }
  sizes
}
sizes <- local({
  args <- sub("^--sizes=", "", commandArgs(TRUE))
  text <- if (length(args) >= 1L) args[1L] else Sys.getenv("VESKAL_BENCH_SIZES", "20,25,30,35,40")
  parse_sizes(text)
})
leaps_timeout <- as.numeric(Sys.getenv("VESKAL_BENCH_LEAPS_TIMEOUT", "120"))

n_obs <- 1000L
rel_tol <- 1e-8
methods <- c("bba", "pbba", "xbba1", "xbba2", "hbba")
radii <- c(0L, 1L, 2L, 3L, 5L, 8L)
preordering <- c("pbba", "xbba1", "xbba2", "hbba")  # the methods that read the radius
dca_max_p <- 25L      # dca visits every node (2^(p-1)); about a second at p = 25, minutes by 30
spot_p <- 30L         # size of the nbest = 10 spot check
spot_nbest <- 10L
criterion_p <- c(30L, 40L)
criterion_penalty <- log(n_obs)   # BIC
raw_entry_p <- c(20L, 25L)        # sizes at which the .C entry on the raw data is timed

# ---------------------------------------------------------------- data

# A third of the variables are informative, with coefficients of varying
# size and sign, in noise; the columns follow an AR(1) correlation of 0.5 so
# that neighbouring predictors stand in for one another and the bounds are not
# trivially tight. The seed depends on p only, so every size is reproducible.
make_data <- function(p, n = n_obs, rho = 0.5) {
  set.seed(20240 + p)
  x <- matrix(rnorm(n * p), n, p)
  for (j in seq_len(p)[-1L]) x[, j] <- rho * x[, j - 1L] + sqrt(1 - rho^2) * x[, j]
  colnames(x) <- sprintf("x%02d", seq_len(p))
  informative <- seq(1L, p, by = 3L)
  beta <- numeric(p)
  beta[informative] <- rep(c(1, -0.7, 0.5, -0.35, 0.25), length.out = length(informative))
  # The noise (R^2 near 0.15) leaves many subsets of each size close to the
  # best, which is what makes a search work; with a strong signal every method
  # finishes in milliseconds and the comparison says nothing.
  y <- drop(x %*% beta) + rnorm(n, sd = 6)
  list(x = x, y = y, factor = qr.R(qr(cbind(1, x, y))))
}

data_cache <- new.env()
data_for <- function(p) {
  key <- as.character(p)
  if (is.null(data_cache[[key]])) data_cache[[key]] <- make_data(p)
  data_cache[[key]]
}

# ---------------------------------------------------------------- timing

# time_median() comes from bench/setup.R.

# ---------------------------------------------------------------- veskal

# The .Call entry on the factor of [1 X y]; the intercept is forced (mark = 1).
# Returns the table as a data frame in leaps' terms: size counts predictors only, and the
# model of the intercept alone, which the entry reports as its smallest size and leaps does
# not, is left out.
run_factor <- function(d, method, radius = 0L, nbest = 1L, penalty = 0) {
  factor <- d$factor
  out <- .Call("R_veskal_factor", factor, nrow(d$x), 1L, as.integer(nbest), method,
               as.integer(radius), as.double(penalty), rep(1, ncol(factor) - 1L), FALSE, 1L,
               NULL, NULL, NULL, NULL, NULL, PACKAGE = "veskal")
  if (out$status != 0L || isTRUE(out$interrupted)) {
    stop(sprintf("%s (radius %d): R_veskal_factor returned status %d%s", method, radius,
                 out$status, if (isTRUE(out$interrupted)) ", interrupted" else ""))
  }
  predictors <- out$size > 1L
  list(nodes = out$nodes,
       table = data.frame(size = out$size[predictors] - 1L, rank = out$rank[predictors],
                          rss = out$rss[predictors]))
}

# The .C entry on the raw data (ldr = nobs), as in bench/foundation.R; only
# the best subset of each size is asked for.
run_raw <- function(d, method) {
  z <- cbind(1, d$x, d$y)
  storage.mode(z) <- "double"
  nvar <- ncol(d$x) + 1L
  out <- .C("R_veskal",
    method = method, nobs = nrow(z), ldInclusion = nvar, nvar = nvar, mark = 1L,
    nbest = 1L, radius = 0L, which = 0:(nvar - 1L), z = z,
    subsetRss = double(nvar), subsetAic = double(nvar),
    inclusion = integer(nvar * nvar), penalty = 0, tolerance = rep(1, nvar),
    nodeCount = 0L, status = 0L,
    PACKAGE = "veskal")
  if (out$status != 0L) stop(method, ": R_veskal returned status ", out$status)
  # Entry m holds the best subset with m columns, the intercept included.
  list(nodes = out$nodeCount,
       table = data.frame(size = seq_len(nvar - 1L), rank = 1L, rss = out$subsetRss[-1L]))
}

# ---------------------------------------------------------------- leaps

# The best `nbest` RSS of every size, as a (size, rank, rss) data frame.
leaps_table <- function(d, nbest) {
  fit <- leaps::regsubsets(d$x, d$y, nvmax = ncol(d$x), nbest = nbest,
                           method = "exhaustive", really.big = TRUE)
  s <- summary(fit)
  size <- rowSums(s$which) - 1L   # the which matrix includes the intercept column
  rank <- stats::ave(seq_along(size), size, FUN = seq_along)
  data.frame(size = size, rank = rank, rss = s$rss)
}

# leaps may run for a very long time at 35-40 variables, so it runs in a
# forked child, timed there, and is killed when it does not report within
# `timeout` seconds. Returns NULL then.
run_leaps <- function(d, nbest = 1L, timeout = leaps_timeout) {
  job <- parallel::mcparallel(time_median(function() leaps_table(d, nbest)), silent = TRUE)
  got <- parallel::mccollect(job, wait = FALSE, timeout = timeout)
  if (is.null(got)) {
    tools::pskill(job$pid, tools::SIGKILL)
    suppressWarnings(parallel::mccollect(job, wait = FALSE, timeout = 5))  # reap it
    return(NULL)
  }
  result <- got[[1L]]
  if (inherits(result, "try-error")) stop("leaps failed: ", result)
  if (is.null(result)) stop("leaps child ended without a result")
  result
}

# ---------------------------------------------------------------- checks

# Every (size, rank) of `ours` must be present in `theirs` with the same RSS to
# relative `rel_tol`, and both must list the same rows.
check_agreement <- function(label, ours, theirs, against) {
  key <- function(t) paste(t$size, t$rank)
  if (nrow(ours) != nrow(theirs) || !setequal(key(ours), key(theirs))) {
    stop(sprintf("%s: %d (size, rank) rows but %s reports %d", label, nrow(ours),
                 against, nrow(theirs)))
  }
  theirs_rss <- theirs$rss[match(key(ours), key(theirs))]
  rel <- abs(ours$rss - theirs_rss) / pmax(abs(theirs_rss), .Machine$double.xmin)
  bad <- which(rel > rel_tol)
  if (length(bad) > 0L) {
    b <- bad[1L]
    stop(sprintf("%s: best RSS disagrees with %s at size %d rank %d (%.15g vs %.15g, rel %.3g); %d rows differ",
                 label, against, ours$size[b], ours$rank[b], ours$rss[b], theirs_rss[b],
                 rel[b], length(bad)))
  }
  invisible(TRUE)
}

# The reference a method is checked against: leaps when it finished, else the
# first method's table of the same run (so the methods still agree with each
# other), with a label that says which.
reference_for <- function(lp, first, first_label) {
  if (!is.null(lp)) list(table = lp$value, label = "leaps")
  else list(table = first, label = paste(first_label, "(leaps skipped)"))
}

# ---------------------------------------------------------------- main grid

# One row per (p, method, radius); radius is NA where the method ignores it.
configurations <- function(p) {
  out <- list(data.frame(method = "bba", radius = NA_integer_))
  for (m in preordering) out[[length(out) + 1L]] <- data.frame(method = m, radius = radii)
  rbind(if (p <= dca_max_p) data.frame(method = "dca", radius = NA_integer_), do.call(rbind, out))
}

rows <- list()
add_row <- function(...) rows[[length(rows) + 1L]] <<- data.frame(..., stringsAsFactors = FALSE)

fmt <- function(v, f) ifelse(is.na(v), "-", sprintf(f, v))

bench_size <- function(p, nbest = 1L) {
  d <- data_for(p)
  lp <- run_leaps(d, nbest)
  leaps_s <- if (is.null(lp)) NA_real_ else lp$seconds
  leaps_note <- if (is.null(lp)) sprintf("leaps skipped (>%g s)", leaps_timeout) else ""
  cat(sprintf("p = %d, nbest = %d: leaps %s\n", p, nbest,
              if (is.null(lp)) leaps_note else sprintf("%.3f s", leaps_s)))
  grid <- configurations(p)
  out <- list()
  first <- NULL
  for (i in seq_len(nrow(grid))) {
    method <- grid$method[i]
    radius <- grid$radius[i]
    r <- if (is.na(radius)) 0L else radius
    ours <- time_median(function() run_factor(d, method, r, nbest))
    if (is.null(first)) first <- ours$value$table
    ref <- reference_for(lp, first, grid$method[1L])
    check_agreement(sprintf("p = %d, nbest = %d, %s radius %s", p, nbest, method, fmt(radius, "%d")),
                    ours$value$table, ref$table, ref$label)
    out[[i]] <- data.frame(p = p, nbest = nbest, method = method, radius = radius,
                           nodes = ours$value$nodes, seconds = ours$seconds, calls = ours$calls,
                           leaps_seconds = leaps_s, ratio = leaps_s / ours$seconds,
                           note = leaps_note, stringsAsFactors = FALSE)
  }
  if (p > dca_max_p) {
    out[[length(out) + 1L]] <- data.frame(
      p = p, nbest = nbest, method = "dca", radius = NA_integer_, nodes = NA_real_,
      seconds = NA_real_, calls = NA_integer_, leaps_seconds = leaps_s, ratio = NA_real_,
      note = sprintf("dca skipped: 2^%d nodes, too slow beyond p = %d", p - 1L, dca_max_p),
      stringsAsFactors = FALSE)
  }
  do.call(rbind, out)
}

print_table <- function(res) {
  cat(sprintf("%3s  %-6s  %6s  %12s  %10s  %5s  %10s  %10s  %s\n",
              "p", "method", "radius", "nodes", "seconds", "calls", "leaps s", "leaps/ours", "note"))
  cat(sprintf("%3d  %-6s  %6s  %12s  %10s  %5s  %10s  %10s  %s\n",
              res$p, res$method, fmt(res$radius, "%d"), fmt(res$nodes, "%.0f"),
              fmt(res$seconds, "%.5f"), fmt(res$calls, "%d"), fmt(res$leaps_seconds, "%.4f"),
              fmt(res$ratio, "%.2f"), res$note), sep = "")
}

wall_start <- proc.time()[["elapsed"]]
cat(sprintf("n = %d observations, sizes %s, nbest = 1, intercept forced\n",
            n_obs, paste(sizes, collapse = ", ")))
res <- do.call(rbind, lapply(sizes, bench_size))

cat(sprintf("\nAll best RSS agree with the reference to relative %g (leaps where it finished).\n", rel_tol))
cat("seconds = median per call over 'calls' timed calls (batched under 10 ms); leaps/ours = leaps seconds / our seconds, same data, same run\n\n")
print_table(res)

# ---------------------------------------------------------------- recommendation

# Ranks the exact (method, radius) pairs. Total seconds over the sizes is
# dominated by the largest sizes, which is where the choice matters; the
# geometric mean of seconds weighted by p is shown beside it so that one size
# cannot decide alone. dca is left out: it is not run at every size.
rank_configs <- function(res) {
  r <- res[res$method != "dca" & !is.na(res$seconds), ]
  key <- paste(r$method, fmt(r$radius, "%d"))
  n_sizes <- length(unique(r$p))
  groups <- split(r, key)
  groups <- groups[vapply(groups, nrow, 1L) == n_sizes]
  s <- do.call(rbind, lapply(groups, function(g) data.frame(
    method = g$method[1L], radius = g$radius[1L], total = sum(g$seconds),
    wgeo = exp(sum(g$p * log(g$seconds)) / sum(g$p)),
    largest = g$seconds[which.max(g$p)], stringsAsFactors = FALSE)))
  s[order(s$total, s$wgeo), ]
}

# Radius NA (a method that ignores it) matches only NA.
identical_radius <- function(a, b) if (is.na(b)) is.na(a) else (!is.na(a) & a == b)

ranking <- rank_configs(res)
cat("\nExact methods ranked by total seconds over p =", paste(sizes, collapse = ", "), "\n")
cat(sprintf("%-6s  %6s  %10s  %14s  %12s\n", "method", "radius", "total s", "p-weighted geo", "largest-p s"))
cat(sprintf("%-6s  %6s  %10.5f  %14.6f  %12.5f\n", ranking$method, fmt(ranking$radius, "%d"),
            ranking$total, ranking$wgeo, ranking$largest), sep = "")
best <- ranking[1L, ]
best_radius <- if (is.na(best$radius)) 0L else best$radius
by_geo <- ranking[which.min(ranking$wgeo), ]
cat(sprintf("\nRecommended (least total time): method = \"%s\", radius = %s\n",
            best$method, fmt(best$radius, "%d")))
cat(sprintf("Least p-weighted geometric-mean time: method = \"%s\", radius = %s\n",
            by_geo$method, fmt(by_geo$radius, "%d")))

# ---------------------------------------------------------------- nbest = 10

cat(sprintf("\nSpot check: nbest = %d at p = %d (all (size, rank) RSS checked)\n", spot_nbest, spot_p))
spot <- bench_size(spot_p, nbest = spot_nbest)
print_table(spot)
spot_rank <- rank_configs(spot)
same_pair <- spot_rank$method == best$method & identical_radius(spot_rank$radius, best$radius)
cat(sprintf("Fastest with nbest = %d at p = %d: method = \"%s\", radius = %s (%.5f s); recommended pair: %.5f s\n",
            spot_nbest, spot_p, spot_rank$method[1L], fmt(spot_rank$radius[1L], "%d"),
            spot_rank$total[1L], spot_rank$total[same_pair][1L]))

# ---------------------------------------------------------------- criterion

# The criterion search keeps one table for all sizes; its best subset must be
# the per-size best of the size that minimises n log(RSS) + penalty * size.
check_criterion <- function(label, crit, per_size, penalty, n) {
  best_of <- per_size[per_size$rank == 1L, ]
  value <- n * log(best_of$rss) + penalty * best_of$size
  want <- best_of[which.min(value), ]
  got <- crit[crit$rank == 1L, ]
  if (nrow(got) != 1L || got$size != want$size ||
      abs(got$rss - want$rss) > rel_tol * abs(want$rss)) {
    stop(sprintf("%s: criterion search chose size %s RSS %.15g; per-size tables give size %d RSS %.15g",
                 label, paste(got$size, collapse = ","), got$rss[1L], want$size, want$rss))
  }
  invisible(TRUE)
}

cat(sprintf("\nCriterion search (penalty = log(%d)) with \"%s\", radius %d, against its per-size search\n",
            n_obs, best$method, best_radius))
cat(sprintf("%3s  %12s  %10s  %12s  %10s  %10s  %4s\n",
            "p", "crit nodes", "crit s", "size nodes", "size s", "size/crit", "best"))
for (p in criterion_p) {
  d <- data_for(p)
  per <- time_median(function() run_factor(d, best$method, best_radius))
  crit <- time_median(function() run_factor(d, best$method, best_radius, penalty = criterion_penalty))
  check_criterion(sprintf("p = %d, %s", p, best$method), crit$value$table, per$value$table,
                  criterion_penalty, n_obs)
  cat(sprintf("%3d  %12.0f  %10.5f  %12.0f  %10.5f  %10.2f  %4d\n", p, crit$value$nodes,
              crit$seconds, per$value$nodes, per$seconds, per$seconds / crit$seconds,
              crit$value$table$size[1L]))
}

# ---------------------------------------------------------------- raw data entry

# The .C entry factors the n x (p+2) data itself; the .Call entry starts from
# the (p+2) x (p+2) factor. The factor's cost (one QR in R) is shown apart so
# the sum can be compared too.
cat("\nbba on the raw data (.C) against bba on the factor (.Call); qr s = qr.R(qr(cbind(1, X, y)))\n")
cat(sprintf("%3s  %12s  %10s  %10s  %10s  %10s\n", "p", "nodes", ".C s", ".Call s", "qr s", ".C/.Call"))
for (p in raw_entry_p) {
  d <- data_for(p)
  lp <- run_leaps(d, 1L)
  raw <- time_median(function() run_raw(d, "bba"))
  fac <- time_median(function() run_factor(d, "bba"))
  qr_s <- time_median(function() qr.R(qr(cbind(1, d$x, d$y))))$seconds
  ref <- reference_for(lp, fac$value$table, ".Call bba")
  check_agreement(sprintf("p = %d, .C bba", p), raw$value$table, ref$table, ref$label)
  cat(sprintf("%3d  %12.0f  %10.5f  %10.5f  %10.5f  %10.2f\n", p, raw$value$nodes, raw$seconds,
              fac$seconds, qr_s, raw$seconds / fac$seconds))
}

cat(sprintf("\nTotal wall time %.1f s\n", proc.time()[["elapsed"]] - wall_start))
