#' Cross-validation of the size of the best subset
#'
#' Chooses the size of the model by K-fold cross-validation: for each fold, the exact best
#' subset of every size is searched on the other folds with [bestSubsets()], and its
#' squared prediction error is measured on the held-out rows. The sizes are compared by their
#' mean squared prediction error over all held-out rows.
#'
#' **Folds.** Without `foldid`, the observations are dealt at random into `folds` folds of
#' nearly equal size (with R's random number generator: [set.seed()] makes them
#' reproducible); the folds drawn are returned as `foldid`, so that a run can be repeated
#' exactly with `foldid = cv$foldid`. With `foldid`, `folds` is not used.
#'
#' **Parallel folds.** The folds are searched through [future.apply::future_lapply()], on
#' the workers of the [future::plan()] the user has set (for example
#' `future::plan("multisession")`), and one after another with the default sequential plan.
#' The results are the same either way. Warnings of the searches on the folds are collected
#' and given once each, with the folds they came from. With `progress`, a long search of a
#' fold draws its progress bar where the fold runs (on the console when sequential); Ctrl-C
#' stops the folds.
#'
#' **Design.** For the formula method the design (dummies of factors, interactions,
#' transformations) is built once from all the data, as for [bestSubsets()], and the folds
#' search its rows: a held-out row never meets a factor level that its training rows lack.
#' Forced (`include`) and excluded columns are those of the search on all the data, and so
#' are its units: with terms (`select = "terms"`, the default) every fold searches models of
#' whole terms under the same marginality, with `groups` the same groups.
#'
#' **Error and standard error.** The error of a size is
#' \eqn{\sum_i w_i (y_i - \hat y_i)^2 / \sum_i w_i}{sum(w * (y - yhat)^2) / sum(w)} over all
#' held-out rows, each predicted by the model searched without its fold (weights 1 without
#' `weights`). With \eqn{E_k} the error within fold \eqn{k} and \eqn{W_k} the sum of its
#' weights (its number of rows without weights), the standard error is
#' \eqn{\sqrt{\sum_k W_k (E_k - E)^2 / (\sum_k W_k) / (K - 1)}}{sqrt(sum(W * (E_k - E)^2) /
#' sum(W) / (K - 1))}, the standard deviation of the fold errors over \eqn{\sqrt K} when
#' the folds are of equal size. `sizeMin` is the size of least error; `size1se` is the
#' smallest size whose error is at most the least error plus its standard error (the
#' "one-standard-error rule").
#'
#' **Sizes.** Every fold's training rows must be more than the columns of the largest model,
#' or the call is refused. A size that the search on some fold does not reach (when columns
#' are aliased on that fold's training rows) is left out of the table, with a message.
#'
#' @param x A model formula, or a numeric matrix of candidate columns (or a data frame of
#'   numeric columns), as for [bestSubsets()].
#' @param formula,data A model formula and the data frame (or list or environment) that holds
#'   its variables, as for [bestSubsets()].
#' @param y The response of the matrix method.
#' @param folds The number of folds: a whole number from 2 to the number of observations.
#' @param foldid Optional: the fold of every row, one value per row of `data` (or of `x`),
#'   without NA; any values that tell the folds apart (numbers, strings, a factor). Rows
#'   that `subset` or `na.action` drop take no part.
#' @param ... Further arguments of [bestSubsets()]: `subset`, `weights`, `na.action`,
#'   `include`, `exclude`, `contrasts`, `select`, `hierarchy`, `intercept` and `groups` (matrix
#'   method), `nmin`, `nmax`, `method`, `radius`, `tolerance`, `progress`, `threads`.
#'   `criterion` and `nbest` are refused: the folds compare the best subset of every size.
#'   With `family = binomial()` or `poisson()` the folds search logistic or Poisson models
#'   and the error of a size is the held-out deviance per unit of prior weight,
#'   \eqn{\sum_i d_i / \sum_i w_i}{sum(d) / sum(w)} with \eqn{d_i}{d} the deviance
#'   residuals' squares of the held-out rows (an `offset` is refused).
#'
#' @return An object of class `"cvBestSubsets"`, a list with
#'   \item{table}{A data frame with one row per size: `size` (as in [bestSubsets()]: the
#'     number of coefficients, terms or groups), `error` (the mean squared prediction error)
#'     and `se` (its standard error).}
#'   \item{sizeMin, size1se}{The size of least error, and the smallest size within one
#'     standard error of it.}
#'   \item{foldErrors}{A matrix of the errors within each fold: one row per fold, one column
#'     per size.}
#'   \item{foldid}{The fold of each observation of the search (rows dropped by `subset` or
#'     `na.action` are not listed).}
#'   \item{folds}{The number of folds.}
#'   \item{fit}{The [bestSubsets()] result on all the data, whose best model of the chosen
#'     size [refit()][refit.cvBestSubsets()] returns.}
#'   \item{call}{The call.}
#'   Use [print()][print.cvBestSubsets()], [plot()][plot.cvBestSubsets()] and
#'   [refit()][refit.cvBestSubsets()] on it.
#'
#' @examples
#' set.seed(1)
#' cv <- cvBestSubsets(Fertility ~ ., swiss, folds = 5)
#' cv
#' plot(cv)
#' refit(cv)                 # the best model of size size1se, refitted with lm()
#'
#' # The same folds again, and the matrix method
#' x <- as.matrix(swiss[, -1])
#' cvBestSubsets(x, swiss$Fertility, foldid = cv$foldid)
#'
#' # Folds on two background R sessions:
#' # future::plan("multisession", workers = 2); cvBestSubsets(medv ~ ., MASS::Boston)
#' @export
cvBestSubsets <- function(x, ...) UseMethod("cvBestSubsets")

