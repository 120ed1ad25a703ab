# The units a search chooses among: single design columns, the terms of a formula (a term's
# columns enter and leave together), or groups of columns given by label. A model is a set of
# units; its size counts units, its degrees of freedom (df) its columns.
#
# A set of candidate units is a list with
#   kind     "columns", "terms" or "groups"
#   labels   the name of each unit (the column name, the term label, the group label)
#   columns  for each unit the positions of its columns among the candidate columns (the
#            design columns after the intercept), in design order
#   needs    NULL, or for each unit the units it needs (marginality: a term needs every term
#            whose variables it holds, as drop.scope() and step() have it), by position
#   hierarchy whether `needs` is kept (terms searched with hierarchy = TRUE whose formula has
#            a term that needs another)
#   implies  NULL, or for a design recoded by recodeTermDesign() the keys of the blocks each
#            unit implies, with `ownKeys` (the block of each unit) and `blockColumns` (the
#            positions among the candidate columns of every block, by key)
# The intercept is no candidate: it is a forced unit of one column of every search.

# The units of a formula design for a checked `select` (see checkSelect()): its terms, or its
# columns (after the intercept).
formulaUnits <- function(design, select) {
  if (select$select == "columns") {
    return(columnUnits(design$columnNames[-seq_len(design$intercept)]))
  }
  units <- termUnits(design$source$terms, design$source$assign, design$intercept,
                     select$hierarchy)
  closure <- design$closure
  if (is.null(closure)) return(units)
  kept <- match(units$labels, attr(design$source$terms, "term.labels"))
  units$columns <- unname(closure$blockColumns[closure$termKeys[kept]])
  units$implies <- closure$implied[kept]
  units$ownKeys <- closure$termKeys[kept]
  units$blockColumns <- closure$blockColumns
  units
}

# Every candidate column its own unit (select = "columns", and the matrix method).
columnUnits <- function(names) {
  list(kind = "columns", labels = names, columns = as.list(seq_along(names)), needs = NULL,
       hierarchy = FALSE)
}

# The terms of a formula as units: the columns of term j are those with assign == j. A term
# without columns (a factor of one level) is no unit.
termUnits <- function(mt, assign, intercept, hierarchy) {
  labels <- attr(mt, "term.labels")
  columns <- unname(columnsOfTerms(assign, length(labels), intercept))
  kept <- lengths(columns) > 0L
  # A term of one variable lies within no other term of one variable.
  needs <- if (hierarchy && any(kept) && any(attr(mt, "order") > 1L)) {
    termNeeds(attr(mt, "factors"), kept)
  }
  # Without interactions no term needs another: the search of single columns, unchanged.
  if (all(lengths(needs) == 0L)) needs <- NULL
  list(kind = "terms", labels = labels[kept], columns = columns[kept], needs = needs,
       hierarchy = !is.null(needs))
}

# The positions among the candidate columns (the design columns after the intercept) of the
# columns of each of the `count` terms, from the design's "assign" attribute (term j's columns
# have assign == j, the intercept's 0).
columnsOfTerms <- function(assign, count, intercept) {
  candidateAssign <- assign[if (intercept) -1L else seq_along(assign)]
  split(seq_along(candidateAssign), factor(candidateAssign, levels = seq_len(count)))
}

# The terms each term needs: term i is marginal to term j when every variable of i is a
# variable of j (the rule of drop.scope()). `factors` is the "factors" attribute of the terms
# (variables by terms); `kept` marks the terms that are units.
termNeeds <- function(factors, kept) {
  holds <- factors[, kept, drop = FALSE] > 0
  # Term i lies within term j when j holds all of i's variables: the variables they share
  # are all of i's.
  shared <- crossprod(unname(holds))
  within <- shared == colSums(holds)
  diag(within) <- FALSE
  lapply(seq_len(ncol(holds)), function(j) which(within[, j]))
}

# Groups of the columns of a matrix as units: columns with the same label enter together, the
# groups in the order of their first column.
groupUnits <- function(groups, names) {
  if (is.factor(groups)) groups <- as.character(groups)
  if (!is.atomic(groups) || !is.null(dim(groups)) || length(groups) != length(names)) {
    fail("`groups` must give one label per column of `x` (", length(names), "), not ",
         showValue(groups), ".")
  }
  if (anyNA(groups)) {
    fail("`groups` must not hold NA: the column", if (sum(is.na(groups)) > 1L) "s", " ",
         quoteNames(names[is.na(groups)]), " have no group.")
  }
  labels <- unique(as.character(groups))
  columns <- lapply(labels, function(label) which(as.character(groups) == label))
  list(kind = "groups", labels = labels, columns = columns, needs = NULL, hierarchy = FALSE)
}

