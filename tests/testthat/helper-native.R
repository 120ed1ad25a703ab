# Helpers for the tests of the native entry R_veskal: a wrapper that lays out the 16 .C
# arguments and hands back the outputs, and a brute-force oracle that fits every subset with
# qr().

double_xmax <- .Machine$double.xmax

# Calls R_veskal on z (nobs x (nvar + 1), response last). penalty 0 selects the per-size
# branch, anything else the criterion branch. The output vectors are prefilled with the
# sentinels rss_fill and aic_fill so that untouched entries can be recognised; node_fill
# prefills the node count and status_fill the status. The search only sets the ones of an
# inclusion row, so the rows it owns start at zero; inc_fill prefills the rows it must leave
# alone (per size: the rows of sizes 1..mark), or every entry with inc_fill_all = TRUE.
veskal_native <- function(method, z, mark = 0L, nbest = 1L, radius = -1L, penalty = 0,
                          tolerance = NULL, which = NULL, ld_inclusion = NULL,
                          rss_fill = 0, aic_fill = 0, inc_fill = 0L, inc_fill_all = FALSE,
                          node_fill = 0L, status_fill = -1L) {
  z <- as.matrix(z)
  nobs <- nrow(z)
  nvar <- ncol(z) - 1L
  if (is.null(tolerance)) tolerance <- rep(1, nvar)
  if (is.null(which)) which <- seq_len(nvar) - 1L
  if (is.null(ld_inclusion)) ld_inclusion <- nvar
  per_size <- isTRUE(penalty == 0)
  nrow_out <- if (per_size) nvar * nbest else nbest
  inclusion <- matrix(0L, nrow_out, ld_inclusion)
  if (inc_fill_all) {
    inclusion[] <- as.integer(inc_fill)
  } else if (per_size && mark > 0) {
    inclusion[seq_len(mark * nbest), ] <- as.integer(inc_fill)
  }
  out <- .C("R_veskal",
    method = as.character(method),
    nobs = as.integer(nobs),
    ldInclusion = as.integer(ld_inclusion),
    nvar = as.integer(nvar),
    mark = as.integer(mark),
    nbest = as.integer(nbest),
    radius = as.integer(radius),
    which = as.integer(which),
    z = as.double(z),
    subsetRss = rep(as.double(rss_fill), nrow_out),
    subsetAic = rep(as.double(aic_fill), nrow_out),
    inclusion = as.integer(t(inclusion)),
    penalty = as.double(penalty),
    tolerance = as.double(tolerance),
    nodeCount = as.integer(node_fill),
    status = as.integer(status_fill),
    NAOK = TRUE,
    PACKAGE = "veskal"
  )
  list(
    rss = out$subsetRss,
    aic = out$subsetAic,
    inclusion = matrix(out$inclusion, nrow = nrow_out, ncol = ld_inclusion, byrow = TRUE),
    nodeCount = out$nodeCount,
    status = out$status,
    per_size = per_size,
    nvar = nvar, nobs = nobs, mark = as.integer(mark), nbest = as.integer(nbest)
  )
}

# Random regression data: nvar standard normal regressors with some correlation, and a
# response that depends on a few of them plus noise.
native_data <- function(nobs, nvar, seed) {
  set.seed(seed)
  x <- matrix(rnorm(nobs * nvar), nobs, nvar)
  if (nvar > 1) x[, 2] <- x[, 2] + 0.5 * x[, 1]
  beta <- rnorm(nvar) * rbinom(nvar, 1, 0.6)
  y <- drop(x %*% beta) + rnorm(nobs)
  cbind(x, y)
}

# Bit mask (0-based variables) <-> logical membership.
mask_of <- function(incl_row) sum(2^(which(incl_row != 0) - 1))
mask_vars <- function(mask, nvar) bitwAnd(mask, 2L^(seq_len(nvar) - 1L)) != 0

# RSS of the regression of the response on every subset of the regressors (no intercept),
# indexed by mask + 1; the empty subset has the sum of squares of the response.
brute_rss <- function(z) {
  z <- as.matrix(z)
  nvar <- ncol(z) - 1L
  y <- z[, nvar + 1L]
  masks <- 0:(2^nvar - 1)
  vapply(masks, function(mask) {
    cols <- which(mask_vars(mask, nvar))
    if (length(cols) == 0) return(sum(y^2))
    sum(qr.resid(qr(z[, cols, drop = FALSE]), y)^2)
  }, numeric(1))
}

# Table of the candidate subsets for a given mark: every mask that holds the first mark
# variables and at least one more, with its size and RSS.
candidate_subsets <- function(rss_all, nvar, mark) {
  masks <- 0:(2^nvar - 1)
  need <- 2^mark - 1
  size <- as.integer(rowSums(outer(masks, 2L^(seq_len(nvar) - 1L), bitwAnd) != 0))
  keep <- bitwAnd(masks, need) == need & size > mark
  data.frame(mask = masks[keep], size = size[keep], rss = rss_all[keep])
}

criterion_value <- function(rss, size, nobs, penalty) {
  loglik <- -(nobs / 2) * (log(2 * pi * rss / nobs) + 1)
  -2 * loglik + penalty * (size + 1)
}

near_rel <- function(got, want, tol = 1e-9) {
  abs(got - want) <= tol * pmax(abs(want), 1e-300)
}

# The checks below collect descriptions of every discrepancy instead of raising one
# expectation per rank, so that large tables stay cheap; expect_no_problems() reports them.
expect_no_problems <- function(problems, label) {
  problems <- unlist(problems)
  shown <- utils::head(problems, 10)
  expect(length(problems) == 0,
         sprintf("%s: %d problem(s):\n%s", label, length(problems),
                 paste(shown, collapse = "\n")))
  invisible(problems)
}