#' @rdname cvBestSubsets
#' @export
cvBestSubsets.formula <- function(formula, data, folds = 10, foldid = NULL, repeats = 1,
                                  oneSeBy = c("size", "coefficients"), ...) {
  call <- match.call()
  call[[1L]] <- as.name("cvBestSubsets")
  checkCvArguments(...)
  if (!missing(data) && inherits(data, "rowChunks")) {
    fail("`data` is a rowChunks() description of rows read in chunks, but cvBestSubsets() ",
         "holds out folds of rows and needs them in memory: read the rows into a data frame, ",
         "or choose the model of chunked data with bestSubsets(..., criterion = \"BIC\").")
  }
  plan <- checkCvPlan(folds, foldid, repeats, oneSeBy)
  searchArgs <- searchArguments(match.call(expand.dots = FALSE)$..., parent.frame())
  # The search on all the data checks every argument of bestSubsets() and tells which
  # columns are forced and excluded; its model frame and weights are those of the folds.
  fit <- searchAllRows(match.call(expand.dots = TRUE), if (!missing(data)) data,
                       parent.frame())
  if (!is.null(foldid)) {
    checkFoldidLength(foldid, dataRowCount(fit), "row of `data`")
    foldid <- foldid[fit$rows]
  }
  X <- designMatrix(designTermsOf(fit), fit$model, fit$contrasts)
  if (!identical(colnames(X), fit$columns$design)) {
    fail("internal error: the design of the folds differs from that of the search.")
  }
  design <- foldDesign(fit, X, stats::model.response(fit$model), fit$weights)
  runCrossValidation(fit, design, plan, foldid, searchArgs, call)
}

# The bestSubsets() search on all the data, called with the arguments of the user's call of
# cvBestSubsets() but `data` already evaluated: data, subset and weights are evaluated once,
# by bestSubsets(), which keeps the model frame, the rows and the weights the folds use.
searchAllRows <- function(cvCall, data, callEnv) {
  fitCall <- cvCall
  fitCall[[1L]] <- quote(veskal::bestSubsets)
  cvOnly <- setdiff(names(formals(cvBestSubsets.formula)), c("formula", "data", "..."))
  fitCall <- fitCall[!names(fitCall) %in% cvOnly]
  env <- new.env(parent = callEnv)
  if (!is.null(data)) {
    env$.veskalData <- data
    fitCall$data <- quote(.veskalData)
  }
  fit <- eval(fitCall, env)
  fit$call$data <- cvCall$data
  fit
}

# The number of rows of the data of a formula search, which `foldid` gives a fold each.
dataRowCount <- function(fit) {
  formulaEnv <- environment(fit$formula)
  if (is.null(formulaEnv)) formulaEnv <- fit$env
  dataRows(fit$formula, fit$data, if (is.null(fit$data)) formulaEnv else fit$data, formulaEnv)
}

