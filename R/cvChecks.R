# The checks of cvBestSubsets()'s own arguments: the folds, their ids, the repeats, the
# one-standard-error rule, and the training rows every fold leaves.

# Arguments of bestSubsets() that make no sense for a comparison of sizes.
checkCvArguments <- function(...) {
  given <- names(as.list(substitute(list(...)))[-1L])
  if ("criterion" %in% given) {
    fail("`criterion` is not used by cvBestSubsets(): the folds compare the best subset of ",
         "every size by its prediction error.")
  }
  if ("nbest" %in% given) {
    fail("`nbest` is not used by cvBestSubsets(): the folds compare the best subset of ",
         "every size.")
  }
}

# The plan of the folds: `folds` folds drawn `repeats` times (or the folds of `foldid`), what
# the one-standard-error rule counts, and the loss of the held-out rows. `folds` is checked
# against the observations later.
checkCvPlan <- function(folds, foldid, repeats, oneSeBy, loss) {
  if (!is.null(foldid)) checkFoldidValues(foldid)
  if (!isWholeNumber(repeats) || repeats < 1) {
    fail("`repeats` must be a positive whole number (how many times the folds are drawn), ",
         "not ", showValue(repeats), ".")
  }
  if (!is.null(foldid) && repeats != 1) {
    fail("`repeats` draws new folds each time, but `foldid` gives the folds: leave `repeats` ",
         "at 1 with `foldid`, or drop `foldid`.")
  }
  if (!is.character(oneSeBy) || length(oneSeBy) == 0L || anyNA(oneSeBy) ||
      !oneSeBy[1L] %in% c("size", "coefficients")) {
    fail("`oneSeBy` must be \"size\" or \"coefficients\", not ", showValue(oneSeBy), ".")
  }
  if (!is.character(loss) || length(loss) == 0L || anyNA(loss) ||
      !loss[1L] %in% c("deviance", "misclassification")) {
    fail("`loss` must be \"deviance\" or \"misclassification\", not ", showValue(loss), ".")
  }
  list(folds = folds, repeats = as.integer(repeats), oneSeBy = oneSeBy[1L], loss = loss[1L])
}

checkFoldidValues <- function(foldid) {
  if (!is.atomic(foldid) || !is.null(dim(foldid)) || length(foldid) == 0L) {
    fail("`foldid` must be a vector with the fold of every row, not ", showValue(foldid), ".")
  }
  if (anyNA(foldid)) {
    at <- which(is.na(foldid))
    fail("`foldid` has NA for ", length(at), " row", if (length(at) > 1L) "s", " (",
         showValue(at), "); give every row a fold.")
  }
}

checkFoldidLength <- function(foldid, rows, what) {
  if (length(foldid) != rows) {
    fail("`foldid` must have one value per ", what, " (", rows, "), not ", length(foldid),
         ".")
  }
}

# Every fold's training rows must be more than the columns of the largest model, which the
# search needs.
checkTrainingRows <- function(foldid, weights, largest) {
  observed <- if (is.null(weights)) rep(TRUE, length(foldid)) else weights > 0
  training <- vapply(seq_len(max(foldid)), function(k) sum(observed & foldid != k), 0)
  short <- which(training <= largest)
  if (length(short) > 0L) {
    k <- short[1L]
    fail("fold ", k, " leaves ", training[k], " training observation",
         if (training[k] != 1L) "s", ", but the largest model has ", largest,
         " coefficients and the search needs more observations than that: use fewer ",
         "`folds`, or `exclude` columns.")
  }
}

# The misclassification loss counts the held-out trials of a logistic model on the wrong side
# of a fitted probability of 1/2: it needs binomial().
checkLossFamily <- function(loss, family) {
  if (loss == "misclassification" && !identical(family$family, "binomial")) {
    fail("`loss = \"misclassification\"` needs `family = binomial()`; with ",
         if (is.null(family)) "least squares" else paste0("family = ", family$family, "()"),
         " choose loss = \"deviance\".")
  }
  invisible()
}
