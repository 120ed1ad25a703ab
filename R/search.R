# The steps after the design is prepared: choose the columns, reduce the design to its
# triangle, search the triangle, and build the result. bestSubsets() methods call
# fitBestSubsets() as lm() calls lm.fit().

# `settings` comes from checkSearchSettings(); `criterion` from checkCriterion(). `reduce`
# makes the reduced design of the kept columns: reduceDesign() from the rows of the design,
# or for rows read in chunks the reduction of their merged triangle (chunkReducer()).
fitBestSubsets <- function(design, include, exclude, settings, criterion, call, class,
                           reduce = reduceDesign) {
  chosen <- chooseUnits(design, include, exclude)
  largest <- largestModel(chosen$blocks, settings$sizes)
  reduced <- dropRedundantColumns(reduce(design, chosen$keptAt, largest), chosen$blocks)
  found <- searchReduced(reduced, settings, criterion)
  newBestSubsets(found, reduced, chosen, design, criterion, call, class)
}

# The kept and forced units (see R/units.R) and the design columns they hold. The candidates
# are the units of the design; include and exclude name or number them (with columns, names
# of terms stand for all their columns). Under hierarchy, the terms that need an excluded
# term have no admissible model and are left out with it.
chooseUnits <- function(design, include, exclude) {
  allNames <- design$columnNames
  offset <- if (design$intercept) 1L else 0L
  units <- design$units
  if (design$intercept) {
    include <- dropInterceptName(include)
    checkInterceptNotExcluded(exclude)
  }
  termColumns <- if (units$kind == "columns") design$termColumns
  noun <- unitNoun(units$kind)
  inc <- resolveUnits(include, "include", units$labels, termColumns, noun)
  exc <- resolveUnits(exclude, "exclude", units$labels, termColumns, noun)
  checkIncludeExcludeDisjoint(inc, exc, units$labels)
  checkIncludeMarginal(inc, units)
  left <- unique(c(exc, unitsNeeding(exc, units$needs)))
  unitNumbers <- seq_along(units$labels)
  kept <- unitNumbers[!unitNumbers %in% left]
  keptAt <- ascending(unique(c(seq_len(offset), unitColumns(units, kept) + offset,
                               impliedColumns(units, kept) + offset)))
  if (length(keptAt) == 0L) {
    fail("there is no column to search over: the design has ",
         if (length(allNames) == 0L) "no columns" else "only excluded columns", ".")
  }
  blocks <- searchUnits(units, kept, inc, design$intercept, keptAt)
  list(keptAt = keptAt, blocks = blocks,
       forcedNames = allNames[keptAt][unitColumns(blocks, blocks$forced)],
       excludedNames = if (length(left) > 0L) {
         setdiff(allNames[unitColumns(units, left) + offset], allNames[keptAt])
       } else character(0),
       excludedUnits = units$labels[left])
}

# The reduced design without the columns of a unit that are linear combinations of the unit's
# other columns (a level no row has, a dummy repeated): lm() aliases them in every model that
# holds the unit, whose columns span the same space without them, so every model keeps its
# fit. Dependencies between units are left to the search (see fullRankPieces()). Adds the
# units of the columns kept (`blocks`, from the units of the chosen columns) and the columns
# dropped (`redundant`); from here on the reduced design alone holds the units searched.
dropRedundantColumns <- function(reduced, blocks) {
  R <- reduced$triangle
  # (Only a unit of several columns can hold one that its other columns span.)
  severalColumns <- blocks$columns[lengths(blocks$columns) >= 2L]
  redundant <- unlist(lapply(severalColumns, function(at) {
    qrUnit <- qr(R[, at, drop = FALSE], tol = aliasTolerance)
    if (qrUnit$rank == 0L) return(integer(0))
    at[qrUnit$pivot[-seq_len(qrUnit$rank)]]
  }))
  reduced$blocks <- blocks
  reduced$redundant <- character(0)
  if (length(redundant) == 0L) return(reduced)
  names <- reduced$columnNames
  keep <- setdiff(seq_along(names), redundant)
  warning("the design columns ", quoteNames(names[sort(redundant)]), " are linear ",
          "combinations of the other columns of their ", unitNoun(blocks$kind), "s: lm() ",
          "would alias them in every model; they are left out.", call. = FALSE)
  # No pivoting: the triangle of the kept columns in their order, R'R = Z'Z as before.
  qrKept <- qr(R[, c(keep, ncol(R)), drop = FALSE], tol = 0)
  reduced$triangle <- qr.R(qrKept)
  reduced$columnNames <- names[keep]
  reduced$redundant <- names[sort(redundant)]
  remap <- function(at) match(setdiff(at, redundant), keep)
  reduced$blocks$columns <- lapply(blocks$columns, remap)
  if (!is.null(blocks$implied)) reduced$blocks$implied <- lapply(blocks$implied, remap)
  reduced
}

