# include and exclude: the units the user names, resolved to positions and checked.

# Resolves include or exclude (names or numbers of candidate units: columns, terms or groups,
# `noun` naming them) to positions among the candidates. With columns, names of terms (a
# factor, an interaction) stand for all their columns (`termColumns`).
resolveUnits <- function(value, argName, candidates, termColumns = NULL, noun = "column") {
  if (is.null(value) || length(value) == 0L) return(integer(0))
  n <- length(candidates)
  if (is.numeric(value)) {
    if (anyNA(value) || any(value != round(value)) || any(value < 1) || any(value > n)) {
      bad <- value[is.na(value) | value != round(value) | value < 1 | value > n]
      fail("`", argName, "` names unknown ", noun, " number", if (length(bad) > 1L) "s", " ",
           showValue(bad), ": the candidate ", noun, "s are numbered 1 to ", n, ".")
    }
    idx <- as.integer(value)
  } else if (is.character(value)) {
    if (anyNA(value)) fail("`", argName, "` must not hold NA, got ", showValue(value), ".")
    idx <- integer(0)
    unknown <- character(0)
    for (name in value) {
      hit <- match(name, candidates)
      if (is.na(hit) && !is.null(termColumns) && name %in% names(termColumns)) {
        hit <- termColumns[[name]]
      }
      if (length(hit) == 0L || anyNA(hit)) unknown <- c(unknown, name) else idx <- c(idx, hit)
    }
    if (length(unknown) > 0L) {
      fail("`", argName, "` names unknown ", noun, if (length(unknown) > 1L) "s", " ",
           quoteNames(unknown), "; the candidate ", noun, "s are ",
           listNames(candidates), ".")
    }
  } else {
    fail("`", argName, "` must be names or numbers of candidate ", noun, "s, not ",
         showValue(value), ".")
  }
  if (anyDuplicated(idx)) {
    fail("`", argName, "` names the same ", noun, " more than once: ",
         quoteNames(unique(candidates[idx[duplicated(idx)]])), ".")
  }
  idx
}

checkInterceptNotExcluded <- function(exclude) {
  if (is.character(exclude) && "(Intercept)" %in% exclude) {
    fail("`exclude` cannot leave out \"(Intercept)\": drop the intercept from the model ",
         "instead (a formula with `- 1`, or `intercept = FALSE`).")
  }
  invisible()
}

checkIncludeExcludeDisjoint <- function(inc, exc, candidates) {
  if (length(inc) == 0L || length(exc) == 0L) return(invisible())
  both <- intersect(inc, exc)
  if (length(both) > 0L) {
    fail("`include` and `exclude` both name ", quoteNames(candidates[both]), ".")
  }
  invisible()
}

# The forced columns must have full rank together: no subset of full rank holds them else.
checkForcedFullRank <- function(R, forced, names) {
  if (hasFullRank(R, forced)) return(invisible())
  aliased <- names[findAliased(R, forced)$aliased]
  shown <- setdiff(names[forced], "(Intercept)")
  fail("`include` forces ", quoteNames(shown), " into every subset, but ",
       "these columns are linearly dependent (lm() would alias ", quoteNames(aliased),
       "); leave ", if (length(aliased) > 1L) "them" else "it", " out of `include`.")
}
