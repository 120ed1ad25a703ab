#' Best-subset linear regression
#'
#' Finds the best subsets of the columns of a linear regression design exactly, by a
#' branch-and-bound search over QR factors: the best `nbest` subsets of every size, or the best
#' `nbest` subsets over all sizes by an information criterion (AIC, BIC or any penalty per
#' parameter).
#'
#' The formula method builds the model frame and the design matrix exactly as [lm()] does
#' ([model.frame()], [model.matrix()], contrasts, interactions), so the candidate columns are the
#' columns of the design: a factor contributes one column per dummy and the search chooses
#' among the dummies. An intercept, when the formula has one, is kept in every subset. The
#' matrix method searches the columns of `x`, with an intercept column added in front when
#' `intercept = TRUE`.
#'
#' The search does not work on the data but on the triangular factor of the weighted
#' `[X y]`: one QR factorisation reduces the data, so that the search costs the same for a
#' thousand or a million observations.
#'
#' **Size.** The size of a model is the number of its coefficients: the intercept and every
#' forced column count. With an intercept and `p` candidate columns the sizes run from 1 (the
#' intercept alone) to `p + 1`. The model of the forced columns alone takes part as the
#' smallest size, so that with a criterion it can be the best.
#'
#' **Weights.** Rows of `X` and `y` are multiplied by the square roots of the weights.
#' Observations with zero weight take no part in the search and are not counted as
#' observations, as in [lm()] and its [logLik()].
#'
#' **Criteria.** AIC and BIC are reported on the scale of `AIC(lm)` and `BIC(lm)`:
#' \eqn{-2 \log L + k (size + 1)} with \eqn{k = 2} or \eqn{\log n}, the `+ 1` counting the
#' residual variance as [logLik.lm()] does; with weights the log-likelihood includes
#' \eqn{\frac{1}{2}\sum \log w_i}{sum(log(w)) / 2} as in [logLik.lm()]. A numeric `criterion`
#' is the penalty \eqn{k} per parameter.
#'
#' **Aliased columns.** Columns that [lm()] would alias (found by a pivoting [qr()] with
#' [lm()]'s tolerance, `1e-7`, in the order of the design) are left out of the search with a
#' warning; forcing one in with `include` is an error.
#'
#' **Perfect fits.** When the response is a linear combination of the columns (a residual sum
#' of squares of zero up to rounding), a warning says so; the AIC and BIC of the perfect fits
#' are `-Inf` and, with a criterion, the smallest perfect fits rank first.
#'
#' **Progress and interrupts.** With `progress = TRUE`, a search that runs longer than about
#' two seconds draws a progress bar on the console (the share of the search tree settled,
#' nodes per second, seconds elapsed). An interrupt (Ctrl-C) stops the search cleanly and is
#' signalled as an R interrupt, which `tryCatch(interrupt = )` can catch.
#'
#' **Threads.** With `threads` above 1 the search tree is shared out among that many threads,
#' which hand subtrees to each other as they become free and share the worst kept RSS values,
#' so that a good subset found by one thread prunes the others. The table is the one the
#' single-threaded search returns, to the bit: where several subsets tie exactly (the same RSS,
#' or criterion value), the table prefers fewer columns (by a criterion), then the sorted column
#' numbers that come first (forced columns first, then in the order of the design), on
#' any number of threads and in every run. Small searches (fewer than 12 columns to choose
#' from) run on one thread, and no search uses more threads than the machine has cores.
#'
#' **Memory.** The search keeps about `(p - m) * nbest * (4 * p + 12)` bytes of tables for the
#' best subsets of every size, with `p` columns of which `m` are forced, and a search state of
#' about `(p - m + 1) * (p + 1)^2 * 8` bytes; every further thread keeps a table and a state
#' of its own. A search that would need more than 2 GB is refused, with the `nbest` or the
#' number of threads that would fit. The data are reduced once, with one QR factorisation of a
#' copy of the weighted `[X y]`.
#'
#' @param x A model formula (for the formula method), or a numeric matrix of candidate
#'   columns (for the matrix method), whose column names are used (or made: `x1`, `x2`, ...).
#' @param formula A model formula, as for [lm()]: `response ~ terms`. Offsets are refused.
#' @param data,subset,na.action As for [lm()]: the data frame (or list or environment) holding
#'   the variables, an optional subset of rows, and the function that handles missing values.
#' @param weights Optional non-negative observation weights, as for [lm()].
#' @param contrasts Optional list of contrasts for factors, as for [lm()].
#' @param y The response: a numeric vector with one value per row of `x`.
#' @param intercept Whether to add an intercept column, kept in every subset.
#' @param nbest The number of best subsets to keep of every size (without a criterion) or in
#'   all (with one). Sizes with fewer possible subsets return all of them.
#' @param include,exclude Candidate columns forced into every subset, or left out of the
#'   search: names of design columns (for the formula method also names of terms, which stand
#'   for all their columns) or numbers of candidate columns (the columns of `x`, or the
#'   columns of the design matrix after the intercept).
#' @param criterion `NULL` for the best subsets of every size; `"AIC"`, `"BIC"` or a positive
#'   number (the penalty per parameter) for the best subsets over all sizes by that criterion.
#' @param method The search: `"xbba2"` (the default, used when `method` is `NULL`), `"xbba1"`,
#'   `"pbba"`, `"bba"` (exact branch and bound with different orderings of the columns),
#'   `"dca"` (exhaustive, every subset), or `"hbba"` (a heuristic that may return subsets
#'   whose RSS is up to `tolerance` times the best; exact with tolerance 1).
#' @param radius The preordering radius of the `"pbba"`, `"hbba"`, `"xbba1"` and `"xbba2"`
#'   searches (a non-negative whole number; `NULL`, the default, means 2): nodes with more
#'   than `radius` columns left to drop are reordered.
#' @param tolerance For `"hbba"`: one number, or one per size searched (smallest size first),
#'   each at least 1; a subset may be returned when its RSS is at most `tolerance` times the
#'   best. With a criterion, a single number. Ignored by the other methods.
#' @param progress Whether a long search draws a progress bar.
#' @param threads The number of threads of the search: a positive whole number, or `NULL`
#'   (the default) for `getOption("veskal.threads")`, or else half the cores of the machine
#'   (at most 2 when the environment variable `_R_CHECK_LIMIT_CORES_` is set, as under
#'   `R CMD check`).
#' @param ... Further arguments of the methods. Unknown arguments are refused.
#'
#' @return An object of class `"bestSubsets"`, a list with, among others:
#'   \item{models}{A data frame with one row per model: `size` (number of coefficients),
#'     `rank` (within its size, or overall with a criterion), `rss` (residual sum of squares)
#'     and, with a criterion, `criterion` (its value on the scale of `AIC(lm)`).}
#'   \item{inclusion}{A logical matrix, one row per model and one column per searched column,
#'     `TRUE` where the model includes the column; see [inclusion()].}
#'   \item{columns}{The names of the design columns: `searched`, `forced`, `excluded` and
#'     `aliased`.}
#'   \item{nobs, criterion, penalty, search}{The number of observations, the criterion, its
#'     penalty (0 without one) and the search: method, radius, nbest and nodes visited.}
#'   Use [summary()][summary.bestSubsets()], [coef()][coef.bestSubsets()], [refit()],
#'   [predict()][predict.bestSubsets()], [plot()][plot.bestSubsets()] and
#'   [as.data.frame()][as.data.frame.bestSubsets()] on it.
#'
#' @examples
#' # The best subsets of every size
#' fit <- bestSubsets(Fertility ~ ., swiss)
#' fit
#' summary(fit)
#'
#' # The five best models over all sizes by BIC
#' bestSubsets(mpg ~ ., mtcars, nbest = 5, criterion = "BIC")
#'
#' # Forcing a column in and leaving one out
#' bestSubsets(mpg ~ ., mtcars, include = "wt", exclude = c("disp", "qsec"))
#'
#' # The matrix method
#' x <- as.matrix(swiss[, -1])
#' bestSubsets(x, swiss$Fertility, nbest = 2)
#'
#' # Factors: the search chooses among the dummy columns
#' bestSubsets(medv ~ . + factor(rad), MASS::Boston, exclude = "rad", criterion = "BIC")
#' @export
bestSubsets <- function(x, ...) UseMethod("bestSubsets")