# NULL without nmax; else the largest model nmax allows: its size (`nmax`) and the most design
# columns a model of that size holds (the forced units and the widest free ones).
largestModel <- function(blocks, sizes) {
  if (is.null(sizes$nmax)) return(NULL)
  widths <- lengths(blocks$columns)
  forced <- seq_along(widths) %in% blocks$forced
  free <- sort(widths[!forced], decreasing = TRUE)
  list(nmax = sizes$nmax,
       columns = sum(widths[forced]) + sum(free[seq_len(min(length(free),
                                                            max(0L, sizes$nmax - sum(forced))))]))
}

dropInterceptName <- function(include) {
  if (is.character(include)) include <- include[include != "(Intercept)"]
  include
}

# The search over every subset of full rank of the reduced design that holds the forced
# units (and, under hierarchy, is admissible). Returns the table of models (size in units, df
# in columns, rank, rss, inclusion over the units) with the facts about the design the result
# reports.
searchReduced <- function(reduced, settings, criterion) {
  blocks <- reduced$blocks
  R <- reduced$triangle
  names <- reduced$columnNames
  columnCount <- length(names)
  # More columns than observations: the small models only (nmax below the observations, see
  # checkObservationCount()), searched by adding single columns, each model tested for its
  # rank natively; the design as a whole has no rank to split by, nor a model of every column.
  wide <- reduced$nobs <= columnCount
  forced <- unitColumns(blocks, blocks$forced)
  checkForcedFullRank(R, forced, names)
  checkDistributable(settings, blocks)
  if (wide) checkWideSearch(settings, blocks, criterion, reduced$nobs, columnCount)
  dependency <- if (wide) {
    list(rank = NA_integer_, aliased = integer(0), rssFull = NA_real_)
  } else {
    findAliased(R)
  }
  sumSquares <- sumOfSquares(R[, columnCount + 1L])
  checkResponseScale(sumSquares)
  tss <- if (reduced$intercept) sumOfSquares(R[-1L, columnCount + 1L]) else sumSquares
  zeroRss <- zeroRssOf(sumSquares, tss)
  perfect <- !wide && dependency$rssFull <= zeroRss
  if (perfect && identical(criterion$name, "Cp")) {
    fail("`criterion = \"Cp\"` needs the residual variance of the model of every column, ",
         "which is 0 here: the response is a linear combination of the columns (a perfect ",
         "fit). Choose another criterion.")
  }
  if (perfect) {
    warning("the response is a linear combination of the columns (a perfect fit with RSS 0 up ",
            "to rounding): the AIC and BIC of the perfect fits are -Inf and Cp is NA.",
            call. = FALSE)
  }
  if (length(dependency$aliased) > 0L) warnDependent(names[dependency$aliased])

  forcedCount <- length(blocks$forced)
  unitCount <- if (is.null(blocks$counted)) length(blocks$labels) else sum(blocks$counted)
  # Every unit holds a column, so no model of full rank holds more units than the rank.
  largest <- if (wide) unitCount else min(unitCount, dependency$rank)
  settings$sizeRange <- sizeRange(settings$sizes, forcedCount, unitCount, unitNoun(blocks$kind))
  sizes <- searchedSizes(forcedCount, largest, settings$sizeRange)
  penalty <- criterionPenalty(criterion, reduced$nobs)
  fit <- list(nobs = reduced$nobs, tss = tss, rssFull = dependency$rssFull,
              dfFull = reduced$nobs - dependency$rank, sumLogWeights = reduced$sumLogWeights,
              zeroRss = zeroRss, perfectFit = perfect, intercept = reduced$intercept)
  # A perfect fit is ranked from the tables of every size: its AIC and BIC are -Inf, the
  # smallest perfect fits first. So is a search of more columns than observations, where only
  # the search finds a small model that fits perfectly.
  perSize <- is.null(criterion$name) || perfect || wide
  nativePenalty <- if (perSize) 0 else penalty
  # The native tables carry each model's criterion value; a search of every size, the BIC
  # that marks its best model (bestByBic()).
  settings$tableCriterion <- if (is.null(criterion$name)) {
    tableCriterion("BIC", log(reduced$nobs), fit)
  } else {
    tableCriterion(criterion$name, penalty, fit)
  }
  tolerance <- expandTolerance(settings$tolerance, largest, sizes, nativePenalty)
  pieces <- if (wide) list(list(forced = blocks$forced, columns = seq_along(blocks$columns))) else
    fullRankPieces(R, blocks, names, dependency$rank, coverPieces(blocks))
  # The search keeps `guard` models more than asked for, so that models tied at the last row
  # reach the table whichever path found them (see refitTable()); more when they all tie.
  settings$guard <- guardRows
  byCriterion <- !is.null(criterion$name)
  repeat {
    kept <- settings$nbest + settings$guard
    tables <- if (settings$distribute) {
      searchOnWorkers(R, pieces, reduced$nobs, settings, nativePenalty, tolerance, names)
    } else {
      lapply(pieces, function(piece) {
        searchPiece(R, piece, reduced$nobs, settings, nativePenalty, tolerance, blocks = blocks)
      })
    }
    if (wide && any(unlist(lapply(tables, `[[`, "rss")) <= zeroRss)) {
      perfect <- fit$perfectFit <- TRUE
      warning("the response is a linear combination of the columns of some models (a perfect ",
              "fit with RSS 0 up to rounding): their AIC and BIC are -Inf.", call. = FALSE)
    }
    # The native search ranks its table by size, or by the criterion when it searched by one;
    # R merges only what it could not rank: several pieces, or a perfect fit, by the values the
    # native tables hold.
    rankedNatively <- length(tables) == 1L && perSize == is.null(criterion$name)
    found <- if (rankedNatively) tableOf(tables[[1L]]) else
      mergeTables(tables, kept, byCriterion)
    if (length(found$size) == 0L) failNoModel(settings$sizeRange, blocks)
    found <- refitTable(found, R, blocks, kept, byCriterion, reduced$nobs,
                        settings$tableCriterion)
    if (lastRowsDecided(found, settings$nbest, kept, byCriterion)) break
    settings$guard <- 2L * kept
  }
  found <- mergeTables(list(found), settings$nbest, byCriterion, breakTies = TRUE)
  settings$guard <- NULL
  checkTableScale(found$rss)
  found$marked <- if (is.null(criterion$name)) {
    bestByBic(found, R, pieces, blocks, settings, largest, fit)
  } else {
    markedRow(found, 1L, "criterion")
  }
  # The hidden units of implied blocks (see coverPieces()) are no units of the models.
  if (!is.null(blocks$counted)) {
    found$inclusion <- found$inclusion[, blocks$counted, drop = FALSE]
    found$marked$inclusion <- found$marked$inclusion[blocks$counted]
  }
  searched <- any(vapply(tables, function(t) !identical(t$method, "none"), logical(1)))
  found$search <- list(method = if (searched) settings$method else "none",
                       radius = settings$radius,
                       nbest = as.integer(min(settings$nbest, .Machine$integer.max)),
                       tolerance = tolerance[sizes],
                       nodes = sum(vapply(tables, `[[`, 0, "nodes")) + found$marked$nodes,
                       threads = max(vapply(tables, `[[`, 0L, "threads")),
                       searches = length(pieces), subtrees = length(tables),
                       sizeRange = settings$sizeRange)
  found$facts <- list(aliased = c(reduced$redundant, names[dependency$aliased]),
                      rssFull = dependency$rssFull,
                      dfFull = reduced$nobs - dependency$rank, tss = tss, zeroRss = zeroRss,
                      perfectFit = perfect, penalty = penalty)
  found
}

