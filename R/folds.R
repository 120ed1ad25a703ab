# The folds of a cross-validation: the fold of every observation in each repeat, and the
# table and labels of the folds searched.

# The fold of each observation, one column per repeat: drawn at random into `folds` folds of
# nearly equal size, or the given foldid numbered 1 to K.
assignFolds <- function(plan, foldid, nobs) {
  if (is.null(foldid)) {
    folds <- plan$folds
    if (!isWholeNumber(folds) || folds < 2 || folds > nobs) {
      fail("`folds` must be a whole number from 2 to the number of observations (", nobs,
           "), not ", showValue(folds), ".")
    }
    return(vapply(seq_len(plan$repeats), function(r) sample(rep_len(seq_len(folds), nobs)),
                  integer(nobs)))
  }
  foldid <- as.integer(factor(foldid))
  if (max(foldid) < 2L) {
    fail("`foldid` must give at least 2 folds among the observations, not 1.")
  }
  matrix(foldid)
}

# One row per fold searched: its repeat and its fold within the repeat.
foldTable <- function(foldids) {
  perRepeat <- apply(foldids, 2L, max)
  data.frame(`repeat` = rep(seq_along(perRepeat), perRepeat),
             fold = sequence(perRepeat), check.names = FALSE)
}

# "3" for fold 3 of a single run; "3 of repeat 2" when the folds were drawn several times.
foldLabels <- function(folds) {
  if (max(folds[["repeat"]]) == 1L) return(as.character(folds$fold))
  paste0(folds$fold, " of repeat ", folds[["repeat"]])
}
