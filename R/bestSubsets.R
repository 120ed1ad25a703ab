#' Best-subset linear regression
#'
#' Finds the best subsets of the terms or columns of a linear regression design exactly, by a
#' branch-and-bound search over QR factors: the best `nbest` subsets of every size, or the best
#' `nbest` subsets over all sizes by a criterion (AIC, BIC, any penalty per parameter, Mallows'
#' \eqn{C_p} or adjusted \eqn{R^2}).
#'
#' The formula method builds the model frame and the design matrix exactly as [lm()] does
#' ([model.frame()], [model.matrix()], contrasts, interactions). An intercept, when the formula
#' has one, is kept in every subset. The matrix method searches the columns of `x`, with an
#' intercept column added in front when `intercept = TRUE`.
#'
#' **Terms or columns.** With `select = "terms"` (the default of the formula method) the search
#' chooses among the terms of the formula, as [terms()] lists them: a factor enters with all
#' its dummies, a `poly(x, 2)` or `ns(x, 3)` basis as a whole, an interaction with all its
#' columns; `I(x^2)` and `poly(x, 2)` are terms of their own. A formula of numeric variables
#' without interactions has one column per term and gives the models of the search of columns.
#' With `select = "columns"` the search chooses among the design columns themselves (a factor's
#' dummies one by one). The matrix method selects columns, or with `groups` the groups of
#' columns that share a label (a basis, the dummies of a factor coded by hand), each entering
#' and leaving as a whole.
#'
#' **Marginality.** With terms and `hierarchy = TRUE` (the default) a model holds every term
#' with each term whose variables it holds, the rule [drop.scope()] and [step()] follow, as the
#' "factors" attribute of [terms()] defines it: `a:b` comes with `a` and `b`; `a:b:c` with `a`,
#' `b`, `c`, `a:b`, `a:c` and `b:c` (those of them that the formula has). Models that break
#' it are never candidates, and [refit()] of any model is [lm()] on the formula of its terms.
#' `include` must then name whole families (`include = "a:b"` without `a` and `b` is
#' refused), and a term left out by `exclude` takes the terms that hold it along. With
#' `hierarchy = FALSE` any subset of terms is a candidate. Every model is [lm()] on the
#' formula of its terms, coded as [model.matrix()] codes that formula: an interaction without
#' its main effects is coded by every level of its factors (`age:race` without `age` spans
#' `age` too), and in a formula without intercept a factor is coded by all its levels when no
#' other term spans the intercept; the same holds for formulas without intercept under
#' `hierarchy = TRUE`. `df` counts the coefficients [lm()] estimates, the RSS is that of
#' [lm()], and the result does not depend on the reference levels of the factors.
#'
#' **Sizes.** The size of a model counts its units: its columns, terms or groups, the intercept
#' and every forced unit counting one each. The table of models also gives the number of
#' coefficients of every model (`df`), which is what the statistics count: AIC, BIC and a
#' penalty charge each coefficient, so a factor of five levels costs four. `nmin` and `nmax`
#' keep the sizes from `nmin` to `nmax` only (both in the same units, forced ones included),
#' with and without a criterion: the search never visits the parts of the tree that hold only
#' larger models, so the best models of 1 to 4 predictors out of 150 cost about the number of
#' small subsets. With a criterion, the best models over the sizes in that range are returned.
#'
#' **More columns than observations.** With `n` observations and at least `n` design columns,
#' the small models are searched when `nmax` keeps every model below `n` columns (the
#' intercept and forced columns included; a larger `nmax` is refused, naming it): the
#' subsets are built by adding columns one at a time, each tested for its rank as [lm()]
#' would alias columns (subsets of dependent columns are never candidates), on one thread.
#' This takes single columns without marginality (not groups, terms of several columns or
#' terms that need others), in this process (not `distribute`), and any criterion but `"Cp"`,
#' which needs the residual variance of the model of every column; `rssFull` and `dfFull`
#' are then `NA`. Measured with 100 rows and 200 AR(1) columns: the best models of 3, 4 and 5
#' predictors take about 0.01, 0.25 and 9 seconds.
#'
#' The search does not work on the data but on the triangular factor of the weighted
#' `[X y]`: one QR factorisation reduces the data, so that the search costs the same for a
#' thousand or a million observations.
#'
#' With columns, the size of a model is the number of its coefficients: the intercept and
#' every forced column count. With an intercept and `p` candidate columns the sizes run from 1
#' (the intercept alone) to `p + 1`. The model of the forced units alone takes part as the
#' smallest size, so that with a criterion it can be the best.
#'
#' **Weights.** Rows of `X` and `y` are multiplied by the square roots of the weights.
#' Observations with zero weight take no part in the search and are not counted as
#' observations, as in [lm()] and its [logLik()].
#'
#' **Criteria.** AIC and BIC are reported on the scale of `AIC(lm)` and `BIC(lm)`:
#' \eqn{-2 \log L + k (df + 1)} with \eqn{k = 2} or \eqn{\log n}, `df` the number of
#' coefficients and the `+ 1` counting the
#' residual variance as [logLik.lm()] does; with weights the log-likelihood includes
#' \eqn{\frac{1}{2}\sum \log w_i}{sum(log(w)) / 2} as in [logLik.lm()]. A numeric `criterion`
#' is the penalty \eqn{k} per parameter. `"Cp"` is Mallows' \eqn{C_p = RSS / \sigma^2 - n + 2
#' df}{Cp = RSS / sigma^2 - n + 2 df}, with \eqn{\sigma^2}{sigma^2} the residual variance of
#' the largest model searched (every column not excluded or aliased); `"adjR2"` is the adjusted
#' \eqn{R^2} of [summary.lm()], the largest first. Both are searched as AIC and BIC are: the
#' bound of a subtree charges the fewest coefficients its models still have, so that every
#' model counts its own coefficients (with terms or groups, the models of one size have
#' different numbers of them). After any criterion search the summary marks, and the plot
#' draws, that criterion. After a search of every size they mark the best model by BIC over all
#' sizes, the model that `criterion = "BIC"` returns (`marked`): the table's best by BIC where
#' every unit to choose has the same number of columns; otherwise a search by BIC, started from
#' the BIC of the table's best, finds it, and the table of the best `nbest` of every size may
#' not hold it (the print says so). Without `size`, [coef()][coef.bestSubsets()], [refit()],
#' [predict()][predict.bestSubsets()] and the methods of [deviance()][deviance.bestSubsets()]
#' take the marked model.
#'
#' **Linearly dependent columns.** When some design columns are linear combinations of
#' others (a total and its parts, every level of a factor beside the intercept), the search
#' returns the best models among the subsets of full rank: those whose columns [lm()] would
#' fit without aliasing any (a pivoting [qr()] with [lm()]'s tolerance, `1e-7`). A warning
#' names the columns [lm()] would alias in the whole design. The search is split into pieces
#' of full rank ([bestSubsetsSearch] says how); beyond 256 pieces the call is refused. Forcing in columns that are dependent
#' together is an error. With terms or groups the same holds for the units: the models whose
#' columns [lm()] would fit without aliasing any, the search split into pieces that leave out
#' one unit of each dependency. One exception keeps every term usable: a column that is a
#' linear combination of the other columns of its own term (a level that no row has, an empty
#' cell of an interaction) is left out of the term with a warning, since [lm()] aliases it in
#' every model that holds the term and the term spans the same space without it; `df` counts
#' the columns left, which are the coefficients [lm()] estimates.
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
#' **Threads.** With `threads` above 1 the search runs on that many threads
#' ([bestSubsetsSearch] says how they share it). The table is the one the
#' single-threaded search returns, to the bit: where several subsets tie exactly (the same RSS,
#' or criterion value), the table prefers fewer columns (by a criterion), then the sorted column
#' numbers that come first (forced columns first, then in the order of the design), on
#' any number of threads and in every run. Small searches (fewer than 12 columns to choose
#' from) run on one thread; a larger one runs on one thread for half a millisecond first and
#' starts its threads only when it is not done by then, and no search uses more threads than
#' the machine has cores.
#'
#' **Logistic and Poisson regression.** With `family = binomial()` (logit link) or
#' `family = poisson()` (log link), given as [glm()] takes them (a family object, function or
#' name), the search finds the best subsets by deviance: the `nbest` smallest deviances of
#' every size, or the `nbest` best over all sizes by AIC, BIC or a penalty `k` per
#' coefficient (\eqn{-2 \log L + k\,df}{-2 log L + k df}, on the scale of `AIC(glm)` and
#' `BIC(glm)`). The response is read as [glm()] reads it: 0/1, logical or a factor (its first
#' level a failure), `cbind(successes, failures)`, or proportions with the trials as
#' `weights`; counts for Poisson. `weights` are prior weights and `offset` (or `offset()`
#' terms in the formula) an offset, as in [glm()]. Terms, groups, `include`, `exclude`,
#' `nmin`, `nmax`, marginality and `threads` work as for least squares, and every model of
#' terms is [glm()] on the formula of its terms, coded as for least squares (see
#' **Marginality**); `rowChunks()`,
#' `distribute = TRUE`, `method = "hbba"` and the criteria Cp and adjusted R2 are for least
#' squares only. Each subset is fitted by Newton steps warm-started from its parent's fit;
#' every step carries a dual certificate, a proven lower bound on the deviance of the subset
#' and of all its subsets, on which every cut is made. "Exact" means: each deviance in the
#' table is within its certified gap (column `gap`, at most \eqn{10^{-10} (1 + deviance)}{1e-10
#' * (1 + deviance)} for a converged fit; `search$tolerance` is the largest) of the minimum,
#' and no subset left out could beat a tabled one by more than that. Fits whose fitted
#' probabilities reach 0 or 1 (complete or quasi-complete separation), whose fitted Poisson
#' means reach 0 (a group of zero counts, on which [glm()] stays silent), or that needed a
#' ridge step or the iteration limit are flagged with the reason in column `flag` and in the
#' printed table; their deviance is an infimum that the table approaches within the gap, and
#' the search stays exact. Aliased design columns are refused with their names. The result
#' (class `"bestSubsetsGlm"`) prints deviance and AIC or BIC with the family and plots them
#' ([plot()][plot.bestSubsets()]); [refit()] returns a plain [glm()] fit of the chosen terms on
#' the user's formula; [cvBestSubsets()] chooses the size by the held-out deviance or, for
#' `binomial()`, the misclassification rate.
#'
#' **Memory.** A search that would need more than 2 GB is refused, with the `nbest` or the
#' number of threads that would fit; [bestSubsetsSearch] gives the estimate.
#'
#' **How the search works.** [bestSubsetsSearch] describes the search itself (its tree and
#' bounds, threads, memory, the pieces under dependent columns, the native entries), and
#' `vignette("search", package = "veskal")` explains it with examples.
#'
#' @param x A model formula (for the formula method), or a numeric matrix of candidate
#'   columns (for the matrix method), whose column names are used (or made: `x1`, `x2`, ...).
#' @param formula A model formula, as for [lm()]: `response ~ terms`. Offsets are refused for
#'   least squares; with `binomial()` and `poisson()` `offset()` terms are offsets, as in [glm()].
#' @param data,subset,na.action As for [lm()]: the data frame (or list or environment) holding
#'   the variables, an optional subset of rows, and the function that handles missing values.
#'   `data` may also be [rowChunks()], rows read one chunk at a time on the workers of the
#'   current `future` plan (then `na.action` must be [na.omit()], and the result, of class
#'   `"bestSubsetsChunks"`, keeps no rows: [refit()] and fitted values are refused). Terms,
#'   `hierarchy`, `nmin` and `nmax` work on chunks as on rows in memory.
#' @param weights Optional non-negative observation weights, as for [lm()].
#' @param contrasts Optional list of contrasts for factors, as for [lm()].
#' @param y The response: a numeric vector with one value per row of `x`.
#' @param intercept Whether to add an intercept column, kept in every subset.
#' @param nbest The number of best subsets to keep of every size (without a criterion) or in
#'   all (with one). Sizes with fewer possible subsets return all of them.
#' @param include,exclude Candidate units forced into every subset, or left out of the
#'   search. With terms: term labels (as in `attr(terms(formula), "term.labels")`) or their
#'   numbers. With groups: group labels or their numbers. With columns: names of design
#'   columns (for the formula method also names of terms, which stand for all their columns)
#'   or numbers of candidate columns (the columns of `x`, or the columns of the design matrix
#'   after the intercept).
#' @param criterion `NULL` for the best subsets of every size; `"AIC"`, `"BIC"`, `"Cp"`,
#'   `"adjR2"` (in any letter case) or a positive number (the penalty per parameter) for the
#'   best subsets over all sizes by that criterion.
#' @param method The search: `"xbba2"` (the default, used when `method` is `NULL`), `"xbba1"`,
#'   `"pbba"`, `"bba"` (exact branch and bound with different orderings of the columns),
#'   `"dca"` (exhaustive, every subset), or `"hbba"` (a heuristic that may return subsets
#'   whose RSS is up to `tolerance` times the best; exact with tolerance 1). Every exact
#'   method returns the same table; `vignette("search", package = "veskal")` says when to
#'   choose another.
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
#' @param distribute Whether to share the search tree out to the workers of the current
#'   `future` plan (set with [future::plan()]; `FALSE`, the default, searches in this process).
#'   With `TRUE` the top of the tree is cut into subtrees that are handed
#'   out as futures, as workers free up, in tasks of a bounded time (a quarter of a second at
#'   first, up to two seconds): a task searches its subtrees on one thread, the largest first,
#'   from the best cut values found so far, and returns its table with the subtrees it left open
#'   (the nodes still on its stack), which go back to the queue, so that a large subtree is cut
#'   into pieces that every idle worker can take. A worker gets the triangular factor, never the
#'   rows. The table is the one the search in one process returns, to the bit (subsets, RSS,
#'   ranks and ties): both refit every model of the table from the triangle in one fixed way and
#'   rank them by one rule (for the exact methods; `"hbba"`, whose cuts depend on the order in
#'   which subsets are found, may return others). The subtrees visit more nodes than the search
#'   in one process (`search$nodes` counts them all); the futures cost about a tenth of a second
#'   each, so it pays for searches of tens of seconds or more (see [bestSubsetsSearch]). A task
#'   that fails (its worker died) is sent once more before the call fails naming its subtree.
#'   To run on several machines, set a cluster plan with their host names, as in
#'   `future::plan(future::cluster, workers = c("host1", "host2"))`, with veskal installed on
#'   each; only the triangle travels, so the data stay on the machine that calls.
#'   Progress shows the share of the subsets settled in searched subtrees, the subtrees done
#'   and the nodes so far; on an error or Ctrl-C no further task starts, the running
#'   tasks, each at most one budget long, are waited for (a future cannot be cancelled), and
#'   nothing is returned. A stop
#'   (Ctrl-C or a time limit) that cuts a message to a worker short starts the workers of the
#'   plan again, so that the next call works on the same plan; a worker of a cluster made by
#'   the user cannot be started again, and the next call then says to set the plan again.
#'   It searches single columns without marginality: units of several columns (terms,
#'   groups) or terms that need others are refused.
#' @param select For the formula method: `"terms"` (the default) to choose among the terms of
#'   the formula, `"columns"` to choose among the design columns.
#' @param hierarchy With `select = "terms"`: whether every model must hold each term with the
#'   terms whose variables it holds (marginality, see Details). Refused with columns.
#' @param groups For the matrix method: `NULL` (every column on its own), or one label per
#'   column of `x` (no `NA`): columns of the same label enter and leave together.
#' @param nmin,nmax `NULL`, or the smallest and the largest size kept (in the units of the
#'   search, forced ones and the intercept included): every size from the smallest the design
#'   holds to the largest by default.
#' @param family `gaussian()` (least squares, the default), `binomial()` or `poisson()`
#'   with their canonical links, as a family object, function or name (see Details).
#' @param offset With `binomial()` or `poisson()`: an offset, one value per row, as for
#'   [glm()] (for the formula method evaluated in `data`, like `weights`).
#' @param ... Further arguments of the methods. Unknown arguments are refused.
#'
#' @return An object of class `c("bestSubsetsFormula", "bestSubsets")` (formula method) or
#'   `c("bestSubsetsMatrix", "bestSubsets")` (matrix and data frame methods): a list with
#'   \item{call}{The matched call.}
#'   \item{models}{A data frame with one row per model: `size` (number of units: columns,
#'     terms or groups, the intercept included), `df` (number of coefficients), `rank` (within
#'     its size, or overall with a criterion), `rss` (residual sum of squares)
#'     and, with a criterion, `criterion` (its value, the best first: on the scale of
#'     `AIC(lm)` for AIC, BIC and a penalty, else Cp or adjusted R2). Row names
#'     `size.rank`, or the rank with a criterion.}
#'   \item{inclusion}{A logical matrix, one row per model and one column per searched unit
#'     (column, term or group, the intercept first), `TRUE` where the model includes it; see
#'     [inclusion()].}
#'   \item{marked}{The model the summary marks and the methods take without `size`: `size`,
#'     `df`, `rss`, `inclusion` (a logical vector over the searched units), `row` (its row of
#'     `models`, `NA` when the table does not hold it) and `foundBy`: `"criterion"` (rank 1 of
#'     a criterion search), `"table"` (the best by BIC of the table of a search of every size,
#'     whose models of one size have one number of coefficients, or a perfect fit) or
#'     `"search"` (found by a search by BIC over all sizes).}
#'   \item{columns}{The names of the design columns: `design` (all of them), `searched` (all
#'     but the excluded ones, in design order), `forced`, `excluded`, `aliased` (those
#'     [lm()] would alias in the whole design, and those left out of their own term), and
#'     `intercept` (whether the model has one).}
#'   \item{units}{The units searched: `kind` (`"columns"`, `"terms"` or `"groups"`), `labels`
#'     (one per searched unit, `"(Intercept)"` first when there is one), `columns` (the design
#'     columns of each unit), `needs` (`NULL`, or for each unit the positions of the units it
#'     needs under hierarchy), `forced` and `excluded` (labels), `redundant` (the columns
#'     left out of their own unit as linear combinations of its other columns), and
#'     `candidates` (the units searched, after the intercept, as a search of other rows such
#'     as a fold of [cvBestSubsets()] takes them).}
#'   \item{factor}{The upper triangular factor of the weighted `[X y]` over the searched
#'     columns (in design order) and the response (last column, named `.response`): its
#'     cross-products are those of the data, so any model's least squares fit comes from it.}
#'   \item{nobs}{The number of observations (rows of positive weight).}
#'   \item{tss}{The (weighted) total sum of squares of the response: about its mean with an
#'     intercept, else about zero.}
#'   \item{rssFull, dfFull}{The RSS and residual degrees of freedom of the model of every
#'     searched column (those lm() would alias left out); `NA` with more columns than
#'     observations.}
#'   \item{sumLogWeights}{The sum of the logarithms of the positive weights (0 without).}
#'   \item{zeroRss}{The RSS at or below which a model counts as a perfect fit.}
#'   \item{perfectFit}{Whether the response is a linear combination of the columns.}
#'   \item{criterion, penalty}{The criterion (`NULL`, `"AIC"`, `"BIC"`, `"Cp"`, `"adjR2"` or
#'     `"criterion"` for a number) and its penalty per parameter (0 without one; 2 for Cp,
#'     \eqn{RSS / \sigma^2 + 2 df}{RSS / sigma^2 + 2 df}, and 1 for adjR2, whose
#'     \eqn{RSS / (n - df)}{RSS / (n - df)} charges each coefficient one residual degree of
#'     freedom).}
#'   \item{search}{The search: `method` (`"none"` when there was one model only), `radius`,
#'     `nbest`, `tolerance` (one per size searched), `nodes` visited (with those of the search
#'     by BIC of `marked`), `threads` (the most the search could run on: 1 for a small size
#'     range searched by adding columns),
#'     `searches` (the pieces of full rank searched, 1 without dependent columns),
#'     `subtrees` (the native searches run: the pieces, or with `distribute = TRUE` the
#'     subtrees handed to the workers) and `sizeRange` (`NULL`, or the smallest and largest
#'     size kept).}
#'   \item{response}{The name of the response.}
#'   \item{weights}{`NULL`, or the weights of the observations of the search (one per row of
#'     `model`, or of `x`).}
#'   The formula method adds `formula`, `terms`, `model` (the model frame), `data` (the data
#'   as given, or `NULL`), `env` (the environment of the call), `contrasts`, `assign` (the
#'   term of each design column), `xlevels`, `na.action` (as in [lm()]), `rows` (the rows of
#'   `data` in the model frame), and `subsetValue` and `weightsValue` (the values `subset`
#'   and `weights` had when the search ran, which [refit()] uses). The matrix method adds `x`,
#'   `xnames` (the column names of `x`, made where missing) and `y`.
#'   Use [summary()][summary.bestSubsets()], [coef()][coef.bestSubsets()], [refit()],
#'   [predict()][predict.bestSubsets()], [plot()][plot.bestSubsets()] and
#'   [as.data.frame()][as.data.frame.bestSubsets()] on it.
#'
#' @seealso [bestSubsetsSearch] for the search internals; [cvBestSubsets()] to choose the size
#'   by cross-validation; [rowChunks()] for rows that do not fit in memory;
#'   `vignette("getting-started", package = "veskal")` and the other vignettes.
#'
#' @examples
#' # The best subsets of every size
#' fit <- bestSubsets(Fertility ~ ., swiss)
#' fit
#' summary(fit)
#'
#' # The five best models over all sizes by BIC, and by Mallows' Cp
#' bestSubsets(mpg ~ ., mtcars, nbest = 5, criterion = "BIC")
#' bestSubsets(mpg ~ ., mtcars, nbest = 5, criterion = "Cp")
#'
#' # Forcing a column in and leaving one out
#' bestSubsets(mpg ~ ., mtcars, include = "wt", exclude = c("disp", "qsec"))
#'
#' # The matrix method
#' x <- as.matrix(swiss[, -1])
#' bestSubsets(x, swiss$Fertility, nbest = 2)
#'
#' # Terms: a factor enters whole, an interaction with its main effects
#' fit <- bestSubsets(breaks ~ wool * tension, warpbreaks, nbest = 2)
#' fit
#' anova(refit(fit, size = 4))
#'
#' # Columns: the search chooses among the dummy columns
#' bestSubsets(medv ~ . + factor(rad), MASS::Boston, exclude = "rad", criterion = "BIC",
#'             select = "columns")
#'
#' # Logistic regression: the best models of every size, by AIC, and a refit as a glm
#' bw <- within(MASS::birthwt, {
#'   race <- factor(race)
#'   bwt <- NULL
#' })
#' logistic <- bestSubsets(low ~ ., bw, family = binomial())
#' logistic
#' best <- refit(bestSubsets(low ~ ., bw, family = binomial(), criterion = "AIC"))
#' anova(best, test = "Chisq")
#'
#' # Poisson counts with an exposure offset
#' bestSubsets(Claims ~ District + Group + Age + offset(log(Holders)), MASS::Insurance,
#'             family = poisson(), criterion = "BIC")
#'
#' # Groups of matrix columns, and the sizes 2 to 3 only
#' bestSubsets(as.matrix(swiss[, -1]), swiss$Fertility,
#'             groups = c("land", "land", "school", "school", "health"), nmin = 2, nmax = 3)
#' @export
bestSubsets <- function(x, ...) UseMethod("bestSubsets")