# The model a search by BIC over the sizes kept returns, which the result of a search of every
# size marks (see markedRow()). Where every free unit has the same number of columns, the
# models of one size have the same number of coefficients, so the best by BIC is the best by
# BIC of the table; so too for a perfect fit, whose BIC is -Inf, as a search by BIC ranks it
# (from the tables of every size). Otherwise a search by BIC finds it, starting from the BIC of
# the table's best: it visits only the subtrees that could beat that model.
bestByBic <- function(found, R, pieces, blocks, settings, largest, fit) {
  # The table's best by BIC (the native tables' values, see searchReduced()), ties broken as
  # mergeTables() breaks them within one table.
  best <- order(found$aic, found$df, found$size, found$rss)[1L]
  freeWidths <- lengths(blocks$columns)[!seq_along(blocks$columns) %in% blocks$forced]
  # (Units that bring implied blocks make models of one size differ in their columns.)
  if (fit$perfectFit || (is.null(blocks$shared) && all(freeWidths == freeWidths[1L]))) {
    return(markedRow(found, best, "table"))
  }
  inTable <- tableOf(lapply(found[tableColumns], `[`, best))
  inTable$inclusion <- found$inclusion[best, , drop = FALSE]
  # The searches keep the models whose BIC is at most the table's best, by the same values
  # as the table's: every model they leave out ranks after it.
  cuts <- list(value = inTable$aic)
  settings$nbest <- 1L
  exact <- rep(1, max(largest, 1L))
  searched <- lapply(pieces, function(piece) {
    searchPiece(R, piece, fit$nobs, settings, settings$tableCriterion$penalty, exact,
                cuts = cuts, blocks = blocks)
  })
  marked <- markedRow(mergeTables(c(list(inTable), searched), 1L, byCriterion = TRUE), 1L,
                      "search")
  marked$nodes <- sum(vapply(searched, `[[`, 0, "nodes"))
  marked
}

