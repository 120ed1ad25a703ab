# The result of a cross-validation: the table of errors by size pooled over the folds, the
# models the folds chose, and the sizes the rules pick.

# The result from the folds of every repeat: the errors by size pooled over the folds, the
# models the folds chose, and the sizes the rules pick.
summariseFolds <- function(fit, results, folds, foldids, plan, call) {
  reached <- reachedSizes(fit, results)
  pooled <- poolFoldErrors(results, reached, folds)
  table <- pooled$table
  if (showsDf(fit)) table$df <- bestModelDf(fit, reached)
  chosen <- lapply(results, function(r) r$chosen[match(reached, r$sizes), , drop = FALSE])
  newCvBestSubsets(table = table, sizes = chooseSizes(table, plan$oneSeBy),
                   oneSeBy = plan$oneSeBy, loss = plan$loss, foldErrors = pooled$foldErrors,
                   foldid = if (plan$repeats == 1L) foldids[, 1L] else foldids, folds = folds,
                   selections = foldSelections(folds, chosen, reached), fit = fit, call = call)
}

# The sizes of the search on all the data that the search on every fold reached; the others
# are left out with a message.
reachedSizes <- function(fit, results) {
  sizes <- sort(unique(fit$models$size))
  reached <- Reduce(intersect, lapply(results, `[[`, "sizes"), sizes)
  if (length(reached) == 0L) {
    fail("no size was reached by the search on every fold.")
  }
  if (length(reached) < length(sizes)) {
    message("cvBestSubsets(): size", if (length(sizes) - length(reached) > 1L) "s", " ",
            rangeText(setdiff(sizes, reached)), " left out: the search on some folds did ",
            "not reach ", if (length(sizes) - length(reached) > 1L) "them" else "it",
            " (columns aliased on their training rows).")
  }
  reached
}

# The errors of the sizes `reached` pooled over the folds: the error of a size is its loss over
# the held-out rows of all the folds by their weight, and its standard error is that of the
# mean of the fold errors; with the matrix of the errors within each fold.
poolFoldErrors <- function(results, reached, folds) {
  loss <- t(vapply(results, function(r) r$loss[match(reached, r$sizes)],
                   numeric(length(reached))))
  if (length(reached) == 1L) loss <- t(loss)
  weight <- vapply(results, `[[`, 0, "weight")
  foldErrors <- loss / weight
  foldNames <- if (max(folds[["repeat"]]) == 1L) folds$fold else
    paste0(folds[["repeat"]], ".", folds$fold)
  dimnames(foldErrors) <- list(fold = foldNames, size = reached)
  error <- colSums(loss) / sum(weight)
  spread <- colSums(weight * sweep(foldErrors, 2L, error)^2) / sum(weight)
  se <- sqrt(spread / (length(results) - 1L))
  list(table = data.frame(size = reached, error = unname(error), se = unname(se)),
       foldErrors = foldErrors)
}

# The number of coefficients of the best model of each size of the search on all the data.
bestModelDf <- function(fit, sizes) {
  best <- fit$models$rank == 1L
  fit$models$df[best][match(sizes, fit$models$size[best])]
}

# The subsets chosen in each fold, one row per fold and size, and the share of the folds whose
# best model of a size holds each unit (one row per unit, one column per size).
foldSelections <- function(folds, chosen, sizes) {
  models <- do.call(rbind, lapply(seq_along(chosen), function(j) {
    held <- chosen[[j]]
    data.frame(`repeat` = folds[["repeat"]][j], fold = folds$fold[j], size = sizes,
               model = apply(held, 1L, function(row) unitsText(colnames(held)[row])),
               check.names = FALSE, row.names = NULL)
  }))
  inclusion <- t(Reduce(`+`, lapply(chosen, function(held) held + 0))) / length(chosen)
  dimnames(inclusion) <- list(unit = colnames(chosen[[1L]]), size = sizes)
  list(models = models, inclusion = inclusion)
}

unitsText <- function(labels) {
  if (length(labels) == 0L) "(none)" else paste(labels, collapse = " + ")
}

# The sizes the rules pick: the size of least error, and the simplest size whose error is at
# most the least error plus its standard error, the simplest being the smallest size, or with
# oneSeBy = "coefficients" the size whose best model has fewest coefficients (the smaller
# size on ties).
chooseSizes <- function(table, oneSeBy) {
  best <- which.min(table$error)
  within <- which(table$error <= table$error[best] + table$se[best])
  coefficients <- if (is.null(table$df)) table$size else table$df
  simplest <- if (oneSeBy == "coefficients") {
    within[order(coefficients[within], table$size[within])][1L]
  } else {
    within[which.min(table$size[within])]
  }
  list(sizeMin = table$size[best], size1se = table$size[simplest])
}

# The result of cvBestSubsets(), with every field documented there (see ?cvBestSubsets).
newCvBestSubsets <- function(table, sizes, oneSeBy, loss, foldErrors, foldid, folds,
                             selections, fit, call) {
  structure(list(table = table, sizeMin = sizes$sizeMin, size1se = sizes$size1se,
                 oneSeBy = oneSeBy, loss = loss, foldErrors = foldErrors, foldid = foldid,
                 folds = max(folds$fold), repeats = max(folds[["repeat"]]),
                 foldModels = selections$models, inclusion = selections$inclusion,
                 fit = fit, call = call),
            class = "cvBestSubsets")
}
