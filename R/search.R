# The search shared by the formula and the matrix methods: checks the data, reduces it to the
# triangular factor of the weighted [X y] with one QR factorisation, runs the native search on
# that factor and assembles the table of models.

# X: the design, with its "(Intercept)" column first when the model has an intercept, or
# without it when addIntercept is set (the column of ones is then added here, in the one copy
# of the data that the QR factorisation needs). y: the response, weights: NULL or one per row.
# termColumns: for the formula method, the positions among the candidate columns of each
# term, so that include and exclude may name terms.
searchSubsets <- function(X, y, weights, intercept, include, exclude, nbest, criterion, method,
                          radius, tolerance, progress, threads, responseName,
                          termColumns = NULL,
                          addIntercept = FALSE, columnNames = colnames(X)) {
  if (is.environment(X)) {
    # The design handed over in an environment: take it out, so that rm(X) below frees it.
    holder <- X
    X <- holder$X
    rm("X", envir = holder)
  }
  nbest <- checkNbest(nbest)
  method <- checkMethod(method)
  radius <- checkRadius(radius)
  tolerance <- checkToleranceValues(tolerance)
  progress <- checkFlag(progress, "progress")
  threads <- checkThreads(threads)
  checkCriterion(criterion, 1)

  checkResponse(y, responseName, nrow(X))
  checkFinite(X, columnNames)
  weights <- checkWeights(weights, nrow(X))

  # The columns: the candidates are every column but the intercept.
  added <- if (addIntercept) 1L else 0L
  allNames <- c(if (addIntercept) "(Intercept)", columnNames)
  offset <- if (intercept) 1L else 0L
  candidates <- allNames[setdiff(seq_along(allNames), seq_len(offset))]
  if (intercept) {
    include <- dropInterceptName(include)
    if (is.character(exclude) && "(Intercept)" %in% exclude) {
      fail("`exclude` cannot leave out \"(Intercept)\": drop the intercept from the model ",
           "instead (a formula with `- 1`, or `intercept = FALSE`).")
    }
  }
  inc <- resolveColumns(include, "include", candidates, termColumns)
  exc <- resolveColumns(exclude, "exclude", candidates, termColumns)
  both <- intersect(inc, exc)
  if (length(both) > 0L) {
    fail("`include` and `exclude` both name ", quoteNames(candidates[both]), ".")
  }
  forcedAt <- c(seq_len(offset), inc + offset)   # positions in X
  keptAt <- setdiff(seq_along(allNames), exc + offset)
  if (length(keptAt) == 0L) {
    fail("there is no column to search over: the design has ",
         if (length(allNames) == 0L) "no columns" else "only excluded columns", ".")
  }

  # Rows: zero weights leave the fit and the count of observations, as in lm().
  rows <- if (is.null(weights)) NULL else which(weights > 0)
  nobs <- if (is.null(rows)) nrow(X) else length(rows)
  if (nobs <= length(keptAt)) {
    fail("there are too few observations: ", nobs, " observation", if (nobs != 1L) "s",
         if (!is.null(weights)) " with positive weight", " for ", length(keptAt),
         " design column", if (length(keptAt) != 1L) "s",
         "; the search needs more observations than columns.")
  }
  yk <- if (is.null(rows)) y else y[rows]
  if (all(yk == yk[1L])) {
    fail("the response `", responseName, "` is constant (every value is ", format(yk[1L]),
         "): there is nothing to explain.")
  }

  # The weighted [X y] of the kept rows and columns.
  fromX <- keptAt[keptAt > added] - added
  if (!is.null(rows) && length(rows) < nrow(X)) {
    Z <- X[rows, fromX, drop = FALSE]
    Z <- if (1L %in% keptAt && addIntercept) cbind(1, Z, y[rows]) else cbind(Z, y[rows])
  } else {
    if (length(fromX) < ncol(X)) X <- X[, fromX, drop = FALSE]
    Z <- if (1L %in% keptAt && addIntercept) cbind(1, X, y) else cbind(X, y)
  }
  rm(X)
  # No names: qr() would copy the whole matrix to name its columns.
  dimnames(Z) <- NULL
  sumLogWeights <- 0
  if (!is.null(weights)) {
    wk <- weights[rows]
    if (any(wk != 1)) Z <- Z * sqrt(wk)
    sumLogWeights <- sum(log(wk))
  }
  storage.mode(Z) <- "double"

  reduced <- reduceData(Z, keptAt, forcedAt, allNames)
  rm(Z)
  factor <- reduced$factor
  p <- ncol(factor) - 1L
  mark <- reduced$mark
  searchNames <- colnames(factor)[seq_len(p)]
  rssFull <- factor[p + 1L, p + 1L]^2
  # The (weighted) sums of squares of the response, raw and about its mean (the RSS of the
  # intercept alone, which comes first in the factor), from the factor as every RSS is.
  sumSquares <- sum(factor[, p + 1L]^2)
  tss <- if (intercept) sum(factor[-1L, p + 1L]^2) else sumSquares
  zeroRss <- perfectFitShare * sumSquares
  perfect <- rssFull <= zeroRss
  crit <- checkCriterion(criterion, nobs)
  tolerance <- expandTolerance(tolerance, p, mark, crit$penalty)

  if (perfect) {
    warning("the response is a linear combination of the columns (a perfect fit with RSS 0 up ",
            "to rounding): the AIC and BIC of the perfect fits are -Inf and Cp is NA.",
            call. = FALSE)
  }

  search <- list(method = method, radius = radius,
                 nbest = as.integer(min(nbest, .Machine$integer.max)),
                 tolerance = tolerance[seq_len(p) > mark], nodes = 0, threads = 1L)
  if (p == mark || p == 1L) {
    # Nothing to choose: the one model holds every column.
    found <- list(size = p, rank = 1L, rss = rssFull,
                  inclusion = matrix(TRUE, 1L, p))
    search$method <- "none"
  } else {
    perSize <- crit$penalty == 0 || perfect
    # A small tree is searched faster than threads start, and threads beyond the cores only
    # take memory (a search state each).
    if (p - mark < minColumnsForThreads) threads <- 1L
    threads <- min(threads, availableCores())
    found <- runNative(factor, nobs, mark, nbest, method, radius,
                       if (perSize) 0 else crit$penalty, tolerance, progress, threads)
    search$nodes <- found$nodes
    search$threads <- threads
  }

  infoCriterion <- function(rss, size, penalty) {
    informationCriterion(rss, size, penalty, nobs, sumLogWeights, zeroRss)
  }

  if (crit$penalty != 0 && perfect && length(found$size) > 1L) {
    # A perfect fit was searched per size (the native search ranks by the criterion
    # otherwise): rank over all sizes from the tables of every size (the best models by the
    # criterion are among the best of their size), ties of -Inf going to the smaller model.
    value <- infoCriterion(found$rss, found$size, crit$penalty)
    order <- order(value, found$size, found$rss)
    order <- order[seq_len(min(length(order), nbest))]
    found$size <- found$size[order]
    found$rss <- found$rss[order]
    found$inclusion <- found$inclusion[order, , drop = FALSE]
    found$rank <- seq_along(order)
  }

  # Back to the order of the design.
  originalOrder <- allNames[sort(match(searchNames, allNames))]
  inclusion <- found$inclusion[, match(originalOrder, searchNames), drop = FALSE]
  dimnames(inclusion) <- list(NULL, originalOrder)
  storage.mode(inclusion) <- "logical"

  models <- data.frame(size = as.integer(found$size), rank = as.integer(found$rank),
                       rss = found$rss)
  if (!is.null(crit$name)) models$criterion <- infoCriterion(found$rss, found$size, crit$penalty)
  labels <- modelLabels(models, !is.null(crit$name))
  rownames(models) <- labels
  rownames(inclusion) <- labels

  list(
    models = models,
    inclusion = inclusion,
    columns = list(
      design = allNames,
      searched = originalOrder,
      forced = searchNames[seq_len(mark)],
      excluded = allNames[exc + offset],
      aliased = reduced$aliased,
      intercept = intercept
    ),
    factor = factor,
    nobs = nobs,
    tss = tss,
    rssFull = rssFull,
    dfFull = nobs - p,
    sumLogWeights = sumLogWeights,
    zeroRss = zeroRss,
    perfectFit = perfect,
    criterion = crit$name,
    penalty = crit$penalty,
    search = search,
    response = responseName
  )
}