#' @rdname bestSubsets
#' @export
bestSubsets.formula <- function(formula, data, subset, weights, na.action, nbest = 1,
                                include = NULL, exclude = NULL, criterion = NULL,
                                method = NULL, radius = NULL, tolerance = 1,
                                progress = interactive(), threads = NULL,
                                distribute = FALSE, contrasts = NULL,
                                select = c("terms", "columns"), hierarchy = TRUE, nmin = NULL,
                                nmax = NULL, family = stats::gaussian(), offset, ...) {
  refuseMisplaced(..., name = "groups", reason = paste0(
    "`groups` is for the matrix method: a formula's terms are its groups (select = ",
    "\"terms\", the default)."))
  checkDots(...)
  call <- genericCall(match.call(), "bestSubsets")
  settings <- checkSearchSettings(nbest, method, radius, tolerance, progress, threads,
                                  distribute, nmin, nmax)
  criterion <- checkCriterion(criterion)
  select <- checkSelect(select, hierarchy, missing(hierarchy))
  glmFamily <- if (!missing(family)) checkFamily(family)
  if (!is.null(glmFamily)) {
    checkGlmSettings(glmFamily, settings, !missing(data) && inherits(data, "rowChunks"))
    design <- prepareFormulaDesign(
      formula, data = if (!missing(data)) data,
      subset = if (!missing(subset)) substitute(subset),
      weights = if (!missing(weights)) substitute(weights),
      naAction = if (!missing(na.action)) na.action, contrasts = contrasts,
      callEnv = parent.frame(), offset = if (!missing(offset)) substitute(offset),
      glmFamily = glmFamily)
    design <- recodeTermDesign(design, select)
    design$units <- formulaUnits(design, select)
    return(fitBestGlm(design, include, exclude, settings, criterion, call,
                      "bestSubsetsFormula", glmFamily))
  }
  if (!missing(offset)) refuseGaussianOffset()
  if (!missing(data) && inherits(data, "rowChunks")) {
    return(bestSubsetsChunks(
      formula, data, subset = if (!missing(subset)) substitute(subset),
      weights = if (!missing(weights)) substitute(weights),
      naAction = if (!missing(na.action)) na.action, contrasts = contrasts, include = include,
      exclude = exclude, settings = settings, criterion = criterion, call = call,
      callEnv = parent.frame(), select = select))
  }
  design <- prepareFormulaDesign(
    formula, data = if (!missing(data)) data, subset = if (!missing(subset)) substitute(subset),
    weights = if (!missing(weights)) substitute(weights),
    naAction = if (!missing(na.action)) na.action, contrasts = contrasts,
    callEnv = parent.frame())
  design <- recodeTermDesign(design, select)
  design$units <- formulaUnits(design, select)
  fitBestSubsets(design, include, exclude, settings, criterion, call, "bestSubsetsFormula")
}