# The marked model of a result: the model of row `row` of a table of models (size, df, rss and
# its row of the inclusion matrix), and how it was found: "criterion" (the best of a search by
# a criterion), "table" (the best by BIC of a search of every size, whose table holds it) or
# "search" (a search by BIC over all sizes found it, in `nodes` nodes).
markedRow <- function(table, row, foundBy) {
  list(size = table$size[row], df = table$df[row], rss = table$rss[row],
       inclusion = table$inclusion[row, ], foundBy = foundBy, nodes = 0)
}

# The sizes whose models the search chooses (the forced units alone are no choice): forcedCount + 1
# to largest, within the size range when there is one.
searchedSizes <- function(forcedCount, largest, range) {
  first <- max(forcedCount + 1L, if (!is.null(range)) range[1L] else 1L)
  last <- min(largest, if (!is.null(range)) range[2L] else largest)
  if (first > last) integer(0) else seq.int(first, last)
}

# The search of the tree on workers cuts it into subtrees of single columns; units of several
# columns and marginality are searched in one process.
checkDistributable <- function(settings, blocks) {
  if (settings$distribute && !plainColumns(blocks)) {
    fail("`distribute = TRUE` searches single columns without marginality only; this search ",
         "has ", if (!is.null(blocks$needs)) "terms that need others" else
           if (!is.null(blocks$shared)) "terms that span others" else
             paste0(unitNoun(blocks$kind), "s of several columns"),
         ": use distribute = FALSE (and `threads`), or select = \"columns\".")
  }
  invisible()
}

# A search over more columns than observations: of single columns (the native search adds
# them one at a time and tests each model's rank), in this process, by a criterion that needs
# no model of every column.
checkWideSearch <- function(settings, blocks, criterion, nobs, columns) {
  what <- paste0("with more design columns (", columns, ") than observations (", nobs, ")")
  if (!plainColumns(blocks)) {
    fail(what, " the search chooses among single columns: ",
         if (is.null(blocks$needs)) paste0(unitNoun(blocks$kind), "s of several columns") else
           "terms that need others", " are not supported; use select = \"columns\" (or no ",
         "`groups`), or fewer columns.")
  }
  if (settings$distribute) fail("`distribute = TRUE` needs more observations than columns; ",
                                what, " use distribute = FALSE.")
  if (identical(criterion$name, "Cp")) {
    fail("`criterion = \"Cp\"` needs the residual variance of the model of every column, ",
         "which ", what, " fits the data exactly: choose \"AIC\", \"BIC\" or \"adjR2\".")
  }
  invisible()
}