# -2 log L + penalty (size + 1), on the scale of AIC(lm) and BIC(lm): the log-likelihood of
# logLik.lm(), with sum(log(w)) / 2 for weights; -Inf for a perfect fit.
informationCriterion <- function(rss, size, penalty, nobs, sumLogWeights, zeroRss) {
  value <- nobs * (log(2 * pi * rss / nobs) + 1) + penalty * (size + 1) - sumLogWeights
  value[rss <= zeroRss] <- -Inf
  value
}

modelLabels <- function(models, byCriterion) {
  if (byCriterion) as.character(models$rank) else paste0(models$size, ".", models$rank)
}

dropInterceptName <- function(include) {
  if (is.character(include)) include <- include[include != "(Intercept)"]
  include
}

checkResponse <- function(y, responseName, nrows) {
  what <- paste0("the response `", responseName, "`")
  if (is.factor(y) || !is.numeric(y)) {
    fail(what, " must be numeric, not ",
         if (is.factor(y)) "a factor" else paste0("of type ", typeof(y)), ".")
  }
  if (!is.null(dim(y)) && !(length(dim(y)) == 2L && ncol(y) == 1L)) {
    fail(what, " must be a single vector, not a matrix with ", ncol(y), " columns.")
  }
  if (length(y) != nrows) {
    fail(what, " has ", length(y), " values but the design has ", nrows, " rows.")
  }
  bad <- sum(!is.finite(y))
  if (bad > 0L) {
    fail(what, " has ", bad, " value", if (bad > 1L) "s", " that ", if (bad > 1L) "are" else "is",
         " NA, NaN or Inf (after na.action); remove them or choose another na.action.")
  }
  invisible()
}