# Prefixes each problem with a label describing the call.
tag_problems <- function(problems, label) {
  if (length(problems) == 0) character(0) else paste0(label, ": ", problems)
}

# Problems of one inclusion row that should name a subset of `size` variables holding the
# first mark ones.
row_problems <- function(row, size, mark, lab) {
  p <- character(0)
  if (!all(row %in% c(0L, 1L))) p <- c(p, paste(lab, "inclusion entries not 0/1"))
  if (sum(row) != size) p <- c(p, sprintf("%s: %d ones, want %d", lab, sum(row), size))
  if (mark > 0 && !all(row[seq_len(mark)] == 1L))
    p <- c(p, paste(lab, "misses a marked variable"))
  p
}

# Per-size result against brute force. Rows of sizes 1..mark must still hold the prefilled
# sentinels rss_fill / inc_fill, subsetAic must still hold aic_fill. With `factors` the RSS
# of rank b of size m may lie anywhere in [truth, factors[m] * truth].
per_size_problems <- function(res, rss_all, rss_fill = 0, inc_fill = 0L, aic_fill = 0,
                              factors = NULL) {
  nvar <- res$nvar
  mark <- res$mark
  nbest <- res$nbest
  p <- character(0)
  if (!identical(res$status, 0L)) return(sprintf("status %d", res$status))
  if (!all(res$aic == aic_fill)) p <- c(p, "subsetAic was written")
  cand <- candidate_subsets(rss_all, nvar, mark)
  for (m in seq_len(nvar)) {
    rows <- (m - 1) * nbest + seq_len(nbest)
    if (m <= mark) {
      if (!all(res$rss[rows] == rss_fill)) p <- c(p, sprintf("size %d RSS written", m))
      if (!all(res$inclusion[rows, ] == inc_fill))
        p <- c(p, sprintf("size %d inclusion written", m))
      next
    }
    truth <- sort(cand$rss[cand$size == m])
    seen <- numeric(0)
    for (b in seq_len(nbest)) {
      r <- rows[b]
      lab <- sprintf("size %d rank %d", m, b)
      got <- res$rss[r]
      if (b > length(truth)) {
        if (!identical(got, double_xmax))
          p <- c(p, sprintf("%s: RSS %.17g, want double.xmax", lab, got))
        if (!all(res$inclusion[r, ] == 0L)) p <- c(p, paste(lab, "unfilled rank has ones"))
        next
      }
      if (is.null(factors)) {
        if (!near_rel(got, truth[b]))
          p <- c(p, sprintf("%s: RSS %.17g, want %.17g", lab, got, truth[b]))
      } else {
        lo <- truth[b] * (1 - 1e-9)
        hi <- factors[m] * truth[b] * (1 + 1e-9)
        if (!(got >= lo && got <= hi))
          p <- c(p, sprintf("%s: RSS %.17g outside [%.17g, %.17g]", lab, got, truth[b],
                            factors[m] * truth[b]))
      }
      rp <- row_problems(res$inclusion[r, ], m, mark, lab)
      p <- c(p, rp)
      if (length(rp) == 0) {
        mask <- mask_of(res$inclusion[r, ])
        if (!near_rel(got, rss_all[mask + 1]))
          p <- c(p, sprintf("%s: exported RSS %.17g, its subset has %.17g", lab, got,
                            rss_all[mask + 1]))
        seen <- c(seen, mask)
      }
    }
    if (anyDuplicated(seen) > 0) p <- c(p, sprintf("size %d: a subset appears twice", m))
  }
  p
}

# Criterion-branch result against brute force over every size mark+1..nvar.
criterion_problems <- function(res, rss_all, penalty) {
  nvar <- res$nvar
  mark <- res$mark
  nbest <- res$nbest
  if (!identical(res$status, 0L)) return(sprintf("status %d", res$status))
  p <- character(0)
  cand <- candidate_subsets(rss_all, nvar, mark)
  truth <- sort(criterion_value(cand$rss, cand$size, res$nobs, penalty))
  seen <- numeric(0)
  for (i in seq_len(nbest)) {
    lab <- sprintf("rank %d", i)
    if (i > length(truth)) {
      if (!identical(res$rss[i], double_xmax))
        p <- c(p, sprintf("%s: RSS %.17g, want double.xmax", lab, res$rss[i]))
      if (!identical(res$aic[i], double_xmax))
        p <- c(p, sprintf("%s: criterion %.17g, want double.xmax", lab, res$aic[i]))
      if (!all(res$inclusion[i, ] == 0L)) p <- c(p, paste(lab, "unfilled rank has ones"))
      next
    }
    if (!near_rel(res$aic[i], truth[i]))
      p <- c(p, sprintf("%s: criterion %.17g, want %.17g", lab, res$aic[i], truth[i]))
    row <- res$inclusion[i, ]
    size <- sum(row)
    if (size <= mark) p <- c(p, sprintf("%s: size %d not above mark", lab, size))
    rp <- row_problems(row, size, mark, lab)
    p <- c(p, rp)
    if (length(rp) == 0) {
      mask <- mask_of(row)
      if (!near_rel(res$rss[i], rss_all[mask + 1]))
        p <- c(p, sprintf("%s: exported RSS %.17g, its subset has %.17g", lab, res$rss[i],
                          rss_all[mask + 1]))
      if (!near_rel(res$aic[i], criterion_value(res$rss[i], size, res$nobs, penalty)))
        p <- c(p, sprintf("%s: criterion disagrees with its RSS and size", lab))
      seen <- c(seen, mask)
    }
  }
  if (anyDuplicated(seen) > 0) p <- c(p, "a subset appears twice")
  p
}