failNoModel <- function(range, blocks) {
  fail("no model of ", if (!is.null(range)) paste0("sizes ", range[1L], " to ", range[2L], " "),
       "has full rank", if (!is.null(blocks$needs)) " and holds the terms it needs",
       ": widen `nmin` and `nmax`, or search fewer aliased ", unitNoun(blocks$kind), "s.")
}

# The RSS at or below which a model is a perfect fit: zero up to the rounding of the response's
# sum of squares, and negligible next to the tss the models explain. The second keeps a row of
# a huge weight, which the intercept fits alone and whose square dominates the first, from
# making every model a perfect fit.
zeroRssOf <- function(sumSquares, tss) {
  min(perfectFitShare * sumSquares, sqrt(perfectFitShare) * tss)
}

# The sum of squares of v as sum() gives it (in long double, as the native search sums the
# RSS of the forced columns alone, so that the two agree to the bit), scaled only where the
# squares overflow.
sumOfSquares <- function(v) {
  plain <- sum(v^2)
  if (is.finite(plain)) return(plain)
  scale <- max(abs(v))
  if (scale == 0 || !is.finite(scale)) return(scale^2)
  scale^2 * sum((v / scale)^2)
}

# The columns lm() would alias (a pivoting QR of the triangle with lm()'s tolerance, in the
# design order), the rank, and the RSS of the model of all the columns that stay.
findAliased <- function(R, columns = seq_len(ncol(R) - 1L)) {
  columnCount <- ncol(R) - 1L
  if (identical(columns, seq_len(columnCount)) && clearlyFullRank(R, columnCount)) {
    return(list(rank = columnCount, aliased = integer(0),
                rssFull = sumOfSquares(R[columnCount + 1L, columnCount + 1L])))
  }
  qrX <- qr(R[, columns, drop = FALSE], tol = aliasTolerance)
  rank <- qrX$rank
  if (rank == 0L) {
    fail("there is no column to search over: every design column is zero (lm() would alias ",
         "them all).")
  }
  qty <- qr.qty(qrX, R[, columnCount + 1L])
  aliased <- ascending(columns[qrX$pivot[-seq_len(rank)]])
  list(rank = rank, aliased = aliased, rssFull = sumOfSquares(qty[-seq_len(rank)]))
}

warnDependent <- function(aliased) {
  warning("the design columns are linearly dependent (lm() would alias ", quoteNames(aliased),
          "): the search keeps the subsets of full rank only.", call. = FALSE)
}

# The subsets of full rank that hold the forced units and are admissible, as a list of
# pieces (forced, columns) of units (for a search of single columns, the units are the
# columns) whose columns have full rank, every such subset in exactly one piece. A dependent
# set C of columns cannot lie whole in a subset of full rank: such a subset lacks a first unit
# u_j of the units holding C (not forced); piece j forces u_1 .. u_(j - 1) and leaves u_j out.
# Few dependencies give few pieces, and the later pieces, with more units forced, are the
# smaller searches. `rank` is the rank findAliased() found for all the columns in their order:
# when it is full, every piece has full rank, without another QR.
#
# `start`: NULL, or the pieces to split (by default one of every unit); a hidden unit and the
# unit of its own term, which hold the same columns, are never in one piece.
fullRankPieces <- function(R, blocks, names, rank = findAliased(R)$rank, start = NULL) {
  if (is.null(start)) start <- list(list(forced = blocks$forced,
                                         columns = seq_along(blocks$columns)))
  pending <- start
  pieces <- list()
  # Every set of columns of a design of full rank has full rank (a piece never holds a hidden
  # unit with the unit of its own term, which have the same columns).
  fullRank <- rank == ncol(R) - 1L
  at <- 0L
  while (at < length(pending)) {
    at <- at + 1L
    piece <- admissiblePiece(pending[[at]], blocks$needs)
    # A piece without units holds no model (of a formula without intercept, none is empty).
    if (is.null(piece) || length(piece$columns) == 0L) next
    dependent <- if (!fullRank) {
      forced <- unitColumns(blocks, piece$forced)
      if (!hasFullRank(R, forced)) next
      dependentSet(R, c(forced, setdiff(unitColumns(blocks, piece$columns), forced)))
    }
    if (is.null(dependent)) {
      pieces[[length(pieces) + 1L]] <- piece
      # The pieces of the start split by dependencies count against the limit.
      if (length(pieces) > maxSearchPieces + length(start) - 1L) {
        failTooManyDependencies(names, R)
      }
      next
    }
    unitOf <- integer(ncol(R) - 1L)
    for (u in piece$columns) unitOf[blocks$columns[[u]]] <- u
    free <- setdiff(unique(unitOf[dependent]), piece$forced)
    for (j in seq_along(free)) {
      pending[[length(pending) + 1L]] <- list(forced = c(piece$forced, free[seq_len(j - 1L)]),
                                              columns = setdiff(piece$columns, free[j]))
    }
  }
  pieces
}