checkFinite <- function(X, columnNames) {
  if (nrow(X) == 0L) fail("there are no observations (the data have no rows).")
  # Column sums first: they are finite for finite columns unless they overflow.
  doubtful <- which(!is.finite(colSums(X)))
  if (length(doubtful) == 0L) return(invisible())
  counts <- colSums(!is.finite(X[, doubtful, drop = FALSE]))
  badColumns <- doubtful[counts > 0]
  counts <- counts[counts > 0]
  if (length(badColumns) == 0L) return(invisible())
  fail("the design column", if (length(badColumns) > 1L) "s", " ",
       paste0("\"", columnNames[badColumns], "\" (", counts, ")", collapse = ", "),
       " hold", if (length(badColumns) == 1L) "s", " NA, NaN or Inf values (after na.action);",
       " remove them or choose another na.action.")
}

checkWeights <- function(weights, nrows) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || !is.null(dim(weights)) && length(dim(weights)) > 1L &&
      ncol(weights) != 1L) {
    fail("`weights` must be a numeric vector, not ", showValue(weights), ".")
  }
  weights <- as.vector(weights)
  if (length(weights) != nrows) {
    fail("`weights` has ", length(weights), " values but there are ", nrows, " observations.")
  }
  if (any(!is.finite(weights))) {
    fail("`weights` must be finite (after na.action), not ",
         showValue(weights[!is.finite(weights)]), ".")
  }
  if (any(weights < 0)) {
    fail("`weights` must not be negative, not ", showValue(weights[weights < 0]), ".")
  }
  as.double(weights)
}

# The tolerance vector the native search reads: one entry per size 1..p.
expandTolerance <- function(tolerance, p, mark, penalty) {
  sizes <- p - mark
  if (length(tolerance) == 1L) return(rep(tolerance, max(p, 1L)))
  if (penalty != 0) {
    fail("`tolerance` must be a single number with a criterion, not ", showValue(tolerance),
         ".")
  }
  if (length(tolerance) != sizes) {
    fail("`tolerance` must be one number or one per size searched (", sizes, " size",
         if (sizes != 1L) "s", ": ", mark + 1L, " to ", p, "), not ", length(tolerance),
         " numbers.")
  }
  c(rep(1, mark), tolerance)
}