# The candidate columns of the blocks the units `kept` imply (see R/closure.R).
impliedColumns <- function(units, kept) {
  if (is.null(units$implies)) return(integer(0))
  unlist(units$blockColumns[unique(unlist(units$implies[kept]))], use.names = FALSE)
}

# The units `chosen` with every unit they need, directly or through others.
needsClosure <- function(chosen, needs) {
  if (is.null(needs)) return(ascending(unique(chosen)))
  closed <- ascending(unique(chosen))
  repeat {
    grown <- ascending(unique(c(closed, unlist(needs[closed]))))
    if (length(grown) == length(closed)) return(closed)
    closed <- grown
  }
}

# The units that need one of `left` (directly or through others): they have no admissible
# model once `left` are left out.
unitsNeeding <- function(left, needs) {
  if (is.null(needs) || length(left) == 0L) return(integer(0))
  which(vapply(seq_along(needs), function(j) {
    any(needsClosure(j, needs) %in% left)
  }, logical(1)))
}

# Under hierarchy, a forced unit must come with every unit it needs.
checkIncludeMarginal <- function(inc, units) {
  if (!units$hierarchy || length(inc) == 0L) return(invisible())
  for (j in inc) {
    lacking <- setdiff(needsClosure(j, units$needs), inc)
    if (length(lacking) > 0L) {
      fail("`include` forces the term \"", units$labels[j], "\" into every model without ",
           quoteNames(units$labels[lacking]), ", which it needs (marginality, ",
           "hierarchy = TRUE): include ", if (length(lacking) > 1L) "them" else "it",
           " too, or set hierarchy = FALSE.")
    }
  }
  invisible()
}

# The units of the reduced design: the kept candidate units, with their columns as positions
# among the kept columns (the intercept, when there is one, is unit 1 and forced), and the
# forced units. `kept` and `forced` are positions among the candidate units; `keptAt` the
# positions of the kept columns among the design columns.
searchUnits <- function(units, kept, forced, intercept, keptAt) {
  offset <- if (intercept) 1L else 0L
  columns <- units$columns[kept]
  # Single columns, as most searches have, are matched all at once.
  columns <- if (all(lengths(columns) == 1L)) {
    as.list(match(unlist(columns, use.names = FALSE) + offset, keptAt))
  } else {
    lapply(columns, function(at) match(at + offset, keptAt))
  }
  needs <- if (units$hierarchy) {
    lapply(units$needs[kept], function(n) match(n, kept) + offset)
  }
  blocks <- list(kind = units$kind,
                 labels = c(if (intercept) "(Intercept)", units$labels[kept]),
                 columns = c(if (intercept) list(1L), columns),
                 needs = if (!is.null(needs)) c(if (intercept) list(integer(0)), needs),
                 forced = c(seq_len(offset), match(forced, kept) + offset))
  if (is.null(units$implies)) return(blocks)
  withImpliedBlocks(blocks, units, kept, offset, keptAt)
}

# The search units with a hidden unit for every block the kept units imply, after the counted
# ones: `counted` marks the units that count for sizes, `implied` holds the columns each
# unit brings beside its own, and `shared` for every hidden unit the unit of its own term
# among the kept (or none) and the units that imply it (see coverPieces()).
withImpliedBlocks <- function(blocks, units, kept, offset, keptAt) {
  keys <- unique(unlist(units$implies[kept]))
  hidden <- lapply(units$blockColumns[keys], function(at) match(at + offset, keptAt))
  n <- length(blocks$columns)
  blocks$shared <- lapply(seq_along(keys), function(i) {
    own <- match(keys[i], units$ownKeys[kept])
    coverers <- which(vapply(units$implies[kept], function(k) keys[i] %in% k, logical(1)))
    list(unit = n + i, own = if (is.na(own)) integer(0) else own + offset,
         coverers = coverers + offset)
  })
  blocks$implied <- c(if (offset > 0L) list(integer(0)), lapply(units$implies[kept], function(k) {
    unlist(hidden[match(k, keys)], use.names = FALSE)
  }))
  blocks$labels <- c(blocks$labels, paste0("(implied block ", keys, ")"))
  blocks$columns <- c(blocks$columns, unname(hidden))
  if (!is.null(blocks$needs)) blocks$needs <- c(blocks$needs, rep(list(integer(0)), length(keys)))
  blocks$counted <- seq_len(n + length(keys)) <= n
  blocks
}

# Whether the search is the one of single columns without constraint: the native search then
# runs exactly as it does for columns.
plainColumns <- function(blocks) {
  all(lengths(blocks$columns) == 1L) && is.null(blocks$needs) && is.null(blocks$shared)
}

# The design columns of a set of units (positions among the units).
unitColumns <- function(blocks, units) {
  unlist(blocks$columns[units], use.names = FALSE)
}

# The word for the units of a search, in messages and headings.
unitNoun <- function(kind) {
  c(columns = "column", terms = "term", groups = "group")[[kind]]
}