# The admissible subsets of a piece as a piece: a forced unit forces the units it needs, and a
# unit that needs one outside the piece is in no admissible subset of it. NULL when the piece
# holds none. Without marginality, the piece itself.
admissiblePiece <- function(piece, needs) {
  if (is.null(needs)) return(piece)
  forced <- needsClosure(piece$forced, needs)
  columns <- piece$columns
  repeat {
    inside <- vapply(columns, function(u) all(needs[[u]] %in% columns), logical(1))
    if (all(inside)) break
    columns <- columns[inside]
  }
  if (!all(forced %in% columns)) return(NULL)
  list(forced = forced, columns = columns)
}

hasFullRank <- function(R, columns) {
  length(columns) == 0L ||
    (identical(columns, seq_along(columns)) && clearlyFullRank(R, length(columns))) ||
    qr(R[, columns, drop = FALSE], tol = aliasTolerance)$rank == length(columns)
}

# NULL when the columns `order` (forced columns first) have full rank; otherwise a dependent
# set among them: the first column that a pivoting QR in that order finds aliased, the aliased
# column first, and the columns it is a combination of.
dependentSet <- function(R, order) {
  qrX <- qr(R[, order, drop = FALSE], tol = aliasTolerance)
  rank <- qrX$rank
  if (rank == length(order)) return(NULL)
  independent <- qrX$pivot[seq_len(rank)]
  first <- qrX$pivot[rank + 1L]
  Rq <- qr.R(qrX)
  b <- backsolve(Rq[seq_len(rank), seq_len(rank), drop = FALSE], Rq[seq_len(rank), rank + 1L])
  columnNorms <- sqrt(colSums(R[, order[independent], drop = FALSE]^2))
  share <- abs(b) * columnNorms / sqrt(sum(R[, order[first]]^2))
  c(order[first], order[independent][share > 1e-9])
}

failTooManyDependencies <- function(names, R) {
  aliased <- names[findAliased(R)$aliased]
  fail("the design columns have too many linear dependencies to search every subset of full ",
       "rank (more than ", maxSearchPieces, " searches): lm() would alias ",
       listNames(aliased), "; leave some of them out with `exclude`.")
}

# One search of a piece: the triangle of its units' columns, forced units first, searched
# natively; the table holds its inclusion over all the units of `blocks` (NULL: every column
# of R its own unit) and the columns (df) of every model.
#
# `cuts`, when given, holds values known from other subtrees of the same tree: per size,
# cuts$perSize[s] is an RSS that nbest models of size s already reach; by criterion, cuts$value
# a ranking value (a table's `aic`) that nbest models already reach. The search then leaves
# out what can only come after them (see runNative()).
searchPiece <- function(R, piece, nobs, settings, penalty, tolerance, cuts = NULL,
                        blocks = NULL) {
  if (is.null(blocks)) blocks <- list(columns = as.list(seq_len(ncol(R) - 1L)), needs = NULL)
  units <- c(piece$forced, piece$columns[!piece$columns %in% piece$forced])
  factor <- searchFactor(R, unitColumns(blocks, units))
  p <- length(units)
  forcedCount <- length(piece$forced)
  # Hidden units (implied blocks, see coverPieces()) are forced and count for no size: the
  # native search counts them, so its sizes are `hidden` more than the sizes of the models.
  hidden <- if (is.null(blocks$counted)) 0L else sum(!blocks$counted[piece$forced])
  range <- settings$sizeRange
  if (!is.null(range)) range <- range + hidden
  if (hidden > 0L) tolerance <- c(rep(tolerance[1L], hidden), tolerance)
  threads <- searchThreads(settings$threads, p - forcedCount, minColumnsForThreads)
  found <- runNative(factor, nobs, forcedCount, settings$nbest, settings$method, settings$radius,
                     penalty, tolerance[seq_len(p)], settings$progress, threads,
                     nativeCuts(cuts, forcedCount, p, penalty), nativeUnits(blocks, units),
                     range, settings$tableCriterion,
                     guard = if (is.null(settings$guard)) 0 else settings$guard,
                     budget = settings$budget)
  if (!is.null(found$open)) found$open <- openPieces(found$open, units)
  found$size <- found$size - hidden
  inclusion <- matrix(FALSE, length(found$size), length(blocks$columns))
  inclusion[, units] <- found$inclusion
  found$inclusion <- inclusion
  found
}