# One QR factorisation of the weighted [X y] (n x (p + 1), the response last) with lm()'s
# pivoting: the columns of X it finds aliased are those lm() finds, since the response comes
# after them; they leave the search. The triangle of the other columns and the response is
# then put into the order of the search (forced columns first) by a second QR factorisation
# of that small matrix.
reduceData <- function(Z, keptAt, forcedAt, allNames) {
  p0 <- ncol(Z) - 1L
  qrZ <- qr(Z, tol = aliasTolerance)
  rank <- qrZ$rank
  pivot <- qrZ$pivot
  if (rank >= 2L && pivot[rank] == p0 + 1L) {
    r <- rank - 1L
    factor <- qr.R(qrZ)[seq_len(rank), seq_len(rank), drop = FALSE]
    rm(qrZ)
    live <- pivot[seq_len(r)]
    rssFull <- factor[rank, rank]^2
  } else {
    # The response is (nearly) a combination of the columns before it, and the pivoting moved
    # it: factor X alone and add the response as Q'y.
    rm(qrZ)
    qrX <- qr(Z[, seq_len(p0), drop = FALSE], tol = aliasTolerance)
    r <- qrX$rank
    live <- qrX$pivot[seq_len(r)]
    qty <- qr.qty(qrX, Z[, p0 + 1L])
    rssFull <- sum(qty[-seq_len(r)]^2)
    R <- qr.R(qrX)[seq_len(r), seq_len(r), drop = FALSE]
    rm(qrX)
    factor <- rbind(cbind(R, qty[seq_len(r)]), 0)
  }
  if (r == 0L) {
    fail("there is no column to search over: every design column is zero (lm() would alias ",
         "them all).")
  }
  factor[r + 1L, r + 1L] <- sqrt(rssFull)
  liveAt <- keptAt[live]
  aliasedAt <- setdiff(keptAt, liveAt)
  aliased <- allNames[sort(aliasedAt)]
  forcedAliased <- intersect(aliasedAt, forcedAt)
  if (length(forcedAliased) > 0L) {
    fail("`include` forces ", quoteNames(allNames[sort(forcedAliased)]), " into every subset, ",
         "but lm() would alias ", if (length(forcedAliased) > 1L) "these columns" else "it",
         " (a linear combination of earlier columns); leave ",
         if (length(forcedAliased) > 1L) "them" else "it", " out of `include`.")
  }
  if (length(aliased) > 0L) {
    warning("left out of the search, as lm() would alias ",
            if (length(aliased) > 1L) "them" else "it", " (linear combinations of earlier ",
            "columns): ", quoteNames(aliased), ".", call. = FALSE)
  }

  forcedLive <- liveAt[liveAt %in% forcedAt]
  searchAt <- c(forcedLive, liveAt[!liveAt %in% forcedAt])
  perm <- match(searchAt, liveAt)
  if (!identical(perm, seq_len(r))) {
    # tol = 0: the columns have full rank, so this factorisation must not pivot.
    qrS <- qr(factor[, perm, drop = FALSE], tol = 0)
    if (qrS$rank != r || !identical(qrS$pivot, seq_len(r))) {
      fail("internal error: the reordered factor lost rank; please report this data set.")
    }
    z <- qr.qty(qrS, factor[, r + 1L])
    factor <- rbind(cbind(qr.R(qrS), z[seq_len(r)]), c(rep(0, r), sqrt(rssFull)))
  }
  dimnames(factor) <- list(NULL, c(allNames[searchAt], ".response"))
  list(factor = factor, mark = length(forcedLive), aliased = aliased)
}

