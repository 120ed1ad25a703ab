# Models of every size found by cheap greedy passes over the pieces of a search, before any
# subtree runs. Each is a real subset of full rank that the search covers, so for every size
# the nbest-th best of them is a cut value that the final table can only match or beat: the
# subtrees handed out first start from these values instead of empty tables, as the search in
# one process starts its later subtrees from the models of the earlier ones.
#
# Per piece, three orders of its columns (forced first): by the RSS a column's removal from
# the model of all of them costs (dropOrder()), the reverse of backward elimination, and
# forward selection. Each order gives its leading subsets, and the leading subsets that skip
# one of its free columns (for nbest > 1: many distinct models of each size near the best).
# Then the exact table of the piece's search restricted to the first half of its free columns
# by forward selection: the nbest best of the small and middle sizes among the columns that
# matter most, at about the square root of the cost of the whole search.

# The greedy models of `pieces` as a table (size, rss, aic, inclusion over the columns of R),
# every model once and only of the sizes the search keeps; `settings`, `penalty` and `tolerance`
# as for searchPiece(). The RSS is raised by greedyRssSlack times the response's sum of
# squares: the native search computes the RSS of the same subset along other rotations, and a
# cut below its value would leave that very subset out. `penalty` > 0 also gives the native criterion value of each model (as the
# native table's `aic`), else NA.
greedyModels <- function(R, pieces, nobs, settings, penalty, tolerance) {
  perPiece <- lapply(pieces, function(piece) {
    orders <- greedyOrders(R, piece)
    c(lapply(orders, function(o) orderModels(R, o$order, o$forcedCount)),
      list(strongHalfModels(R, piece, orders$forward$order, nobs, settings, penalty,
                            tolerance)))
  })
  models <- do.call(rbindModels, unlist(perPiece, recursive = FALSE))
  models <- subsetModels(models, !duplicated(models$inclusion) &
                           inSizeRange(models$size, settings$sizeRange))
  models$rss <- models$rss + greedyRssSlack * sumOfSquares(R[, ncol(R)])
  models$aic <- if (penalty == 0) rep(NA_real_, length(models$rss)) else
    nativeCriterion(models$rss, models$size, nobs, penalty, settings$tableCriterion)
  models
}

# Whether models of these sizes are kept by the search of size range `range` (NULL: every
# size). A model of another size is no cut value: by criterion it could beat every model the
# table may hold.
inSizeRange <- function(size, range) {
  if (is.null(range)) return(rep(TRUE, length(size)))
  size >= range[1L] & size <= range[2L]
}

# The three greedy orders of a piece's columns, each with the number of forced columns first.
greedyOrders <- function(R, piece) {
  forcedCount <- length(piece$forced)
  lapply(list(drop = c(piece$forced, dropOrder(R, piece)), backward = backwardOrder(R, piece),
              forward = forwardOrder(R, piece)),
         function(order) list(order = order, forcedCount = forcedCount))
}

# The columns of a piece by backward elimination from the model of all of them: the free
# column whose removal costs least goes first, and ends the order; forced columns first.
backwardOrder <- function(R, piece) {
  forcedCount <- length(piece$forced)
  kept <- c(piece$forced, setdiff(piece$columns, piece$forced))
  removed <- integer(0)
  while (length(kept) > forcedCount + 1L) {
    cheapest <- forcedCount + which.min(dropCosts(R, kept, forcedCount))
    removed <- c(kept[cheapest], removed)
    kept <- kept[-cheapest]
  }
  c(kept, removed)
}

# The columns of a piece by forward selection from its forced columns: each step adds the
# free column that lowers the RSS most.
forwardOrder <- function(R, piece) {
  chosen <- piece$forced
  candidates <- setdiff(piece$columns, piece$forced)
  while (length(candidates) > 0L) {
    best <- candidates[which.max(additionGains(R, chosen, candidates))]
    chosen <- c(chosen, best)
    candidates <- setdiff(candidates, best)
  }
  chosen
}

# The RSS each of `candidates` removes when added to the model of `chosen` (the rows of R
# stand for the data: R'R is the cross-product of [X y]).
additionGains <- function(R, chosen, candidates) {
  y <- R[, ncol(R)]
  columns <- R[, candidates, drop = FALSE]
  if (length(chosen) > 0L) {
    fit <- qr(R[, chosen, drop = FALSE], tol = 0)
    columns <- qr.resid(fit, columns)
    y <- qr.resid(fit, y)
  }
  gain <- drop(crossprod(columns, y))^2 / colSums(columns^2)
  gain[!is.finite(gain)] <- -Inf
  gain
}