#' @rdname cvBestSubsets
#' @export
cvBestSubsets.matrix <- function(x, y, folds = 10, foldid = NULL, repeats = 1,
                                 oneSeBy = c("size", "coefficients"), ...) {
  call <- match.call()
  call[[1L]] <- as.name("cvBestSubsets")
  checkCvArguments(...)
  plan <- checkCvPlan(folds, foldid, repeats, oneSeBy)
  fit <- bestSubsets(x, y, ...)
  if (!is.null(foldid)) checkFoldidLength(foldid, nrow(x), "row of `x`")
  colnames(x) <- setdiff(fit$columns$design, "(Intercept)")
  if (is.data.frame(y)) y <- y[[1L]]
  design <- foldDesign(fit, x, foldResponse(y), list(...)$weights)
  runCrossValidation(fit, design, plan, foldid, list(...), call)
}

#' @rdname cvBestSubsets
#' @export
cvBestSubsets.data.frame <- function(x, y, folds = 10, foldid = NULL, repeats = 1,
                                     oneSeBy = c("size", "coefficients"), ...) {
  numeric <- vapply(x, function(column) is.numeric(column) && !is.factor(column), logical(1))
  if (!all(numeric)) {
    fail("`x` must hold numeric columns only; for factors use the formula method, as in ",
         "cvBestSubsets(y ~ ., data). Not numeric: ", quoteNames(names(x)[!numeric]), ".")
  }
  out <- cvBestSubsets.matrix(as.matrix(x), y, folds = folds, foldid = foldid,
                              repeats = repeats, oneSeBy = oneSeBy, ...)
  out$call <- match.call()
  out$call[[1L]] <- as.name("cvBestSubsets")
  out
}

#' @rdname cvBestSubsets
#' @export
cvBestSubsets.default <- function(x, ...) {
  fail("`x` must be a model formula or a numeric matrix, not ", showValue(x), ".")
}

# --- checks -------------------------------------------------------------------------------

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