#' @rdname bestSubsets
#' @export
bestSubsets.formula <- function(formula, data, subset, weights, na.action, nbest = 1,
                                include = NULL, exclude = NULL, criterion = NULL,
                                method = NULL, radius = NULL, tolerance = 1,
                                progress = interactive(), threads = NULL, contrasts = NULL,
                                ...) {
  checkDots(...)
  call <- match.call()
  call[[1L]] <- as.name("bestSubsets")
  callEnv <- parent.frame()

  # The model frame, made as lm() makes it, with data evaluated only once.
  mfCall <- match.call(expand.dots = FALSE)
  keep <- match(c("formula", "data", "subset", "weights", "na.action"), names(mfCall), 0L)
  mfCall <- mfCall[c(1L, keep)]
  mfCall$drop.unused.levels <- TRUE
  mfCall[[1L]] <- quote(stats::model.frame)
  mfCall$formula <- formula
  evalEnv <- new.env(parent = callEnv)
  dataValue <- NULL
  if (!missing(data)) {
    dataValue <- data
    evalEnv$.veskalData <- data
    mfCall$data <- quote(.veskalData)
  }
  mf <- eval(mfCall, evalEnv)
  mt <- attr(mf, "terms")

  if (!is.null(stats::model.offset(mf))) {
    fail("`formula` has an offset, which is not supported: bestSubsets() compares models ",
         "without offsets.")
  }
  if (attr(mt, "response") == 0L) {
    fail("`formula` must have a response (as in y ~ x), not ", deparse1(formula), ".")
  }
  responseName <- deparse1(attr(mt, "variables")[[attr(mt, "response") + 1L]])
  y <- stats::model.response(mf)
  if (is.matrix(y) && ncol(y) == 1L) y <- drop(y)
  w <- stats::model.weights(mf)
  if (!is.null(w) && !is.numeric(w)) {
    fail("`weights` must be a numeric vector, not ", showValue(w), ".")
  }
  if (stats::is.empty.model(mt)) {
    fail("there is no column to search over: the formula ", deparse1(formula),
         " has no terms and no intercept.")
  }
  # A non-numeric response leaves model.matrix() to the checks below.
  X <- stats::model.matrix(mt, mf, contrasts)
  usedContrasts <- attr(X, "contrasts")
  intercept <- attr(mt, "intercept") == 1L
  assign <- attr(X, "assign")
  labels <- attr(mt, "term.labels")
  offset <- if (intercept) 1L else 0L
  termColumns <- lapply(seq_along(labels), function(k) which(assign == k) - offset)
  names(termColumns) <- labels

  columnNames <- colnames(X)
  # Handed over in an environment, so that the search can free the design once it has made
  # its own copy of the weighted [X y].
  holder <- new.env(parent = emptyenv())
  holder$X <- X
  rm(X)
  out <- searchSubsets(holder, if (is.null(y)) NULL else unname(y), w, intercept, include,
                       exclude, nbest, criterion, method, radius, tolerance, progress, threads,
                       responseName, termColumns, columnNames = columnNames)
  out$call <- call
  out$source <- "formula"
  out$formula <- formula
  out$terms <- mt
  out$model <- mf
  out$data <- dataValue
  out$env <- callEnv
  out$contrasts <- usedContrasts
  out$assign <- assign
  out$xlevels <- stats::.getXlevels(mt, mf)
  out$na.action <- attr(mf, "na.action")
  out$weights <- if (is.null(w)) NULL else as.double(w)
  class(out) <- "bestSubsets"
  out
}

