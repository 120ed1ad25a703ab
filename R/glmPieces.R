# The logistic or Poisson search of terms that bring the blocks they imply (an interaction
# without its margins, factors in a formula without intercept; see R/closure.R): the models are
# searched in the pieces of coverPieces(), in each of which every implied block is either
# absent or present through a forced unit, and the tables of the pieces are merged. Each piece
# is an ordinary native search of its units; its hidden units (the implied blocks present
# without their own term) are forced and count for no size.

# The search of `blocks` by searchGlmDesign(), in pieces when some unit implies blocks.
searchGlmUnits <- function(X, response, offset, searched, blocks, settings, criterion, family,
                           names, intercept) {
  if (is.null(blocks$shared)) {
    return(searchGlmDesign(X, response, offset, searched, blocks, settings, criterion, family,
                           names, intercept))
  }
  counted <- blocks$counted
  range <- sizeRange(settings$sizes, sum(counted[blocks$forced]), sum(counted),
                     unitNoun(blocks$kind))
  if (is.null(range)) range <- c(max(sum(counted[blocks$forced]), 1L), sum(counted))
  pieces <- Filter(Negate(is.null), lapply(coverPieces(blocks), admissiblePiece,
                                           needs = blocks$needs))
  tables <- lapply(pieces, function(piece) {
    searchGlmPiece(X, response, offset, searched, blocks, piece, range, settings, criterion,
                   family, names, intercept)
  })
  tables <- Filter(Negate(is.null), tables)
  if (length(tables) == 0L) failNoModel(range, blocks)
  mergeGlmTables(tables, settings, criterion, range, counted)
}

# One piece: its units (forced ones first) searched natively over the sizes of `range` (in
# counted units) that it holds; NULL when it holds none. The table's sizes count the counted
# units, and its inclusion is over all the units of `blocks`.
searchGlmPiece <- function(X, response, offset, searched, blocks, piece, range, settings,
                           criterion, family, names, intercept) {
  units <- c(piece$forced, setdiff(piece$columns, piece$forced))
  hidden <- sum(!blocks$counted[piece$forced])
  sizes <- c(max(range[1L] + hidden, length(piece$forced), 1L),
             min(range[2L] + hidden, length(units)))
  if (sizes[1L] > sizes[2L]) return(NULL)
  pieceBlocks <- list(kind = blocks$kind, labels = blocks$labels[units],
                      columns = blocks$columns[units], forced = seq_along(piece$forced),
                      needs = if (!is.null(blocks$needs)) {
                        lapply(blocks$needs[units], function(n) match(n, units))
                      })
  settings$sizes <- list(nmin = sizes[1L], nmax = sizes[2L])
  found <- searchGlmDesign(X, response, offset, searched, pieceBlocks, settings, criterion,
                           family, names, intercept)
  found$size <- found$size - hidden
  inclusion <- matrix(FALSE, length(found$size), length(blocks$columns))
  inclusion[, units] <- found$inclusion
  found$inclusion <- inclusion
  found
}

# The tables of the pieces merged: the nbest of every size by deviance, or the nbest by the
# criterion; the inclusion over the counted units only.
mergeGlmTables <- function(tables, settings, criterion, range, counted) {
  column <- function(name) unlist(lapply(tables, `[[`, name))
  deviance <- column("deviance")
  size <- column("size")
  df <- column("df")
  inclusion <- do.call(rbind, lapply(tables, `[[`, "inclusion"))
  penalty <- tables[[1L]]$penalty
  if (is.null(criterion$name)) {
    order <- order(size, deviance)
    rank <- stats::ave(seq_along(order), size[order], FUN = seq_along)
  } else {
    order <- order(deviance + penalty * df, df, size)
    rank <- seq_along(order)
  }
  keep <- rank <= settings$nbest
  order <- order[keep]
  searches <- lapply(tables, `[[`, "search")
  search <- searches[[1L]]
  for (name in c("nodes", "iterations", "childBounds", "earlyStops", "flaggedFits")) {
    search[[name]] <- sum(vapply(searches, function(s) as.double(s[[name]]), 0))
  }
  search$nbest <- as.integer(min(settings$nbest, .Machine$integer.max))
  search$threads <- max(vapply(searches, `[[`, 0L, "threads"))
  search$tolerance <- max(c(0, column("gap")))
  search$searches <- length(tables)
  search$sizeRange <- if (!is.null(settings$sizes$nmin) || !is.null(settings$sizes$nmax)) range
  list(size = size[order], df = df[order], rank = as.integer(rank[keep]),
       deviance = deviance[order], gap = column("gap")[order], flags = column("flags")[order],
       inclusion = inclusion[order, counted, drop = FALSE], nobs = tables[[1L]]$nobs,
       penalty = penalty, search = search)
}
