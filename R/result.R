# The result of a search: the constructor that assembles every field of a "bestSubsets"
# object and the validator that checks them. The fields are documented in ?bestSubsets.

# `found`: the merged table of searchReduced(); `reduced`: the reduced design with the units
# searched; `chosen`: the columns and names of chooseUnits(); `design`: the prepared design, whose `source` fields the subclass
# keeps; `class`: "bestSubsetsFormula" or "bestSubsetsMatrix".
newBestSubsets <- function(found, reduced, chosen, design, criterion, call, class) {
  names <- reduced$columnNames
  blocks <- countedUnits(reduced$blocks)
  # list2DF(), not data.frame(): the same data frame without data.frame()'s checks of its
  # arguments, which take a good part of a small search's time.
  models <- list2DF(list(size = found$size, df = found$df, rank = found$rank, rss = found$rss))
  if (!is.null(criterion$name)) models$criterion <- found$criterion
  factor <- reduced$triangle
  dimnames(factor) <- list(NULL, c(names, ".response"))
  facts <- found$facts
  core <- resultCore(call, models, found$inclusion, found$marked, design, chosen, blocks, names,
                     criterion, facts$penalty, found$search, aliased = facts$aliased,
                     redundant = reduced$redundant, implied = blocks$implied,
                     coding = termCoding(design, blocks$labels, names))
  object <- c(
    core,
    list(factor = factor, nobs = reduced$nobs, tss = facts$tss, rssFull = facts$rssFull,
         dfFull = facts$dfFull, sumLogWeights = reduced$sumLogWeights, zeroRss = facts$zeroRss,
         perfectFit = facts$perfectFit),
    design$source
  )
  checkedResult(structure(object, class = c(class, "bestSubsets")), validateBestSubsets)
}

# The fields that every result, of least squares or of a GLM, starts with: the call, the table
# of models (`models`, a data frame of size, df, rank and the family's columns) labelled by
# size and rank, the inclusion matrix over the units, the marked model (with its row in the
# table), the columns and units searched (`names`: the searched columns; `blocks`: their
# units; `implied`: the columns of the blocks each unit implies, as numbers of `names`), the
# criterion and its penalty, the facts of the search, the response's name and the weights.
resultCore <- function(call, models, inclusion, marked, design, chosen, blocks, names,
                       criterion, penalty, search, aliased, redundant, implied = NULL,
                       coding = NULL) {
  labels <- modelLabels(models, !is.null(criterion$name))
  # The labels are distinct: set as the attribute, without the checks of `rownames<-`.
  attr(models, "row.names") <- labels
  storage.mode(inclusion) <- "logical"
  dimnames(inclusion) <- list(labels, blocks$labels)
  marked$inclusion <- stats::setNames(as.logical(marked$inclusion), blocks$labels)
  marked$row <- markedModelRow(inclusion, marked$inclusion, models$size == marked$size)
  marked$nodes <- NULL
  columnNames <- function(at) names[at]
  list(
    call = call,
    models = models,
    inclusion = inclusion,
    marked = marked,
    columns = list(design = design$columnNames, searched = names,
                   forced = names[names %in% chosen$forcedNames],
                   excluded = chosen$excludedNames, aliased = aliased,
                   intercept = design$intercept),
    units = list(kind = blocks$kind, labels = blocks$labels,
                 columns = lapply(blocks$columns, columnNames),
                 needs = blocks$needs, forced = blocks$labels[blocks$forced],
                 excluded = chosen$excludedUnits, redundant = redundant,
                 implied = if (!is.null(implied)) lapply(implied, columnNames),
                 coding = coding,
                 candidates = candidateUnits(blocks, names, design$intercept, coding)),
    criterion = criterion$name,
    penalty = penalty,
    search = search,
    response = design$responseName,
    weights = design$weights
  )
}

# The units searched as a search of other rows takes them (candidate units, see R/units.R),
# over the searched columns after the intercept: a fold of cvBestSubsets() searches the
# columns `searched` of its rows with these units, the forced ones included. `blocks` are the
# counted units (the intercept first when there is one), their columns and needs positions
# among `names` (the searched columns) and among the units; `coding` comes from termCoding().
candidateUnits <- function(blocks, names, intercept, coding) {
  offset <- if (intercept) 1L else 0L
  candidate <- seq_along(blocks$labels) > offset
  shift <- function(at) at - offset
  units <- list(kind = blocks$kind, labels = blocks$labels[candidate],
                columns = lapply(blocks$columns[candidate], shift),
                needs = if (!is.null(blocks$needs)) lapply(blocks$needs[candidate], shift),
                hierarchy = !is.null(blocks$needs))
  if (!is.null(coding)) {
    units$implies <- coding$implies[candidate]
    units$ownKeys <- coding$own[candidate]
    units$blockColumns <- lapply(coding$blocks, match, names[seq_along(names) > offset])
  }
  units
}

# The units that count for sizes: the search units without the hidden units of implied
# blocks (see coverPieces()), whose columns the counted units that imply them list.
countedUnits <- function(blocks) {
  if (is.null(blocks$counted)) return(blocks)
  keep <- blocks$counted
  blocks$labels <- blocks$labels[keep]
  blocks$columns <- blocks$columns[keep]
  if (!is.null(blocks$needs)) blocks$needs <- blocks$needs[keep]
  blocks
}

