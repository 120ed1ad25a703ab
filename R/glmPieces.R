# The logistic or Poisson search of terms that bring the blocks they imply (an interaction
# without its margins, factors in a formula without intercept; see R/closure.R): the models are
# searched in the pieces of coverPieces(), in each of which every implied block is either
# absent or present through a forced unit, and the tables of the pieces are merged. Each piece
# is an ordinary native search of its units; its hidden units (the implied blocks present
# without their own term) are forced and count for no size.

# The search of `blocks` by searchGlmDesign(), in pieces when some unit implies blocks.
searchGlmUnits <- function(X, response, offset, searched, blocks, settings, criterion, family,
                           names, intercept) {
  counted <- if (is.null(blocks$shared)) rep(TRUE, length(blocks$columns)) else blocks$counted
  range <- sizeRange(settings$sizes, sum(counted[blocks$forced]), sum(counted),
                     unitNoun(blocks$kind))
  # A model holds a counted unit at least, as a piece's sizes count its hidden units too.
  counting <- if (!is.null(range)) range else c(max(sum(counted[blocks$forced]), 1L), sum(counted))
  found <- if (is.null(blocks$shared)) {
    searchGlmDesign(X, response, offset, searched, blocks, range, settings, criterion, family,
                    names, intercept)
  } else {
    pieces <- Filter(Negate(is.null), lapply(coverPieces(blocks), admissiblePiece,
                                             needs = blocks$needs))
    tables <- lapply(pieces, function(piece) {
      searchGlmPiece(X, response, offset, searched, blocks, piece, counting, settings,
                     criterion, family, names, intercept)
    })
    # A piece none of whose sizes is kept is not searched, and counts for nothing.
    tables <- Filter(function(table) table$search$method != "none", tables)
    if (length(tables) > 0L) mergeGlmTables(tables, settings, criterion, range, counted)
  }
  if (length(found$size) == 0L) failNoModel(counting, blocks)
  found
}

# One piece: its units (forced ones first) searched natively over the sizes of `range` (in
# counted units) that it holds. The table's sizes count the counted units, and
# its inclusion is over all the units of `blocks`.
searchGlmPiece <- function(X, response, offset, searched, blocks, piece, range, settings,
                           criterion, family, names, intercept) {
  units <- c(piece$forced, setdiff(piece$columns, piece$forced))
  hidden <- sum(!blocks$counted[piece$forced])
  pieceBlocks <- list(kind = blocks$kind, labels = blocks$labels[units],
                      columns = blocks$columns[units], forced = seq_along(piece$forced),
                      needs = if (!is.null(blocks$needs)) {
                        lapply(blocks$needs[units], function(n) match(n, units))
                      })
  found <- searchGlmDesign(X, response, offset, searched, pieceBlocks, range + hidden,
                           settings, criterion, family, names, intercept)
  found$size <- found$size - hidden
  inclusion <- matrix(FALSE, length(found$size), length(blocks$columns))
  inclusion[, units] <- found$inclusion
  found$inclusion <- inclusion
  found
}

# The tables of the pieces merged as those of least squares are (mergeTables()), with their
# deviances and native ranking values; the inclusion over the counted units only.
mergeGlmTables <- function(tables, settings, criterion, range, counted) {
  merged <- mergeTables(tables, settings$nbest, byCriterion = !is.null(criterion$name),
                        fit = "deviance", ranking = "value",
                        carried = c("criterion", "gap", "flags"))
  merged$inclusion <- merged$inclusion[, counted, drop = FALSE]
  merged$nobs <- tables[[1L]]$nobs
  merged$penalty <- tables[[1L]]$penalty
  merged$search <- mergedGlmSearch(lapply(tables, `[[`, "search"), settings, range)
  merged$search$tolerance <- max(c(0, unlist(lapply(tables, `[[`, "gap"))))
  merged
}

# The search facts of the pieces' searches together: their counts summed.
mergedGlmSearch <- function(searches, settings, range) {
  search <- searches[[1L]]
  for (name in c("nodes", "iterations", "childBounds", "earlyStops", "flaggedFits")) {
    search[[name]] <- sum(vapply(searches, function(s) as.double(s[[name]]), 0))
  }
  search$nbest <- as.integer(min(settings$nbest, .Machine$integer.max))
  search$threads <- max(vapply(searches, `[[`, 0L, "threads"))
  search$searches <- length(searches)
  search$sizeRange <- range
  search
}
