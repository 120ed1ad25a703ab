# Every call of the native code: the search of a triangular factor (runNative()), the memory
# it takes (searchMemoryBytes()), the reduction of the data (dataTriangle()), the relay of its status to R's conditions, and the progress
# line of a search on workers. The GLM search's entry is called from R/glmSearch.R through
# the same relay. The native entries are declared in src/init.cpp.

# Runs the native search on the factor and re-raises an interrupt the R way.
#
# initialCuts: NULL, or cut values known before the search (per size, one RSS for each size
# forcedCount + 1 .. p; by criterion, one ranking value, as the `aic` the search returns):
# the search leaves out every subtree that can only give models above them, and keeps those
# equal to them.
#
# units: NULL (every column its own unit), or the `widths` of the units of the factor's
# columns in order (forced units first) and the `needs` of each (positions of the units it
# needs, or NULL for none). forcedCount, nbest and tolerance then count units. sizeRange: NULL, or
# the smallest and the largest size kept, in units, forced ones included (sizes beyond the
# units hold no model). criterion: NULL, or the criterion whose values the table carries (see
# tableCriterion()), which a search by criterion (penalty non-zero, its penalty) ranks by.
# guard: rows kept beyond nbest (see refitTable()). budget: NULL, or the seconds after which
# the search (on one thread) stops and returns the nodes still open as well (`open`, see
# R_veskal_subtree).
#
# The native code decides what there is to choose: with every unit forced, a single unit, or
# no free unit in the sizes kept, it returns the one model kept (or none) without a search.
runNative <- function(factor, nobs, forcedCount, nbest, method, radius, penalty, tolerance,
                      progress, threads = 1L, initialCuts = NULL, units = NULL,
                      sizeRange = NULL, criterion = NULL, guard = 0, budget = NULL) {
  columns <- ncol(factor) - 1L
  p <- if (is.null(units)) columns else length(units$widths)
  free <- p - forcedCount
  # Ranks beyond the number of models can never be filled; by criterion the model of the
  # forced columns alone (forcedCount >= 1) is ranked with the others.
  most <- if (penalty == 0) choose(free, floor(free / 2)) else 2^free - (forcedCount == 0L)
  nb <- max(1, min(nbest + guard, most))
  widths <- if (!is.null(units) && any(units$widths != 1L)) as.integer(units$widths)
  if (nobs <= columns) {
    # More columns than observations: the search by adding columns, on one thread.
    threads <- 1L
    checkAddingBytes(columns, forcedCount, nb, sizeRange[2L])
  } else {
    checkSearchBytes(columns, forcedCount, nb, nbest, penalty != 0, threads, widths)
  }
  needs <- if (!is.null(units$needs)) lapply(units$needs, as.integer)
  entry <- if (is.null(budget)) "R_veskal_factor" else "R_veskal_subtree"
  # The rows beyond nbest are guard rows, which the search cuts by the tie band (see tieBand).
  rows <- structure(as.integer(nb), guard = as.integer(nb - min(nbest, nb)))
  arguments <- list(factor, as.integer(nobs), as.integer(forcedCount), rows, method,
                    as.integer(radius), as.double(penalty), as.double(tolerance),
                    isTRUE(progress), as.integer(threads),
                    if (!is.null(initialCuts)) as.double(initialCuts), widths, needs,
                    if (!is.null(sizeRange)) as.integer(sizeRange), criterion)
  if (!is.null(budget)) arguments <- c(arguments, list(as.double(budget)))
  result <- do.call(.Call, c(list(entry), arguments, list(PACKAGE = "veskal")))
  open <- NULL
  if (!is.null(result$table)) {
    open <- result$open
    result <- result$table
  }
  relayNativeStatus(result, threads, nbest > 1, p)
  list(size = result$size, df = result$df, rank = result$rank, rss = result$rss,
       aic = result$aic, criterion = result$criterion, inclusion = result$inclusion,
       nodes = result$nodes, threads = result$threads,
       method = if (result$searched) method else "none", open = open)
}

# Stops as R would where a native search stopped or failed: an interrupt or a time limit
# signalled again, a refusal with the problem the entry names, a failure with what to change
# (fewer threads, a smaller nbest, or nothing for a search over `units` units on one thread).
relayNativeStatus <- function(result, threads, several, units) {
  if (isTRUE(result$interrupted)) reraiseStop(result$condition)
  if (result$status == 1L) fail("the native search refused its arguments: ", result$problem, ".")
  if (result$status != 0L) {
    change <- c(if (threads > 1L) "fewer threads", if (several) "a smaller nbest")
    fail("the native search could not obtain the memory it needs (status ", result$status,
         "); ", if (length(change) > 0L) paste0("try ", paste(change, collapse = " or "))
         else paste0("the machine lacks the memory for a search over ", units, " columns"), ".")
  }
  invisible()
}

# The threads a search with `free` units to choose from runs on: one below `fewest` (a small
# tree is searched faster than threads start), else as many as asked, but no more than the
# cores (beyond them threads only take memory, a search state each).
searchThreads <- function(asked, free, fewest) {
  if (free < fewest) 1L else min(asked, availableCores())
}