# For a design recoded by recodeTermDesign(), the blocks the searched units imply, so that a
# search on other rows (a fold) searches the same models: `implies` and `own` (the keys of the
# blocks each unit implies and of its own block, by unit) and `blocks` (the searched columns
# of every block, by key). NULL otherwise.
termCoding <- function(design, labels, searched) {
  units <- design$units
  if (is.null(units$implies)) return(NULL)
  at <- match(labels, units$labels)
  offset <- if (design$intercept) 1L else 0L
  list(implies = lapply(at, function(j) if (is.na(j)) character(0) else units$implies[[j]]),
       own = units$ownKeys[at],
       blocks = lapply(units$blockColumns, function(columns) {
         intersect(design$columnNames[columns + offset], searched)
       }))
}

# The row of the table whose inclusion is `units`, NA when the table does not hold the model.
# Only the rows marked `candidates` (those of the model's size) can hold it.
markedModelRow <- function(inclusion, units, candidates) {
  rows <- which(candidates)
  differing <- .colSums(t(inclusion[rows, , drop = FALSE]) != units, length(units), length(rows))
  hit <- rows[differing == 0]
  if (length(hit) == 0L) NA_integer_ else hit[1L]
}

modelLabels <- function(models, byCriterion) {
  if (byCriterion) as.character(models$rank) else paste0(models$size, ".", models$rank)
}

# The fields every result has, and those of each subclass.
bestSubsetsFields <- c("call", "models", "inclusion", "marked", "columns", "units", "factor",
                       "nobs", "tss", "rssFull", "dfFull", "sumLogWeights", "zeroRss",
                       "perfectFit", "criterion", "penalty", "search", "response", "weights")
bestSubsetsSourceFields <- list(
  bestSubsetsFormula = c("formula", "terms", "model", "data", "env", "contrasts", "assign",
                         "xlevels", "na.action", "rows", "subsetValue", "weightsValue",
                         "designTerms"),
  bestSubsetsMatrix = c("x", "xnames", "y"),
  bestSubsetsChunks = c("formula", "terms", "model", "data", "env", "contrasts", "assign",
                        "xlevels", "na.action", "rows", "subsetValue", "weightsValue", "chunks")
)

# Whether the names a are the distinct names b, each once, in any order.
sameNames <- function(a, b) {
  length(a) == length(b) && !anyDuplicated(b) && all(a %in% b) && all(b %in% a)
}

# The result as built; checked by `validate` too where the option veskal.checkResults is TRUE
# (the test suite sets it, so that every result it builds is checked). A check costs about a
# tenth of a small call and can only find faults of the constructor, which the tests cover.
checkedResult <- function(object, validate) {
  if (isTRUE(getOption("veskal.checkResults"))) validate(object) else object
}

# Checks that the fields of a result agree with each other; returns the object.
validateBestSubsets <- function(object) {
  broken <- function(what) {
    fail("internal error: a \"bestSubsets\" object ", what, "; please report this data set.")
  }
  subclass <- class(object)[1L]
  expected <- c(bestSubsetsFields, bestSubsetsSourceFields[[subclass]])
  if (is.null(bestSubsetsSourceFields[[subclass]])) broken(paste("of class", subclass))
  missingFields <- expected[!expected %in% names(object)]
  if (length(missingFields) > 0L) broken(paste("lacks", quoteNames(missingFields)))
  models <- object$models
  if (!is.data.frame(models) || !all(c("size", "df", "rank", "rss") %in% names(models)) ||
      !is.integer(models$size) || !is.integer(models$df) || !is.integer(models$rank) ||
      !is.double(models$rss)) {
    broken("has a malformed table of models")
  }
  if (!is.null(object$criterion) && !is.double(models$criterion)) {
    broken("has no criterion column")
  }
  inclusion <- object$inclusion
  columns <- object$columns
  units <- object$units
  if (!is.logical(inclusion) || nrow(inclusion) != nrow(models) ||
      !identical(colnames(inclusion), units$labels)) {
    broken("has an inclusion matrix that does not match its models")
  }
  if (any(models$size != rowSums(inclusion)) || any(models$df != modelDf(inclusion, units))) {
    broken("has sizes that differ from its inclusion matrix")
  }
  marked <- object$marked
  if (!is.list(marked) || !identical(names(marked$inclusion), units$labels) ||
      marked$size != sum(marked$inclusion) ||
      marked$df != modelDf(matrix(marked$inclusion, 1L), units) ||
      !(is.na(marked$row) || identical(unname(inclusion[marked$row, ]),
                                       unname(marked$inclusion)))) {
    broken("has a marked model that does not match its units")
  }
  if (!sameNames(unique(unlist(c(units$columns, units$implied), use.names = FALSE)),
                 columns$searched) ||
      !all(units$forced %in% units$labels)) {
    broken("has units that do not match its columns")
  }
  if (!all(columns$forced %in% columns$searched) ||
      !all(columns$searched %in% columns$design) ||
      !all(columns$aliased %in% columns$design)) {
    broken("has inconsistent column names")
  }
  if (!identical(dim(object$factor), rep(length(columns$searched) + 1L, 2L))) {
    broken("has a factor of the wrong size")
  }
  # dfFull is NA for more columns than observations, where only small models are searched.
  if (length(object$nobs) != 1L || (!is.na(object$dfFull) && object$dfFull < 1)) {
    broken("has fewer observations than the rank of its design")
  }
  object
}

# The number of columns of every model of an inclusion matrix: its units' own columns and the
# columns of the blocks they imply, each once.
modelDf <- function(inclusion, units) {
  widths <- lengths(units$columns)
  if (is.null(units$implied)) return(drop(inclusion %*% widths))
  vapply(seq_len(nrow(inclusion)), function(row) {
    chosen <- inclusion[row, ]
    length(unique(unlist(c(units$columns[chosen], units$implied[chosen]))))
  }, 0)
}