#' @rdname bestSubsets
#' @export
bestSubsets.matrix <- function(x, y, intercept = TRUE, weights = NULL, nbest = 1,
                               include = NULL, exclude = NULL, criterion = NULL,
                               method = NULL, radius = NULL, tolerance = 1,
                               progress = interactive(), threads = NULL, ...) {
  checkDots(...)
  call <- match.call()
  call[[1L]] <- as.name("bestSubsets")
  intercept <- checkFlag(intercept, "intercept")
  if (!is.numeric(x)) {
    fail("`x` must be a numeric matrix, not a matrix of type ", typeof(x), ".")
  }
  if (missing(y)) fail("`y`, the response, is missing.")
  if (is.data.frame(y) && ncol(y) == 1L) y <- y[[1L]]
  if (is.matrix(y) && ncol(y) == 1L) y <- drop(y)
  names <- colnames(x)
  if (is.null(names)) names <- rep("", ncol(x))
  blank <- is.na(names) | names == ""
  names[blank] <- paste0("x", seq_len(ncol(x)))[blank]
  if (anyDuplicated(names)) {
    fail("`x` has duplicated column names: ", quoteNames(unique(names[duplicated(names)])), ".")
  }
  if (intercept && "(Intercept)" %in% names) {
    fail("`x` has a column named \"(Intercept)\" and `intercept = TRUE` adds another; ",
         "drop one of them.")
  }
  if (ncol(x) == 0L && !intercept) {
    fail("there is no column to search over: `x` has no columns and `intercept` is FALSE.")
  }
  out <- searchSubsets(x, if (is.numeric(y) && !is.factor(y)) as.vector(y) else y, weights,
                       intercept, include, exclude, nbest, criterion, method, radius,
                       tolerance, progress, threads, "y", addIntercept = intercept,
                       columnNames = names)
  out$call <- call
  out$source <- "matrix"
  out$x <- x
  out$xnames <- names
  out$y <- as.vector(y)
  out$weights <- if (is.null(weights)) NULL else as.double(weights)
  class(out) <- "bestSubsets"
  out
}

#' @rdname bestSubsets
#' @export
bestSubsets.data.frame <- function(x, y, ...) {
  numeric <- vapply(x, function(column) is.numeric(column) && !is.factor(column), logical(1))
  if (!all(numeric)) {
    fail("`x` must hold numeric columns only; for factors use the formula method, as in ",
         "bestSubsets(y ~ ., data). Not numeric: ", quoteNames(names(x)[!numeric]), ".")
  }
  out <- bestSubsets.matrix(as.matrix(x), y, ...)
  out$call <- match.call()
  out$call[[1L]] <- as.name("bestSubsets")
  out
}

#' @rdname bestSubsets
#' @export
bestSubsets.default <- function(x, ...) {
  fail("`x` must be a model formula or a numeric matrix, not ", showValue(x), ".")
}