# The upper triangular factor R (Z = QR, R'R = Z'Z) of Z, the rows `rows` (NULL: all) of a
# column of ones (when `ones`), the columns `columns` of the numeric matrix x and the response
# y, each row times the square root of its weight (`weights`, one per row of x, or NULL):
# square, without dimnames, its trailing rows zero when Z has fewer rows than columns. A blocked
# Householder QR without pivoting, faster than qr() on many rows, that reads the rows where
# they are instead of a copy of Z. `finite`: whether every value of Z is finite (else the
# triangle is NaN).
dataTriangle <- function(x, y, ones, columns, rows = NULL, weights = NULL) {
  .Call("R_veskal_design_triangle", x, y, ones, as.integer(columns),
        if (!is.null(rows)) as.integer(rows), weights, PACKAGE = "veskal")
}

# The progress line of a search shared out to workers, in the form of the native search's own
# (the native code writes both).
progressLine <- function(share, nodes, seconds, done, total) {
  .Call("R_veskal_progress_line", as.double(share), as.double(nodes), as.double(seconds),
        as.double(done), as.double(total), PACKAGE = "veskal")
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

# The memory a native search of p columns (units of the given widths, NULL: one per column, of
# which forcedCount are forced) for nb ranks takes, against maxTableBytes: what the native search
# reports it takes (its tables, the search state of every thread and the copy of the table each
# thread keeps) and the R result of its models, with the copies that building it holds at once
# (resultBytesPerModel()). A refusal names what to change: the threads when one thread fits,
# else nbest, else the columns.
checkSearchBytes <- function(p, forcedCount, nb, nbest, byCriterion, threads, widths = NULL) {
  bytesOn <- function(t) searchMemoryBytes(p, forcedCount, nb, byCriterion, t, widths)
  bytes <- bytesOn(threads)
  if (bytes <= maxTableBytes) return(invisible())
  free <- (if (is.null(widths)) p else length(widths)) - forcedCount
  what <- paste0(" for the search tables and the result of ", p, " columns (", free,
                 if (!is.null(widths)) " units", " to choose from)")
  allowed <- paste0("; at most ", formatBytes(maxTableBytes), " is allowed")
  alone <- bytesOn(1L)
  # (nb may exceed nbest by the guard rows, see refitTable(): the advice is about nbest.)
  several <- nb > 1 && nbest > 1
  if (threads > 1L && alone <= maxTableBytes) {
    fitting <- max(which(vapply(seq_len(threads), bytesOn, numeric(1)) <= maxTableBytes))
    fail(if (several) paste0("`nbest` = ", format(nbest), " on ") else "the search on ",
         threads, " threads needs about ", formatBytes(bytes), what, ", a copy on every thread",
         allowed, ": use fewer threads (threads = ", fitting, " fits)",
         if (several) " or a smaller nbest", ".")
  }
  if (several) {
    fail("`nbest` = ", format(nbest), " needs about ", formatBytes(alone), what, allowed,
         ": choose a smaller nbest.")
  }
  fail("the search over ", p, " columns needs about ", formatBytes(alone), " even with ",
       "`nbest` = 1", allowed, ": search fewer columns (`exclude`).")
}

# The storage of the search by adding columns (p columns, forcedCount forced, sizes up to largest):
# a triangle of cross-products per level of the walk below the largest size, the tables and
# the R result (see searchMemoryBytes()), against maxTableBytes.
checkAddingBytes <- function(p, forcedCount, nb, largest) {
  dim <- p - forcedCount + 1
  bytes <- 8 * dim^2 * max(2, largest - forcedCount) + (p - forcedCount) * nb * (4 * p + 12) +
    resultModels(p - forcedCount, nb, FALSE) * resultBytesPerModel(p)
  if (bytes <= maxTableBytes) return(invisible())
  fail("the search of models of up to ", largest, " columns out of ", p, " needs about ",
       formatBytes(bytes), "; at most ", formatBytes(maxTableBytes), " is allowed: choose a ",
       "smaller `nmax`", if (nb > 1) " or `nbest`", ", or search fewer columns (`exclude`).")
}

# The bytes of checkSearchBytes(): the native search's own, and the R result of at most
# resultModels() models over its units.
searchMemoryBytes <- function(p, forcedCount, nb, byCriterion, threads, widths = NULL) {
  units <- if (is.null(widths)) p else length(widths)
  native <- .Call("R_veskal_search_bytes", as.integer(p), as.integer(forcedCount), as.integer(nb),
                  byCriterion, as.integer(threads), widths, PACKAGE = "veskal")
  native + resultModels(units - forcedCount, nb, byCriterion) * resultBytesPerModel(units)
}

# The most models a search with `free` units to choose from returns for nb ranks: nb by
# criterion, at most nb of every size, and the model of the forced units.
resultModels <- function(free, nb, byCriterion) {
  if (byCriterion) return(nb + 1)
  sum(pmin(nb, choose(free, seq_len(free)))) + 1
}

# The R memory one model of a result takes at the peak of building it, over `units` units: the
# native result list (28 + 4 units bytes), its inclusion as numbers for the columns of each
# model (8 units), the inclusion over every unit (4 units), the criterion and its temporaries,
# the label of the model (a string), the result's data frame and inclusion, and the garbage of
# these copies that R has not collected yet. Measured (the growth of gc()'s maximum over a
# search of one model) by criterion: 450 to 700 bytes at 17 to 21 units, 600 at 31; this holds
# them with a margin.
resultBytesPerModel <- function(units) 512 + 16 * units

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
