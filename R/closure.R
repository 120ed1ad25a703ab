# The design of a term search whose models lm() and glm() code differently from the whole
# formula.
#
# model.matrix() codes a factor of a term by contrasts when the term without that factor is
# in the formula (the intercept standing for the term of no variable), and by the indicators
# of every level otherwise. So `age:race` without `age` spans `age` too, and `sex` in a
# formula without intercept spans the intercept: a model of some terms of a formula may span
# more than the columns those terms have in the design of the whole formula. The span of
# lm() on the formula of some terms is the span of the union of their closures, the closure
# of a term being the term and every term made from it by leaving out some of its factors
# (numeric variables stay), each coded by contrasts. The design of such a search holds
# every block of the closure of every term, coded by contrasts (the model matrix of the
# formula of all those blocks, with an intercept); a term's own columns are those of its own
# block, and the blocks it implies (its closure without itself, and without the intercept of a
# formula that has one) come with it into every model. The RSS of a model then grows with its
# terms, so the search stays exact; the pieces that keep every implied block either present
# or absent are made by coverPieces().

# The design recoded for a search of terms when some model would span more than its columns
# in the design of the whole formula; otherwise the design unchanged. Adds `units$implies`.
recodeTermDesign <- function(design, select) {
  blocks <- impliedBlocks(design, select)
  if (is.null(blocks)) return(design)
  mt <- design$source$terms
  termKeys <- blocks$termKeys
  implied <- blocks$implied

  blockKeys <- unique(c(if (!design$intercept) interceptKey, termKeys, unlist(implied)))
  blockKeys <- blockKeys[order(blockDegree(blockKeys))]
  recoded <- closureDesign(mt, blockKeys, design)
  design$x <- recoded$x
  design$columnNames <- recoded$columnNames
  design$termColumns <- recoded$blockColumns[termKeys]
  names(design$termColumns) <- attr(mt, "term.labels")
  design$source$assign <- recoded$assign
  design$source$designTerms <- recoded$terms
  design$closure <- list(termKeys = termKeys, implied = implied,
                         blockColumns = recoded$blockColumns)
  design
}

# The blocks of the terms of a search of terms (`termKeys`) and the blocks each term implies
# (`implied`), or NULL when every model spans its columns in the design of the whole formula.
impliedBlocks <- function(design, select) {
  if (select$select != "terms" || is.null(design$source$terms)) return(NULL)
  mt <- design$source$terms
  factors <- attr(mt, "factors")
  if (length(factors) == 0L) return(NULL)
  # With an intercept, a term of one variable implies at most the intercept: nothing to recode
  # when every term has one variable (the common formula, whose keys cost a good part of a
  # small search).
  if (design$intercept && all(attr(mt, "order") == 1L)) return(NULL)
  isFactor <- factorVariables(design$source$model, mt)
  termKeys <- apply(factors > 0, 2L, function(v) blockKey(which(v)))
  implied <- lapply(seq_len(ncol(factors)), function(j) {
    closure <- closureKeys(which(factors[, j] > 0), isFactor)
    setdiff(closure, c(termKeys[j], if (design$intercept) interceptKey))
  })
  if (!needsRecoding(implied, termKeys, design$intercept, select$hierarchy)) return(NULL)
  list(termKeys = termKeys, implied = implied)
}

# Rows read in chunks are coded by the design of the whole formula, so a search on chunks
# refuses the models that lm() would code otherwise.
refuseRecodingOnChunks <- function(design, select) {
  if (is.null(impliedBlocks(design, select))) return(invisible())
  fail("on rowChunks(), the models of terms are searched in the design of the whole formula, ",
       "and lm() codes some of these models otherwise (an interaction without its margins, ",
       "factors in a formula without intercept): use hierarchy = TRUE, add the intercept, ",
       "or select = \"columns\".")
}

# Whether some model of the search holds a term without a block the term implies: a term of
# the formula that hierarchy = FALSE may leave out, or the intercept of a formula without one
# that two terms imply (model.matrix() codes the first of them by every level).
needsRecoding <- function(implied, termKeys, intercept, hierarchy) {
  missable <- if (hierarchy) character(0) else termKeys
  impliesTerm <- any(vapply(implied, function(keys) any(keys %in% missable), logical(1)))
  impliesIntercept <- !intercept && sum(vapply(implied, function(keys) interceptKey %in% keys,
                                               logical(1))) > 1L
  impliesTerm || impliesIntercept
}

# Which variables of the terms model.matrix() codes as factors (factors, logicals, strings),
# from the model frame or, without one (rows in chunks), the classes of the terms.
factorVariables <- function(mf, mt) {
  variables <- rownames(attr(mt, "factors"))
  if (is.null(mf)) {
    return(attr(mt, "dataClasses")[variables] %in% c("factor", "ordered", "character",
                                                     "logical"))
  }
  vapply(variables, function(v) {
    column <- mf[[v]]
    is.factor(column) || is.logical(column) || is.character(column)
  }, logical(1))
}

# A block is a set of variables (their rows in the "factors" attribute); its key lists them,
# or names the intercept, the block of no variable.
blockKey <- function(variables) {
  if (length(variables) == 0L) interceptKey else paste(sort(variables), collapse = ",")
}

interceptKey <- "(Intercept)"

blockVariables <- function(key) {
  if (key == interceptKey) integer(0) else as.integer(strsplit(key, ",", fixed = TRUE)[[1L]])
}

blockDegree <- function(keys) vapply(keys, function(k) length(blockVariables(k)), 0L)

