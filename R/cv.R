#' Cross-validation of the size of the best subset
#'
#' Chooses the size of the model by K-fold cross-validation: for each fold, the exact best
#' subset of every size is searched on the other folds with [bestSubsets()], and its
#' squared prediction error is measured on the held-out rows. The sizes are compared by their
#' mean squared prediction error over all held-out rows (for a logistic or Poisson search, by
#' the loss that `loss` chooses).
#'
#' **Folds.** Without `foldid`, the observations are dealt at random into `folds` folds of
#' nearly equal size (with R's random number generator: [set.seed()] makes them
#' reproducible); the folds drawn are returned as `foldid`, so that a run can be repeated
#' exactly with `foldid = cv$foldid`. With `foldid`, `folds` is not used.
#'
#' **Repeated folds.** With `repeats = R`, the observations are dealt into `folds` folds `R`
#' times over (repeated K-fold cross-validation), and the \eqn{R K}{R * K} folds are pooled:
#' the error of a size is its squared error over the held-out rows of every fold, and its
#' standard error that of the mean of the \eqn{R K}{R * K} fold errors (the formula below
#' with \eqn{R K}{R * K} in place of \eqn{K}), so that the one-standard-error rule is applied
#' to the pooled folds. (The folds of different repeats share rows, so this standard error is
#' on the small side.) `foldid` is then a matrix with one column per repeat; `repeats` is 1
#' when `foldid` is given.
#'
#' **Selection stability.** Each fold's best model of every size is kept (`foldModels`), and
#' `inclusion` gives, for each candidate term (or column, or group) and size, the share of the
#' folds whose best model of that size holds it: a term whose share is near 1 is chosen
#' whatever the fold; one near 1/2 is a close call between models.
#'
#' **Parallel folds.** The folds are searched as futures, one per worker, on
#' the workers of the [future::plan()] the user has set (for example
#' `future::plan("multisession")`), and one after another with the default sequential plan.
#' The results are the same either way. Warnings of the searches on the folds are collected
#' and given once each, with the folds they came from. With `progress`, a long search of a
#' fold draws its progress bar where the fold runs (on the console when sequential); Ctrl-C
#' or a time limit of [setTimeLimit()] stops the folds (the futures already on workers are
#' waited for) and leaves the plan usable for the next call.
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
#' "one-standard-error rule"). With `oneSeBy = "coefficients"` the rule takes, among those
#' sizes, the one whose best model on all the data has the fewest coefficients (the smaller
#' size on ties): in a search of terms or groups a model of more terms may have fewer
#' coefficients (a factor of many levels against two numbers).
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
#' @param repeats How many times the folds are drawn: a positive whole number (1, plain
#'   K-fold cross-validation, by default). Not used with `foldid`.
#' @param oneSeBy What the one-standard-error rule counts to find the simplest model within
#'   one standard error of the least error: `"size"` (the default) or `"coefficients"`.
#' @param foldid Optional: the fold of every row, one value per row of `data` (or of `x`),
#'   without NA; any values that tell the folds apart (numbers, strings, a factor). Rows
#'   that `subset` or `na.action` drop take no part.
#' @param ... Further arguments of [bestSubsets()]: `subset`, `weights`, `na.action`,
#'   `include`, `exclude`, `contrasts`, `select`, `hierarchy`, `intercept` and `groups` (matrix
#'   method), `nmin`, `nmax`, `method`, `radius`, `tolerance`, `progress`, `threads`.
#'   `criterion` and `nbest` are refused: the folds compare the best subset of every size.
#'   With `family = binomial()` or `poisson()` the folds search logistic or Poisson models,
#'   with the prior `weights` and the offset (an `offset()` term or `offset`) of every row;
#'   see `loss` for their error.
#' @param loss The loss of the held-out rows of a logistic or Poisson search: `"deviance"`
#'   (the default), the held-out deviance per unit of prior weight,
#'   \eqn{\sum_i d_i / \sum_i w_i}{sum(d) / sum(w)} with \eqn{d_i}{d} the deviance
#'   residuals' squares of the held-out rows; or for `binomial()` `"misclassification"`, the
#'   share of the held-out trials on the wrong side of the fitted probability (a probability
#'   above 1/2 predicts a success), counting each row's trials times its prior weight.
#'   For least squares the deviance is the squared prediction error (below).
#'
#' @return An object of class `"cvBestSubsets"`, a list with
#'   \item{table}{A data frame with one row per size: `size` (as in [bestSubsets()]: the
#'     number of coefficients, terms or groups), `error` (the mean squared prediction error)
#'     and `se` (its standard error); where a term or group can hold several columns, `df`
#'     (the coefficients of the best model of that size on all the data).}
#'   \item{sizeMin, size1se}{The size of least error, and the simplest size within one
#'     standard error of it (by `oneSeBy`).}
#'   \item{oneSeBy}{What the one-standard-error rule counted.}
#'   \item{loss}{The loss of the held-out rows: `"deviance"` or `"misclassification"`.}
#'   \item{foldErrors}{A matrix of the errors within each fold: one row per fold, one column
#'     per size; with repeats the rows are named "repeat.fold".}
#'   \item{foldid}{The fold of each observation of the search (rows dropped by `subset` or
#'     `na.action` are not listed): a vector, or with repeats a matrix with one column per
#'     repeat.}
#'   \item{folds, repeats}{The number of folds and of repeats.}
#'   \item{foldModels}{A data frame of the best model of every size in each fold: `repeat`,
#'     `fold`, `size` and `model` (its terms, columns or groups joined by " + ", "(none)"
#'     for the model of the forced columns alone).}
#'   \item{inclusion}{A matrix with one row per candidate term (or column, or group) and one
#'     column per size: the share of the folds whose best model of that size holds it.}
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
#' # 5 folds drawn 3 times; how often each variable is in the best models of each size
#' cv3 <- cvBestSubsets(Fertility ~ ., swiss, folds = 5, repeats = 3)
#' round(cv3$inclusion, 2)
#' head(cv3$foldModels)
#'
#' # Terms: the simplest model within one se counted in coefficients
#' cvBestSubsets(breaks ~ wool * tension, warpbreaks, folds = 5, oneSeBy = "coefficients")
#'
#' # A logistic model chosen by its share of misclassified births
#' set.seed(2)
#' cvBestSubsets(low ~ age + lwt + smoke + ptl + ht + ui, MASS::birthwt, family = binomial(),
#'               folds = 5, loss = "misclassification")
#'
#' # Folds on two background R sessions:
#' # future::plan("multisession", workers = 2); cvBestSubsets(medv ~ ., MASS::Boston)
#' @export
cvBestSubsets <- function(x, ...) UseMethod("cvBestSubsets")