# The plan of the folds: `folds` folds drawn `repeats` times (or the folds of `foldid`), and
# what the one-standard-error rule counts. `folds` is checked against the observations later.
checkCvPlan <- function(folds, foldid, repeats, oneSeBy) {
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
  list(folds = folds, repeats = as.integer(repeats), oneSeBy = oneSeBy[1L])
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

# --- the folds ----------------------------------------------------------------------------

# What every fold needs: the candidate columns of the search on all the data (the columns of
# its units after the intercept), the response, the weights (or NULL), the intercept, the
# forced units and the candidate units over those columns, so that every fold searches what
# the search on all the data searched (terms, groups or columns).
foldDesign <- function(fit, X, y, weights) {
  units <- fit$units
  candidate <- units$labels != "(Intercept)"
  columns <- unlist(c(units$columns[candidate], units$implied[candidate]), use.names = FALSE)
  columns <- fit$columns$design[fit$columns$design %in% columns]
  foldUnits <- list(kind = units$kind, labels = units$labels[candidate],
                    columns = lapply(units$columns[candidate], match, columns),
                    needs = if (!is.null(units$needs)) {
                      lapply(units$needs[candidate], match, which(candidate))
                    },
                    hierarchy = !is.null(units$needs))
  # Terms coded as lm() codes them (see recodeTermDesign()) bring the blocks they imply.
  if (!is.null(coding <- units$coding)) {
    foldUnits$implies <- coding$implies[candidate]
    foldUnits$ownKeys <- coding$own[candidate]
    foldUnits$blockColumns <- lapply(coding$blocks, match, columns)
  }
  list(x = X[, columns, drop = FALSE], y = foldResponse(y),
       weights = if (is.null(weights)) NULL else as.double(weights),
       intercept = fit$columns$intercept,
       include = setdiff(units$forced, "(Intercept)"), units = foldUnits,
       family = glmFoldFamily(fit))
}

# The arguments of the search itself, which every fold passes on: from unevaluated arguments
# (evaluated in env) or from a list of values.
searchArgumentNames <- c("method", "radius", "tolerance", "progress", "threads", "nmin", "nmax")

searchArguments <- function(dots, env) {
  lapply(dots[intersect(names(dots), searchArgumentNames)], eval, env)
}

# The folds of every repeat searched on the workers of the current future plan, and their
# errors summarised by size.
runCrossValidation <- function(fit, design, plan, foldid, args, call) {
  searchArgs <- args[intersect(names(args), searchArgumentNames)]
  foldids <- assignFolds(plan, foldid, length(design$y))
  for (r in seq_len(ncol(foldids))) {
    checkTrainingRows(foldids[, r], design$weights, max(fit$models$df))
  }
  folds <- foldTable(foldids)
  results <- future.apply::future_lapply(seq_len(nrow(folds)), searchFoldOfRepeat,
                                         folds = folds, foldids = foldids, design = design,
                                         searchArgs = searchArgs, future.seed = TRUE,
                                         future.packages = "veskal")
  relayFoldWarnings(results, folds)
  summariseFolds(fit, results, folds, foldids, plan, call)
}

# One row per fold searched: its repeat and its fold within the repeat.
foldTable <- function(foldids) {
  perRepeat <- apply(foldids, 2L, max)
  data.frame(`repeat` = rep(seq_along(perRepeat), perRepeat),
             fold = sequence(perRepeat), check.names = FALSE)
}

searchFoldOfRepeat <- function(j, folds, foldids, design, searchArgs) {
  searchFold(folds$fold[j], design, foldids[, folds[["repeat"]][j]], searchArgs)
}

# The search on the training rows of fold k, the squared prediction errors of its best model
# of every size on the held-out rows, the units of those models, and the warnings of the
# search.
searchFold <- function(k, design, foldid, searchArgs) {
  train <- foldid != k
  weights <- design$weights
  warnings <- character(0)
  fit <- withCallingHandlers(
    searchTrainingRows(design, train, searchArgs),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  heldOut <- design$x[!train, , drop = FALSE]
  w <- if (is.null(weights)) rep(1, sum(!train)) else weights[!train]
  sizes <- sort(unique(fit$models$size))
  sse <- vapply(sizes, function(size) {
    if (!is.null(design$family)) {
      return(glmHeldOutDeviance(fit, heldOut, size, rowsOf(design$y, !train), w))
    }
    predicted <- stats::predict(fit, heldOut, size = size)
    sum(w * (design$y[!train] - predicted)^2)
  }, 0)
  best <- fit$models$rank == 1L
  chosen <- fit$inclusion[best, , drop = FALSE][match(sizes, fit$models$size[best]), ,
                                                 drop = FALSE]
  chosen <- chosen[, match(design$units$labels, colnames(chosen)), drop = FALSE]
  dimnames(chosen) <- list(sizes, design$units$labels)
  list(sizes = sizes, sse = sse, weight = sum(w), chosen = chosen,
       warnings = unique(warnings))
}

# The search of the best subset of every size on the rows `train`, over the units of the
# design: a matrix result of those rows.
searchTrainingRows <- function(design, train, searchArgs) {
  weights <- design$weights
  prepared <- prepareMatrixDesign(design$x[train, , drop = FALSE], rowsOf(design$y, train),
                                  design$intercept, if (!is.null(weights)) weights[train],
                                  design$family)
  prepared$units <- design$units
  defaults <- list(nbest = 1, method = NULL, radius = NULL, tolerance = 1,
                   progress = interactive(), threads = NULL, distribute = FALSE,
                   nmin = NULL, nmax = NULL)
  defaults[names(searchArgs)] <- searchArgs
  settings <- do.call(checkSearchSettings, defaults)
  if (!is.null(design$family)) {
    prepared$offset <- checkOffset(NULL, nrow(prepared$x))
    return(fitBestGlm(prepared, design$include, NULL, settings, checkCriterion(NULL),
                      quote(bestSubsets()), "bestSubsetsMatrix", design$family))
  }
  fitBestSubsets(prepared, design$include, NULL, settings, checkCriterion(NULL),
                 quote(bestSubsets()), "bestSubsetsMatrix")
}

relayFoldWarnings <- function(results, folds) {
  labels <- foldLabels(folds)
  messages <- unique(unlist(lapply(results, `[[`, "warnings")))
  for (message in messages) {
    from <- which(vapply(results, function(r) message %in% r$warnings, logical(1)))
    warning("on fold", if (length(from) > 1L) "s", " ", paste(labels[from], collapse = ", "),
            ": ", message, call. = FALSE)
  }
}

# "3" for fold 3 of a single run; "3 of repeat 2" when the folds were drawn several times.
foldLabels <- function(folds) {
  if (max(folds[["repeat"]]) == 1L) return(as.character(folds$fold))
  paste0(folds$fold, " of repeat ", folds[["repeat"]])
}

# The table of errors by size from the results of the folds of every repeat, pooled: the error
# of a size is its squared error over the held-out rows of all the folds by their weight, and
# its standard error is that of the mean of the fold errors. Sizes that some fold did not
# reach are left out with a message.
summariseFolds <- function(fit, results, folds, foldids, plan, call) {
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
  sse <- t(vapply(results, function(r) r$sse[match(reached, r$sizes)], numeric(length(reached))))
  if (length(reached) == 1L) sse <- t(sse)
  weight <- vapply(results, `[[`, 0, "weight")
  foldErrors <- sse / weight
  foldNames <- if (plan$repeats == 1L) folds$fold else paste0(folds[["repeat"]], ".", folds$fold)
  dimnames(foldErrors) <- list(fold = foldNames, size = reached)
  error <- colSums(sse) / sum(weight)
  spread <- colSums(weight * sweep(foldErrors, 2L, error)^2) / sum(weight)
  se <- sqrt(spread / (length(results) - 1L))
  table <- data.frame(size = reached, error = unname(error), se = unname(se))
  if (showsDf(fit)) table$df <- bestModelDf(fit, reached)
  chosen <- lapply(results, function(r) r$chosen[match(reached, r$sizes), , drop = FALSE])
  new_cvBestSubsets(table, foldErrors, if (plan$repeats == 1L) foldids[, 1L] else foldids,
                    folds, chosen, fit, plan$oneSeBy, call)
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

# The sizes the rule picks: the size of least error, and the simplest size whose error is at
# most the least error plus its standard error, the simplest being the smallest size, or with
# oneSeBy = "coefficients" the size whose best model has fewest coefficients (the smaller
# size on ties).
new_cvBestSubsets <- function(table, foldErrors, foldid, folds, chosen, fit, oneSeBy, call) {
  best <- which.min(table$error)
  within <- which(table$error <= table$error[best] + table$se[best])
  coefficients <- if (is.null(table$df)) table$size else table$df
  simplest <- if (oneSeBy == "coefficients") {
    within[order(coefficients[within], table$size[within])][1L]
  } else {
    within[which.min(table$size[within])]
  }
  selections <- foldSelections(folds, chosen, table$size)
  structure(list(table = table, sizeMin = table$size[best], size1se = table$size[simplest],
                 oneSeBy = oneSeBy, foldErrors = foldErrors, foldid = foldid,
                 folds = max(folds$fold), repeats = max(folds[["repeat"]]),
                 foldModels = selections$models, inclusion = selections$inclusion,
                 fit = fit, call = call),
            class = "cvBestSubsets")
}

# --- methods ------------------------------------------------------------------------------

#' Print a cross-validation of sizes
#'
#' Prints the error and standard error of every size, marking the size of least error and
#' the smallest size within one standard error of it.
#'
#' @param x A `"cvBestSubsets"` object.
#' @param digits The number of significant digits of the errors.
#' @param ... Unused.
#' @return `x`, invisibly.
#' @export
print.cvBestSubsets <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  width <- getOption("width")
  cat("\nCall:\n", paste(fittedDeparse(x$call, width), collapse = "\n"), "\n\n", sep = "")
  runs <- if (x$repeats > 1L) paste0(", repeated ", x$repeats, " times,") else ""
  writeWrapped(x$folds, "-fold cross-validation", runs, " of the best subset of every size, ",
               NROW(x$foldid), " observations", width = width)
  cat("\n")
  writeLines(cvTableLines(x, digits, width))
  counted <- if (x$fit$units$kind == "columns") "coefficients, the intercept included" else
    sub("^the number of ", "", sizeMeaning(x$fit))
  rule <- if (x$oneSeBy == "coefficients") "; size1se has the fewest coefficients within 1 se"
  cat("\n")
  writeWrapped("sizeMin = ", x$sizeMin, ", size1se = ", x$size1se, " (size: ", counted, ")",
               rule, "; refit() refits size1se", width = width)
  writeWrapped(selectionLine(x), width = width)
  invisible(x)
}

# The lines of the table of errors, each row with its mark, no line wider than `width`: the
# marks are shortened until they fit.
cvTableLines <- function(x, digits, width) {
  table <- x$table
  columns <- list(size = format(table$size), error = format(signif(table$error, digits)),
                  se = format(signif(table$se, digits)))
  if (!is.null(table$df)) columns$df <- format(table$df)
  cells <- mapply(function(name, values) formatC(c(name, values), width = max(nchar(c(name, values)))),
                  names(columns), columns, SIMPLIFY = FALSE)
  rows <- do.call(paste, unname(cells))
  marks <- list(c("<- least error", "<- smallest within 1 se",
                  "<- least error, smallest within 1 se"),
                c("<- sizeMin", "<- size1se", "<- sizeMin, size1se"),
                c("<- min", "<- 1se", "<- min, 1se"))
  isMin <- table$size == x$sizeMin
  is1se <- table$size == x$size1se
  for (words in marks) {
    mark <- ifelse(isMin & is1se, words[3L], ifelse(isMin, words[1L], ifelse(is1se, words[2L], "")))
    lines <- sub(" +$", "", paste(rows, c("", mark)))
    if (max(nchar(lines)) <= width) break
  }
  lines
}

# How often each unit is in the folds' best models of size size1se, the most frequent first.
selectionLine <- function(x) {
  share <- x$inclusion[, as.character(x$size1se)]
  share <- sort(share[share > 0], decreasing = TRUE)
  held <- if (length(share) == 0L) "none of the candidates" else
    paste0(names(share), " ", round(100 * share), "%", collapse = ", ")
  paste0("In the best models of size ", x$size1se, " on the ", nrow(x$foldErrors),
         " folds: ", held)
}

# The deparsed call in lines of at most `width` characters where its parts allow.
fittedDeparse <- function(call, width) {
  for (cutoff in seq(min(max(width - 10L, 20L), 500L), 20L, by = -10L)) {
    lines <- deparse(call, width.cutoff = cutoff)
    if (max(nchar(lines)) <= width) break
  }
  lines
}

writeWrapped <- function(..., width) writeLines(strwrap(paste0(...), width = width + 1L))

# What the size of a search counts, in a word: "coefficients", "terms" or "groups".
sizeCount <- function(fit) {
  switch(fit$units$kind, columns = "coefficients", terms = "terms", groups = "groups")
}

#' Plot a cross-validation of sizes
#'
#' Draws the cross-validated error against size, with bars of one standard error, marks
#' `sizeMin` and `size1se` with vertical lines, and the least error plus its standard error
#' (the bound of the one-standard-error rule) with a grey horizontal line.
#'
#' @param x A `"cvBestSubsets"` object.
#' @param main,xlab,ylab Title and axis labels. The size is labelled by what it counts:
#'   coefficients, terms or groups.
#' @param ... Further graphical parameters for [plot()].
#' @return `x`, invisibly.
#' @export
plot.cvBestSubsets <- function(x, main = "Cross-validated error by size",
                               xlab = paste0("size (", sizeCount(x$fit), ")"),
                               ylab = "mean squared prediction error", ...) {
  table <- x$table
  low <- table$error - table$se
  high <- table$error + table$se
  graphics::plot(table$size, table$error, type = "b", pch = 19, ylim = range(low, high),
                 main = main, xlab = xlab, ylab = ylab, ...)
  bars <- table$se > 0
  if (any(bars)) {
    graphics::arrows(table$size[bars], low[bars], table$size[bars], high[bars], angle = 90,
                     code = 3, length = 0.03, col = "grey40")
  }
  best <- table$size == x$sizeMin
  graphics::abline(h = table$error[best] + table$se[best], lty = 3, col = "grey60")
  graphics::abline(v = x$sizeMin, lty = 2, col = "firebrick")
  graphics::abline(v = x$size1se, lty = 3, col = "navy")
  graphics::legend("topright", bty = "n", lty = c(2, 3), col = c("firebrick", "navy"),
                   legend = c(paste("least error:", x$sizeMin),
                              paste("smallest within 1 se:", x$size1se)))
  invisible(x)
}

#' Refit the cross-validated size
#'
#' Refits the best model of the chosen size, searched on all the data, with [lm()]: see
#' [refit()].
#'
#' @param object A `"cvBestSubsets"` object.
#' @param size The size (as in [bestSubsets()]): `object$size1se` by default, or
#'   `object$sizeMin`, or any size of `object$table`.
#' @param ... Unused.
#' @return An object of class `"lm"`.
#' @export
refit.cvBestSubsets <- function(object, size = object$size1se, ...) {
  checkDots(...)
  if (!isWholeNumber(size) || !(size %in% object$table$size)) {
    fail("`size` must be one of the sizes cross-validated (", rangeText(object$table$size),
         "), not ", showValue(size), ".")
  }
  refit(object$fit, size = size, rank = 1)
}
