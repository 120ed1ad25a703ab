# The native search over units (the widths, needs and sizeRange arguments of R_veskal_factor),
# measured against peers in the same run:
#  1. a size range: the best models of 1 to 3 predictors with the intercept (nmax = 4,
#     sizeRange 1 .. 4 with the intercept forced) out of p = 60 and 150 AR(1) predictors (rho
#     0.9 and 0.5, 1000 rows): bba as the driver chooses it (adding columns), bba on the
#     dropping tree (kept by the environment variable VESKAL_DROPPING_TREE=1, which only the
#     driver's dispatch reads) and leaps::regsubsets(nvmax = 3, method = "exhaustive"),
#     interleaved: the same best RSS and models, seconds, ratios;
#  2. terms: designs of multi-level factors, numbers and their interactions, the search over
#     terms with marginality against a brute-force lm.fit() loop over every admissible term
#     subset (small design) and against the column search of the same columns (larger design):
#     nodes, seconds, the same best RSS as brute force;
#  3. how much of the tree marginality rules out: the share of term subsets that are
#     inadmissible, and the nodes of the walk (dca) with and without the needs.
# Usage, from the repository root, with the package installed into build/rlib:
#   Rscript bench/units.R
# Environment: VESKAL_UNITS_REPS, runs per timing, the minimum counts (3).

.libPaths(c(file.path(getwd(), "build", "rlib"), .libPaths()))
source(file.path("bench", "designs.R"))
loadNamespace("veskal")
reps <- as.integer(Sys.getenv("VESKAL_UNITS_REPS", "3"))

best_time <- function(f) {
  times <- numeric(reps)
  value <- NULL
  for (r in seq_len(reps)) {
    start <- proc.time()[["elapsed"]]
    value <- f()
    times[r] <- proc.time()[["elapsed"]] - start
  }
  list(seconds = min(times), value = value)
}

# The factor entry on [X y] (X with its intercept first), the first unit forced.
native <- function(x, y, method = "xbba2", widths = NULL, needs = NULL, sizeRange = NULL,
                   nbest = 1L, penalty = 0) {
  factor <- qr.R(qr(cbind(x, y)))
  units <- if (is.null(widths)) ncol(x) else length(widths)
  out <- .Call("R_veskal_factor", factor, nrow(x), 1L, as.integer(nbest), method, 1L,
               as.double(penalty), rep(1, units), FALSE, 1L, NULL,
               if (!is.null(widths)) as.integer(widths), needs,
               if (!is.null(sizeRange)) as.integer(sizeRange), NULL, PACKAGE = "veskal")
  if (out$status != 0L) stop("the native search failed: ", out$problem)
  out
}

# Runs the calls of fs one after another, reps times over (interleaved, so that the load of
# the machine falls on every contender alike), each timing `calls` calls in a row, and returns
# per call its smallest time per call and its last value.
interleaved <- function(fs, calls = 1L) {
  times <- matrix(Inf, reps, length(fs))
  values <- vector("list", length(fs))
  for (r in seq_len(reps)) {
    for (i in seq_along(fs)) {
      start <- proc.time()[["elapsed"]]
      for (k in seq_len(calls)) values[[i]] <- fs[[i]]()
      times[r, i] <- (proc.time()[["elapsed"]] - start) / calls
    }
  }
  lapply(seq_along(fs), function(i) list(seconds = min(times[, i]), value = values[[i]]))
}

# The factor entry with the dropping tree kept (VESKAL_DROPPING_TREE), whatever the sizes.
native_tree <- function(...) {
  Sys.setenv(VESKAL_DROPPING_TREE = "1")
  on.exit(Sys.unsetenv("VESKAL_DROPPING_TREE"))
  native(...)
}

cat("1. nmax = 4: the best 1 to 3 predictors and the intercept (sizeRange = 1:4) against\n",
    "   leaps (nvmax = 3): bba by adding columns (chosen by the driver), bba on the dropping\n",
    "   tree (VESKAL_DROPPING_TREE=1), leaps; ratios are leaps' seconds over ours\n\n", sep = "")
cat(sprintf("%5s %8s %9s %9s %9s %9s %9s %10s %10s %6s\n", "p", "design", "adding s",
            "tree s", "leaps s", "leaps/add", "leaps/tree", "add nodes", "tree nodes", "same"))
for (design in c("ar1-0.9", "ar1-0.5")) {
  for (p in c(60L, 150L)) {
    d <- make_synthetic(design, p, as.numeric(sub("ar1-", "", design)))
    x <- cbind(1, d$x)
    runs <- interleaved(list(
      function() native(x, d$y, method = "bba", sizeRange = c(1L, 4L)),
      function() native_tree(x, d$y, method = "bba", sizeRange = c(1L, 4L)),
      function() {
        summary(leaps::regsubsets(d$x, d$y, nvmax = 3, method = "exhaustive",
                                  really.big = TRUE))$rss
      }), calls = if (p <= 60L) 20L else 1L)
    best_rss <- function(out) out$rss[out$size > 1L][order(out$size[out$size > 1L])]
    same <- isTRUE(all.equal(best_rss(runs[[1]]$value), runs[[3]]$value, tolerance = 1e-9)) &&
      isTRUE(all.equal(best_rss(runs[[2]]$value), runs[[3]]$value, tolerance = 1e-9)) &&
      identical(runs[[1]]$value$inclusion, runs[[2]]$value$inclusion)
    cat(sprintf("%5d %8s %9.4f %9.4f %9.4f %9.2f %9.2f %10.0f %10.0f %6s\n", p, design,
                runs[[1]]$seconds, runs[[2]]$seconds, runs[[3]]$seconds,
                runs[[3]]$seconds / runs[[1]]$seconds, runs[[3]]$seconds / runs[[2]]$seconds,
                runs[[1]]$value$nodes, runs[[2]]$value$nodes, same))
  }
}
cat("\n")