#' @rdname cvBestSubsets
#' @export
cvBestSubsets.formula <- function(formula, data, folds = 10, foldid = NULL, repeats = 1,
                                  oneSeBy = c("size", "coefficients"),
                                  loss = c("deviance", "misclassification"), ...) {
  call <- genericCall(match.call(), "cvBestSubsets")
  checkCvArguments(...)
  if (!missing(data) && inherits(data, "rowChunks")) {
    fail("`data` is a rowChunks() description of rows read in chunks, but cvBestSubsets() ",
         "holds out folds of rows and needs them in memory: read the rows into a data frame, ",
         "or choose the model of chunked data with bestSubsets(..., criterion = \"BIC\").")
  }
  plan <- checkCvPlan(folds, foldid, repeats, oneSeBy, loss)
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
  design <- foldDesign(fit, X, stats::model.response(fit$model), fit$weights, plan$loss)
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
                                 oneSeBy = c("size", "coefficients"),
                                 loss = c("deviance", "misclassification"), ...) {
  call <- genericCall(match.call(), "cvBestSubsets")
  checkCvArguments(...)
  plan <- checkCvPlan(folds, foldid, repeats, oneSeBy, loss)
  fit <- bestSubsets(x, y, ...)
  if (!is.null(foldid)) checkFoldidLength(foldid, nrow(x), "row of `x`")
  colnames(x) <- setdiff(fit$columns$design, "(Intercept)")
  if (is.data.frame(y)) y <- y[[1L]]
  design <- foldDesign(fit, x, foldResponse(y), list(...)$weights, plan$loss)
  runCrossValidation(fit, design, plan, foldid, list(...), call)
}

#' @rdname cvBestSubsets
#' @export
cvBestSubsets.data.frame <- function(x, y, folds = 10, foldid = NULL, repeats = 1,
                                     oneSeBy = c("size", "coefficients"),
                                     loss = c("deviance", "misclassification"), ...) {
  checkNumericColumns(x, "cvBestSubsets")
  out <- cvBestSubsets.matrix(as.matrix(x), y, folds = folds, foldid = foldid,
                              repeats = repeats, oneSeBy = oneSeBy, loss = loss, ...)
  out$call <- genericCall(match.call(), "cvBestSubsets")
  out
}

#' @rdname cvBestSubsets
#' @export
cvBestSubsets.default <- function(x, ...) refuseDesignArgument(x)