#' @rdname bestSubsets
#' @export
bestSubsets.matrix <- function(x, y, intercept = TRUE, weights = NULL, nbest = 1,
                               include = NULL, exclude = NULL, criterion = NULL,
                               method = NULL, radius = NULL, tolerance = 1,
                               progress = interactive(), threads = NULL,
                               distribute = FALSE, groups = NULL, nmin = NULL, nmax = NULL,
                               family = stats::gaussian(), offset = NULL, ...) {
  refuseMisplaced(..., name = "hierarchy", reason = paste0(
    "`hierarchy` applies to the terms of a formula (select = \"terms\"); the matrix method ",
    "has no terms: give `groups` for columns that enter together."))
  refuseMisplaced(..., name = "select", reason = paste0(
    "`select` is for the formula method; the matrix method selects columns, or the groups ",
    "of `groups`."))
  checkDots(...)
  call <- genericCall(match.call(), "bestSubsets")
  settings <- checkSearchSettings(nbest, method, radius, tolerance, progress, threads,
                                  distribute, nmin, nmax)
  criterion <- checkCriterion(criterion)
  if (missing(y)) fail("`y`, the response, is missing.")
  glmFamily <- if (!missing(family)) checkFamily(family)
  if (!is.null(glmFamily)) checkGlmSettings(glmFamily, settings, FALSE)
  if (is.null(glmFamily) && !is.null(offset)) refuseGaussianOffset()
  design <- prepareMatrixDesign(x, y, intercept, weights, glmFamily)
  names <- design$source$xnames
  design$units <- if (is.null(groups)) columnUnits(names) else groupUnits(groups, names)
  if (!is.null(glmFamily)) {
    design$offset <- checkOffset(offset, nrow(x))
    return(fitBestGlm(design, include, exclude, settings, criterion, call, "bestSubsetsMatrix",
                      glmFamily))
  }
  fitBestSubsets(design, include, exclude, settings, criterion, call, "bestSubsetsMatrix")
}

#' @rdname bestSubsets
#' @export
bestSubsets.data.frame <- function(x, y, ...) {
  checkNumericColumns(x, "bestSubsets")
  out <- bestSubsets.matrix(as.matrix(x), y, ...)
  out$call <- genericCall(match.call(), "bestSubsets")
  out
}

# The call as the result shows it: the generic `name` (bestSubsets(), cvBestSubsets()),
# whichever method matched it.
genericCall <- function(call, name) {
  call[[1L]] <- as.name(name)
  call
}

# What the default methods of bestSubsets() and cvBestSubsets() say.
refuseDesignArgument <- function(x) {
  fail("`x` must be a model formula or a numeric matrix, not ", showValue(x), ".")
}

#' @rdname bestSubsets
#' @export
bestSubsets.default <- function(x, ...) refuseDesignArgument(x)