# A design of terms: factors of several levels, numbers, and interactions; returns X with
# the intercept first, y, the widths of the terms (intercept first) and what each term needs,
# as R's terms() marks marginality (term i needs term j when j's variables are a subset of
# i's).
terms_design <- function(formula, n, seed) {
  set.seed(seed)
  data <- data.frame(f1 = factor(sample(letters[1:4], n, TRUE)),
                     f2 = factor(sample(letters[1:3], n, TRUE)),
                     f3 = factor(sample(letters[1:3], n, TRUE)),
                     x1 = rnorm(n), x2 = rnorm(n), x3 = rnorm(n), x4 = rnorm(n))
  mm <- model.matrix(formula, data)
  assign <- attr(mm, "assign")
  y <- drop(mm %*% rnorm(ncol(mm), sd = 0.3)) + rnorm(n)
  factors <- attr(terms(formula), "factors")
  k <- ncol(factors)
  needs <- c(list(integer(0)), lapply(seq_len(k), function(i) {
    contained <- vapply(seq_len(k), function(j) {
      j != i && all(factors[, i] >= (factors[, j] > 0))
    }, logical(1))
    as.integer(which(contained) + 1L)
  }))
  list(x = mm, y = y, widths = as.integer(tabulate(assign + 1L)), needs = needs,
       labels = c("(Intercept)", attr(terms(formula), "term.labels")))
}

# Every admissible term subset (intercept kept) by lm.fit: the best RSS of every size.
brute_force_terms <- function(d) {
  units <- length(d$widths)
  start <- cumsum(c(0L, d$widths))
  best <- rep(Inf, units)
  for (bits in seq_len(2^(units - 1) - 1)) {
    chosen <- c(1L, 1L + which(bitwAnd(bits, 2^(seq_len(units - 1) - 1)) > 0))
    if (!all(unlist(d$needs[chosen]) %in% chosen)) next
    cols <- unlist(lapply(chosen, function(u) (start[u] + 1):start[u + 1]))
    rss <- sum(lm.fit(d$x[, cols, drop = FALSE], d$y)$residuals^2)
    best[length(chosen)] <- min(best[length(chosen)], rss)
  }
  best[-1]
}

cat("\n2. Terms with marginality\n\n")
small <- terms_design(~ f1 * x1 + f2 * x2 + x3 + I(x3^2) + x1:x2 + f1:f2, 400, 11)
cat(sprintf("small design: %d terms in %d columns (%s)\n", length(small$widths),
            ncol(small$x), paste(small$labels[-1], collapse = " ")))
brute <- best_time(function() brute_force_terms(small))
# The search takes well under a millisecond: timed over 100 calls.
ours <- best_time(function() {
  for (i in 1:100) out <- native(small$x, small$y, widths = small$widths, needs = small$needs)
  out
})
ours$seconds <- ours$seconds / 100
rss <- ours$value$rss[ours$value$size > 1L]
cat(sprintf("  terms (xbba2): %.5f s, %.0f nodes; lm.fit loop: %.3f s; ratio %.0f; same RSS %s\n",
            ours$seconds, ours$value$nodes, brute$seconds, brute$seconds / ours$seconds,
            isTRUE(all.equal(rss, brute$value[is.finite(brute$value)], tolerance = 1e-9))))

large <- terms_design(~ f1 * x1 + f2 * x2 + f3 * x3 + x4 + I(x4^2) + x1:x2 + f1:f2 + x3:x4 +
                        f2:f3, 1000, 12)
cat(sprintf("large design: %d terms in %d columns\n", length(large$widths), ncol(large$x)))
cat(sprintf("  %-28s %10s %14s\n", "search", "seconds", "nodes"))
for (method in c("bba", "xbba2")) {
  t_terms <- best_time(function() native(large$x, large$y, method, widths = large$widths,
                                         needs = large$needs))
  t_blocks <- best_time(function() native(large$x, large$y, method, widths = large$widths))
  t_cols <- best_time(function() native(large$x, large$y, method))
  cat(sprintf("  %-28s %10.3f %14.0f\n", paste(method, "terms, marginality"),
              t_terms$seconds, t_terms$value$nodes))
  cat(sprintf("  %-28s %10.3f %14.0f\n", paste(method, "terms, no marginality"),
              t_blocks$seconds, t_blocks$value$nodes))
  cat(sprintf("  %-28s %10.3f %14.0f\n", paste(method, "columns"), t_cols$seconds,
              t_cols$value$nodes))
}

cat("\n3. What marginality rules out (dca, the whole tree)\n\n")
for (d in list(small, large)) {
  units <- length(d$widths)
  free <- units - 1L
  admissible <- 0
  for (bits in seq_len(2^free - 1)) {
    chosen <- c(1L, 1L + which(bitwAnd(bits, 2^(seq_len(free) - 1)) > 0))
    if (all(unlist(d$needs[chosen]) %in% chosen)) admissible <- admissible + 1
  }
  with_needs <- native(d$x, d$y, "dca", widths = d$widths, needs = d$needs)$nodes
  without <- native(d$x, d$y, "dca", widths = d$widths)$nodes
  cat(sprintf(paste0("%d free terms: %.0f of %.0f term subsets inadmissible (%.1f%%); ",
                     "dca nodes %.0f with the needs, %.0f without (%.1f%% of the tree not made)\n"),
              free, 2^free - 1 - admissible, 2^free - 1, 100 * (1 - admissible / (2^free - 1)),
              with_needs, without, 100 * (1 - with_needs / without)))
}