# The keys of the closure of a term of the given variables: the term without any subset of its
# factors.
closureKeys <- function(variables, isFactor) {
  dropped <- variables[isFactor[variables]]
  kept <- setdiff(variables, dropped)
  subsets <- lapply(seq_len(2^length(dropped)) - 1L, function(bits) {
    dropped[bitwAnd(bits, 2^(seq_along(dropped) - 1L)) > 0]
  })
  unique(vapply(subsets, function(s) blockKey(c(kept, s)), ""))
}

# The model matrix of the formula of every block (with an intercept; every factor coded by
# contrasts, since every block comes with its closure) on the model frame of the search, and
# the columns of each block among the candidate columns (after the intercept of a formula
# that has one; the intercept is a candidate column of a formula without one).
closureDesign <- function(mt, blockKeys, design) {
  variables <- as.list(attr(mt, "variables"))[-1L]
  termCalls <- lapply(setdiff(blockKeys, interceptKey), function(key) {
    Reduce(function(left, right) call(":", left, right), variables[blockVariables(key)])
  })
  formula <- sumFormula(variables[[attr(mt, "response")]], termCalls, TRUE,
                        environment(mt))
  closureTerms <- withPredictionVariables(stats::terms(formula, keep.order = TRUE), mt)
  X <- designMatrix(closureTerms, design$source$model, design$source$contrasts)
  assign <- attr(X, "assign")
  rows <- match(rownames(attr(closureTerms, "factors")), rownames(attr(mt, "factors")))
  keys <- c(interceptKey, apply(attr(closureTerms, "factors") > 0, 2L,
                                function(v) blockKey(rows[v])))
  offset <- if (design$intercept) 1L else 0L
  blockColumns <- lapply(seq_along(keys) - 1L, function(term) which(assign == term) - offset)
  names(blockColumns) <- keys
  columnNames <- colnames(X)
  dimnames(X) <- NULL
  list(x = X, columnNames = columnNames, assign = assign, terms = closureTerms,
       blockColumns = blockColumns)
}

# The terms `tt` with the "predvars" and "dataClasses" of the terms `mt` of the same variables,
# so that new data are read as the search's (poly() with its coefficients, ns() with its
# knots).
withPredictionVariables <- function(tt, mt) {
  names <- vapply(as.list(attr(tt, "variables"))[-1L], deparse1, "")
  at <- match(names, vapply(as.list(attr(mt, "variables"))[-1L], deparse1, ""))
  predvars <- attr(mt, "predvars")
  if (!is.null(predvars)) {
    attr(tt, "predvars") <- as.call(c(quote(list), as.list(predvars)[-1L][at]))
  }
  classes <- attr(mt, "dataClasses")
  if (!is.null(classes)) attr(tt, "dataClasses") <- classes[names]
  tt
}

# The model matrix with column names that are distinct and not empty: model.matrix() cuts
# names at 4,095 bytes, which can make two columns share a name or leave one without.
designMatrix <- function(mt, mf, contrasts) {
  X <- stats::model.matrix(mt, mf, contrasts)
  names <- colnames(X)
  blank <- is.na(names) | names == ""
  if (any(blank) || anyDuplicated(names)) {
    names[blank] <- paste0("(column ", which(blank), ")")
    colnames(X) <- make.unique(names)
  }
  X
}

# The pieces of a search with implied blocks: in each, every implied block is either absent
# (the terms that imply it left out) or present, and then held by a first term that brings it
# (a term of its own, or the first term implying it that the piece forces); every model is in
# exactly one piece. A block present without its own term is a forced unit that counts for no
# size (`blocks$counted` is FALSE). Returns NULL when there is no implied block.
coverPieces <- function(blocks) {
  shared <- blocks$shared
  if (length(shared) == 0L) return(NULL)
  all <- seq_along(blocks$columns)
  states <- list(list(forced = blocks$forced, excluded = integer(0)))
  for (block in shared) {
    states <- unlist(lapply(states, coverChoices, block = block), recursive = FALSE)
    if (length(states) > maxCoverPieces) failTooManyCovers(blocks)
  }
  counted <- blocks$counted
  lapply(states, function(state) {
    columns <- setdiff(all, c(state$excluded, setdiff(which(!counted), state$forced)))
    list(forced = unique(state$forced), columns = columns)
  })
}

failTooManyCovers <- function(blocks) {
  implying <- unique(unlist(lapply(blocks$shared, `[[`, "coverers")))
  fail("the terms ", listNames(blocks$labels[implying]), " span terms of their own (lm() and ",
       "glm() code an interaction without its margins by every level) in too many ways to search ",
       "exactly (more than ", maxCoverPieces, " searches): use hierarchy = TRUE, or fewer ",
       "interactions.")
}

# The ways of deciding one implied block from a state (forced and excluded units): absent, or
# present through its own term, or through the first of the terms implying it.
coverChoices <- function(state, block) {
  feasible <- function(s) if (length(intersect(s$forced, s$excluded)) == 0L) list(s)
  extend <- function(forced = integer(0), excluded = integer(0)) {
    feasible(list(forced = c(state$forced, forced), excluded = c(state$excluded, excluded)))
  }
  own <- block$own
  hidden <- block$unit
  coverers <- block$coverers
  choices <- extend(excluded = c(hidden, own, coverers))
  if (length(own) > 0L) choices <- c(choices, extend(forced = own, excluded = hidden))
  if (any(coverers %in% state$forced)) {
    return(c(choices, extend(forced = hidden, excluded = own)))
  }
  for (i in seq_along(coverers)) {
    choices <- c(choices, extend(forced = c(hidden, coverers[i]),
                                 excluded = c(own, coverers[seq_len(i - 1L)])))
  }
  choices
}