# The models of an order of columns whose first `forcedCount` are forced: its leading subsets of
# sizes forcedCount + 1 .. p, and for each free position j those of the order without column j that
# reach past j (the shorter ones are leading subsets of the order itself).
orderModels <- function(R, order, forcedCount) {
  p <- length(order)
  skipping <- lapply(seq_len(p - forcedCount) + forcedCount, function(j) {
    if (j == p) return(NULL)
    leadingModels(R, order[-j], sizes = seq.int(j, p - 1L))
  })
  leading <- leadingModels(R, order, seq_len(p - forcedCount) + forcedCount)
  do.call(rbindModels, c(list(leading), skipping))
}

# The models order[1 .. s] for s in `sizes`, from one factorisation of the columns in order.
leadingModels <- function(R, order, sizes) {
  p <- length(order)
  factor <- searchFactor(R, order)
  tail <- factor[seq_len(p + 1L), p + 1L]^2
  rssAfter <- rev(cumsum(rev(tail)))
  inclusion <- matrix(FALSE, length(sizes), ncol(R) - 1L)
  for (i in seq_along(sizes)) inclusion[i, order[seq_len(sizes[i])]] <- TRUE
  list(size = as.integer(sizes), rss = rssAfter[sizes + 1L], inclusion = inclusion)
}

# The table of the search of `piece` among its forced columns and the first half of its free
# columns in the forward order `forward` (nothing when that leaves fewer than two).
strongHalfModels <- function(R, piece, forward, nobs, settings, penalty, tolerance) {
  forcedCount <- length(piece$forced)
  half <- floor((length(forward) - forcedCount) / 2)
  if (half < 2L) return(NULL)
  strong <- list(forced = piece$forced, columns = forward[seq_len(forcedCount + half)])
  found <- searchPiece(R, strong, nobs, utils::modifyList(settings, list(progress = FALSE)),
                       penalty, tolerance)
  list(size = found$size, rss = found$rss, inclusion = found$inclusion)
}

# The models of several tables as one; NULL ones are left out.
rbindModels <- function(...) {
  parts <- Filter(Negate(is.null), list(...))
  list(size = unlist(lapply(parts, `[[`, "size"), use.names = FALSE),
       rss = unlist(lapply(parts, `[[`, "rss"), use.names = FALSE),
       inclusion = do.call(rbind, lapply(parts, `[[`, "inclusion")))
}

subsetModels <- function(models, keep) {
  list(size = models$size[keep], rss = models$rss[keep],
       inclusion = models$inclusion[keep, , drop = FALSE],
       aic = if (!is.null(models$aic)) models$aic[keep])
}

# The ranking value the native search gives a model of `size` columns and RSS `rss` on nobs
# observations by `criterion` (see tableCriterion(); NULL: the information criterion of
# `penalty`), for a cut: -2 log L + penalty (size + 1) without the weights' term, or in the
# form of Cp or adjusted R2. Its rounding differs from the native code's, which the RSS's
# margin (greedyRssSlack) covers.
nativeCriterion <- function(rss, size, nobs, penalty, criterion = NULL) {
  form <- if (is.null(criterion)) "information" else criterion$form
  switch(form,
         information = penalisedFit(gaussianMinusTwoLogLik(rss, nobs), size + 1, penalty),
         Cp = rss / criterion$scale - nobs + penalty * size,
         adjR2 = ifelse(nobs - penalty * size > 0,
                        rss / (criterion$scale * (nobs - penalty * size)), Inf))
}

# The subtree of `subtrees` that holds each model (the subtrees partition the subsets: a model
# lies in the one whose forced columns it holds and whose columns hold it).
homeSubtrees <- function(models, subtrees) {
  home <- rep(NA_integer_, length(models$size))
  k <- ncol(models$inclusion)
  for (t in seq_along(subtrees)) {
    holdsForced <- rowSums(models$inclusion[, subtrees[[t]]$forced, drop = FALSE]) ==
      length(subtrees[[t]]$forced)
    outside <- setdiff(seq_len(k), subtrees[[t]]$columns)
    withinColumns <- rowSums(models$inclusion[, outside, drop = FALSE]) == 0L
    home[is.na(home) & holdsForced & withinColumns] <- t
  }
  home
}