# Runs the native search on the factor and re-raises an interrupt the R way.
runNative <- function(factor, nobs, mark, nbest, method, radius, penalty, tolerance,
                      progress, threads = 1L) {
  p <- ncol(factor) - 1L
  free <- p - mark
  # Ranks beyond the number of models can never be filled; by criterion the model of the
  # forced columns alone (mark >= 1) is ranked with the others.
  most <- if (penalty == 0) choose(free, floor(free / 2)) else 2^free - (mark == 0L)
  nb <- min(nbest, most)
  checkSearchBytes(p, mark, nb, nbest, penalty != 0, threads)
  result <- .Call("R_veskal_factor", factor, as.integer(nobs), as.integer(mark),
                  as.integer(nb), method, as.integer(radius), as.double(penalty),
                  as.double(tolerance), isTRUE(progress), as.integer(threads),
                  PACKAGE = "veskal")
  if (isTRUE(result$interrupted)) reraiseStop(result$condition)
  if (result$status == 1L) {
    if (!method %in% searchMethods) {
      fail("`method` must be one of ", quoteNames(searchMethods), ", not ", showValue(method),
           ".")
    }
    fail("the native search refused its arguments: ", result$problem, ".")
  }
  if (result$status != 0L) {
    change <- c(if (threads > 1L) "fewer threads", if (nbest > 1) "a smaller nbest")
    fail("the native search could not obtain the memory it needs (status ", result$status,
         "); ", if (length(change) > 0L) paste0("try ", paste(change, collapse = " or "))
         else paste0("the machine lacks the memory for a search over ", p, " columns"), ".")
  }
  inclusion <- result$inclusion
  if (!is.matrix(inclusion)) inclusion <- matrix(inclusion, ncol = p)
  list(size = as.integer(result$size), rank = as.integer(result$rank), rss = result$rss,
       inclusion = inclusion, nodes = result$nodes)
}

# Signals again what stopped the native search once its frames are gone: R's own error when
# a time limit passed (so that try() and tryCatch(error = ) catch it as in any R loop), an
# interrupt otherwise (Ctrl-C).
reraiseStop <- function(condition) {
  if (inherits(condition, "error")) {
    condition$call <- NULL
    stop(condition)
  }
  reraiseInterrupt()
}

# The storage the native search reports it takes (its tables, the search state of every thread
# and the copy of the table each thread keeps) against maxTableBytes; a refusal names what to
# change: the threads when one thread fits, else nbest, else the columns.
checkSearchBytes <- function(p, mark, nb, nbest, byCriterion, threads) {
  bytesOn <- function(t) {
    .Call("R_veskal_search_bytes", as.integer(p), as.integer(mark), as.integer(nb),
          byCriterion, as.integer(t), PACKAGE = "veskal")
  }
  bytes <- bytesOn(threads)
  if (bytes <= maxTableBytes) return(invisible())
  what <- paste0(" for the search tables of ", p, " columns (", p - mark, " to choose from)")
  allowed <- paste0("; at most ", formatBytes(maxTableBytes), " is allowed")
  alone <- bytesOn(1L)
  if (threads > 1L && alone <= maxTableBytes) {
    fitting <- max(which(vapply(seq_len(threads), bytesOn, numeric(1)) <= maxTableBytes))
    fail("`nbest` = ", format(nbest), " on ", threads, " threads needs about ",
         formatBytes(bytes), what, ", a copy on every thread", allowed,
         ": use fewer threads (threads = ", fitting, " fits) or a smaller nbest.")
  }
  if (nb > 1) {
    fail("`nbest` = ", format(nbest), " needs about ", formatBytes(alone), what, allowed,
         ": choose a smaller nbest.")
  }
  fail("the search over ", p, " columns needs about ", formatBytes(alone), " even with ",
       "`nbest` = 1", allowed, ": search fewer columns (`exclude`).")
}

reraiseInterrupt <- function() {
  signalCondition(structure(class = c("interrupt", "condition"),
                            list(message = "", call = NULL)))
  invokeRestart("abort")
}

formatBytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  k <- max(1L, min(length(units), floor(log(max(bytes, 1), 1000)) + 1L))
  paste(format(signif(bytes / 1000^(k - 1L), 3)), units[k])
}