# The units of a piece as the native search takes them (widths, and the needs as positions
# among `units`), or NULL for single columns without marginality.
nativeUnits <- function(blocks, units) {
  widths <- lengths(blocks$columns[units])
  needs <- if (!is.null(blocks$needs)) {
    lapply(blocks$needs[units], function(n) match(n, units))
  }
  if (all(lengths(needs) == 0L)) needs <- NULL
  if (all(widths == 1L) && is.null(needs)) return(NULL)
  list(widths = widths, needs = needs)
}

# The initial cuts of a native search of sizes forcedCount + 1 .. p from `cuts` (see searchPiece()),
# NULL for none.
nativeCuts <- function(cuts, forcedCount, p, penalty) {
  if (is.null(cuts) || p == forcedCount) return(NULL)
  if (penalty == 0) cuts$perSize[seq.int(forcedCount + 1L, p)] else cuts$value
}

# The triangle of the columns `order` of R (in that order) and the response, by one QR
# factorisation of that small matrix.
searchFactor <- function(R, order) {
  columnCount <- ncol(R) - 1L
  p <- length(order)
  if (identical(order, seq_len(columnCount))) return(R)
  # tol = 0: the columns have full rank, so this factorisation must not pivot.
  qrS <- qr(R[, order, drop = FALSE], tol = 0)
  z <- qr.qty(qrS, R[, columnCount + 1L])
  rbind(cbind(qr.R(qrS), z[seq_len(p)]), c(rep(0, p), sqrt(sumOfSquares(z[-seq_len(p)]))))
}

# The tables of the pieces as one: the nbest best of every size by RSS or, byCriterion, the
# nbest best over all sizes by the values the native tables rank by (their `aic`), ties going
# to the model of fewer columns. The order is a function of the models alone: equal keys fall
# back to the order of the units included. The GLM tables name their fit `deviance` and their
# ranking value `value`, and carry the columns of `carried` too.
mergeTables <- function(tables, nbest, byCriterion = FALSE, fit = "rss", ranking = "aic",
                        carried = "criterion", breakTies = length(tables) > 1L) {
  column <- function(name) unlist(lapply(tables, `[[`, name))
  size <- column("size")
  df <- column("df")
  rss <- column(fit)
  inclusion <- do.call(rbind, lapply(tables, `[[`, "inclusion"))
  # Ties within one table keep the order of the native search (unless breakTies); across
  # tables they are broken by the units included.
  unitsKey <- if (breakTies && anyDuplicated(cbind(size, rss))) {
    apply(inclusion, 1L, function(row) paste(as.integer(!row), collapse = ""))
  } else {
    integer(length(size))
  }
  if (byCriterion) {
    order <- order(column(ranking), df, size, rss, unitsKey)
    rank <- seq_along(order)
  } else {
    order <- order(size, rss, unitsKey)
    rank <- stats::ave(seq_along(order), size[order], FUN = seq_along)
  }
  keep <- rank <= nbest
  order <- order[keep]
  merged <- list(size = as.integer(size[order]), df = as.integer(df[order]),
                 rank = as.integer(rank[keep]))
  merged[[fit]] <- rss[order]
  for (name in c(ranking, carried)) merged[name] <- list(column(name)[order])
  merged$inclusion <- inclusion[order, , drop = FALSE]
  merged
}

# The columns of a table of models beside its inclusion matrix.
tableColumns <- c("size", "df", "rank", "rss", "aic", "criterion")

tableOf <- function(found) {
  list(size = as.integer(found$size), df = as.integer(found$df),
       rank = as.integer(found$rank), rss = found$rss, aic = found$aic,
       criterion = found$criterion, inclusion = found$inclusion)
}
