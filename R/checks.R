# Small helpers for the checks of the arguments: every refusal names the argument and shows
# the value it got.

fail <- function(...) stop(paste0(...), call. = FALSE)

# A short printable form of a value for an error message.
showValue <- function(x, width = 60L) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (is.language(x)) x <- deparse(x, width.cutoff = 500L)
  if (is.factor(x)) x <- as.character(x)
  if (!is.atomic(x)) return(paste0("an object of class \"", class(x)[1L], "\""))
  if (length(x) == 0L) return(paste0(typeof(x), "(0)"))
  shown <- utils::head(x, 5L)
  text <- if (is.character(shown)) encodeString(shown, quote = "\"") else format(shown)
  text <- paste(text, collapse = ", ")
  if (length(x) > 5L) text <- paste0(text, ", ... (", length(x), " values)")
  if (length(x) > 1L) text <- paste0("c(", text, ")")
  if (nchar(text) > width) text <- paste0(substr(text, 1L, width - 3L), "...")
  text
}

quoteNames <- function(x) paste0("\"", x, "\"", collapse = ", ")

# x in increasing order without NA, as sort(x) gives it (character vectors in C-locale order,
# as sort(method = "radix")): sort() costs about twice this on the short vectors of a call,
# through its dispatch and argument checks, and a call sorts several of them.
ascending <- function(x) {
  if (length(x) == 0L) return(x)
  x[order(x, na.last = NA, method = "radix")]
}

isWholeNumber <- function(x) {
  is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) && x == round(x)
}

checkFlag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    fail("`", name, "` must be TRUE or FALSE, not ", showValue(x), ".")
  }
  x
}

checkNbest <- function(nbest) {
  if (!isWholeNumber(nbest) || nbest < 1) {
    fail("`nbest` must be a positive whole number, not ", showValue(nbest), ".")
  }
  as.numeric(nbest)
}

checkMethod <- function(method) {
  if (is.null(method)) return(searchDefaults()$method)
  if (!is.character(method) || length(method) != 1L || is.na(method) ||
      !(method %in% searchMethods)) {
    fail("`method` must be one of ", quoteNames(searchMethods), ", not ", showValue(method), ".")
  }
  method
}

checkRadius <- function(radius) {
  if (is.null(radius)) return(searchDefaults()$radius)
  if (!isWholeNumber(radius) || radius < 0 || radius > .Machine$integer.max) {
    fail("`radius` must be a non-negative whole number, not ", showValue(radius), ".")
  }
  as.integer(radius)
}

# NULL: the option veskal.threads, else half the cores (at most 2 under R CMD check).
checkThreads <- function(threads) {
  if (is.null(threads)) {
    option <- getOption("veskal.threads")
    if (is.null(option)) return(defaultThreads())
    return(checkThreadCount(option, "getOption(\"veskal.threads\")"))
  }
  checkThreadCount(threads, "threads")
}

checkThreadCount <- function(threads, name) {
  if (!isWholeNumber(threads) || threads < 1 || threads > maxThreads) {
    fail("`", name, "` must be a whole number from 1 to ", maxThreads, ", not ",
         showValue(threads), ".")
  }
  as.integer(threads)
}

# detectCores() starts a shell on Linux, which costs a few milliseconds: as much as a whole
# small search. The count does not change while R runs, so it is read once per session.
coreCount <- new.env(parent = emptyenv())

availableCores <- function() {
  if (is.null(coreCount$value)) {
    cores <- parallel::detectCores()
    coreCount$value <- if (is.na(cores)) 1L else max(1L, as.integer(cores))
  }
  coreCount$value
}

defaultThreads <- function() {
  threads <- max(1L, availableCores() %/% 2L)
  limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  if (nzchar(limit) && !identical(tolower(limit), "false")) threads <- min(threads, 2L)
  threads
}

# The criterion: its name (NULL for the best subsets of every size, "AIC", "BIC", "Cp",
# "adjR2", or "criterion" for a penalty given as a number) and that number.
checkCriterion <- function(criterion) {
  if (is.null(criterion)) return(list(name = NULL, value = 0))
  if (is.character(criterion) && length(criterion) == 1L && !is.na(criterion)) {
    names <- c(AIC = "AIC", BIC = "BIC", CP = "Cp", ADJR2 = "adjR2")
    name <- names[toupper(criterion)]
    if (!is.na(name)) return(list(name = unname(name), value = NA_real_))
  } else if (is.numeric(criterion) && length(criterion) == 1L && is.finite(criterion) &&
             criterion > 0) {
    return(list(name = "criterion", value = as.numeric(criterion)))
  }
  fail("`criterion` must be NULL, \"AIC\", \"BIC\", \"Cp\", \"adjR2\" or a positive number ",
       "(the penalty per parameter), not ", showValue(criterion), ".")
}

# The penalty per coefficient of a checked criterion, the one the native search ranks by: 0 for
# the best subsets of every size; 2 for Mallows' Cp, RSS / sigma^2 - n + 2 df; 1 for adjusted
# R2, whose RSS / (n - df) charges each coefficient one residual degree of freedom.
criterionPenalty <- function(criterion, nobs) {
  switch(if (is.null(criterion$name)) "none" else criterion$name,
         none = 0, Cp = 2, adjR2 = 1, AIC = 2, BIC = log(nobs), criterion$value)
}

# The form in which the native search ranks by Cp or adjusted R2, NULL for an information
# criterion (-2 log L + penalty (df + 1)): Cp as RSS / sigma^2 - n + 2 df, with sigma^2 the
# residual variance of the model of every searched column; adjusted R2 as 1 - adjusted R2,
# RSS / (s2 (n - df)), with s2 the total sum of squares over its degrees of freedom. Both are
# exact over every model's own df, as the information criteria are. `fit` holds nobs, tss,
# rssFull, dfFull and intercept (see searchReduced()).
criterionForm <- function(name, fit) {
  switch(name,
         Cp = list(form = "Cp", scale = fit$rssFull / fit$dfFull),
         adjR2 = list(form = "adjR2",
                      scale = fit$tss / (fit$nobs - if (fit$intercept) 1L else 0L)))
}

# The settings of the native search, each checked once. The tolerance is read by "hbba" only
# and ignored by the other methods; its length is checked once the sizes are known.
checkSearchSettings <- function(nbest, method, radius, tolerance, progress, threads,
                                distribute = FALSE, nmin = NULL, nmax = NULL) {
  method <- checkMethod(method)
  list(nbest = checkNbest(nbest), method = method, radius = checkRadius(radius),
       tolerance = if (method == "hbba") checkToleranceValues(tolerance) else 1,
       progress = checkFlag(progress, "progress"), threads = checkThreads(threads),
       distribute = checkFlag(distribute, "distribute"), sizes = checkSizeBounds(nmin, nmax))
}

# The basic form of tolerance; its length is checked once the number of sizes is known.
checkToleranceValues <- function(tolerance) {
  if (!is.numeric(tolerance) || length(tolerance) == 0L || anyNA(tolerance)) {
    fail("`tolerance` must be a number or one number per size, each at least 1, not ",
         showValue(tolerance), ".")
  }
  if (any(!is.finite(tolerance) | tolerance < 1)) {
    bad <- tolerance[!is.finite(tolerance) | tolerance < 1]
    fail("`tolerance` must be at least 1 (and finite) for every size, not ", showValue(bad),
         ".")
  }
  as.numeric(tolerance)
}

# `select` of the formula method, and `hierarchy`, which applies to terms only (given with
# select = "columns" it is refused).
checkSelect <- function(select, hierarchy, hierarchyMissing) {
  choices <- c("terms", "columns")
  if (identical(select, choices)) select <- "terms"
  if (!is.character(select) || length(select) != 1L || !select %in% choices) {
    fail("`select` must be \"terms\" or \"columns\", not ", showValue(select), ".")
  }
  hierarchy <- checkFlag(hierarchy, "hierarchy")
  if (select == "columns" && !hierarchyMissing) {
    fail("`hierarchy` applies to select = \"terms\"; with select = \"columns\" every ",
         "design column is chosen on its own. Leave `hierarchy` out, or select terms.")
  }
  list(select = select, hierarchy = hierarchy)
}

# Refuses an argument of another method that reached `...`, with the reason (without
# evaluating it).
refuseMisplaced <- function(..., name, reason) {
  if (name %in% names(as.list(substitute(list(...)))[-1L])) fail(reason)
  invisible()
}

# Refuses arguments that reached `...` without being used (without evaluating them).
checkDots <- function(...) {
  dots <- as.list(substitute(list(...)))[-1L]
  if (length(dots) == 0L) return(invisible())
  names <- names(dots)
  if (is.null(names)) names <- rep("", length(dots))
  if ("offset" %in% names) {
    fail("`offset` is not supported: bestSubsets() compares models without an offset.")
  }
  shown <- ifelse(names == "", paste0("<unnamed: ", vapply(dots, showValue, ""), ">"),
                  paste0("`", names, "`"))
  fail("unknown argument", if (length(dots) > 1L) "s", ": ", paste(shown, collapse = ", "), ".")
}

# Names for a message: all of them up to 20, then a count.
listNames <- function(names) {
  shown <- paste0("\"", utils::head(names, 20L), "\"", collapse = ", ")
  if (length(names) > 20L) shown <- paste0(shown, ", ... (", length(names), " in all)")
  shown
}

# Resolves include or exclude (names or numbers of candidate units: columns, terms or groups,
# `noun` naming them) to positions among the candidates. With columns, names of terms (a
# factor, an interaction) stand for all their columns (`termColumns`).
resolveColumns <- function(value, argName, candidates, termColumns = NULL, noun = "column") {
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
checkFormulaModel <- function(formula, mf, mt, allowOffset = FALSE) {
  if (!allowOffset && !is.null(stats::model.offset(mf))) {
    fail("`formula` has an offset, which is not supported: bestSubsets() compares models ",
         "without offsets.")
  }
  if (attr(mt, "response") == 0L) {
    fail("`formula` must have a response (as in y ~ x), not ", deparse1(formula), ".")
  }
  if (stats::is.empty.model(mt)) {
    fail("there is no column to search over: the formula ", deparse1(formula),
         " has no terms and no intercept.")
  }
  invisible()
}

# When na.action has left no row, names the variables that are missing in every row.
failNoRowsLeft <- function(formula, data, subsetValue, formulaEnv) {
  full <- stats::model.frame(formula, if (is.null(data)) formulaEnv else data,
                             na.action = stats::na.pass)
  if (!is.null(subsetValue)) full <- full[subsetValue, , drop = FALSE]
  if (nrow(full) == 0L) fail("there are no observations: `subset` selects no row.")
  empty <- names(full)[vapply(full, function(v) all(is.na(v)), logical(1))]
  if (length(empty) == 0L) {
    fail("there are no observations: no row is complete in every variable of the formula ",
         "(after subset and na.action).")
  }
  fail("there are no observations: ", if (length(empty) > 1L) "the variables " else
       "the variable ", quoteNames(empty), if (length(empty) > 1L) " are" else " is",
       " NA in every one of the ", nrow(full), " rows; leave ",
       if (length(empty) > 1L) "them" else "it", " out of the formula.")
}

checkDataArgument <- function(data) {
  if (!is.null(data) && !is.data.frame(data) && !is.list(data) && !is.environment(data)) {
    fail("`data` must be a data frame, a list or an environment, not ", showValue(data), ".")
  }
  invisible()
}

checkResponse <- function(y, responseName, nrows) {
  what <- paste0("the response `", responseName, "`")
  if (is.factor(y) || !is.numeric(y)) {
    fail(what, " must be numeric, not ",
         if (is.factor(y)) "a factor" else paste0("of type ", typeof(y)), ".")
  }
  if (!is.null(dim(y)) && !(length(dim(y)) == 2L && ncol(y) == 1L)) {
    fail(what, " must be a single vector, not a matrix with ", ncol(y), " columns.")
  }
  if (length(y) != nrows) {
    fail(what, " has ", length(y), " values but the design has ", nrows, " rows.")
  }
  bad <- sum(!is.finite(y))
  if (bad > 0L) {
    fail(what, " has ", countText(bad, "value"), " that ", if (bad > 1L) "are" else "is",
         " NA, NaN or Inf (after na.action); remove them or choose another na.action.")
  }
  invisible()
}

checkResponseVaries <- function(y, responseName) {
  # The range, not all(y == y[1]): one pass over a finite y without a vector of comparisons.
  extent <- if (length(y) > 0L) range(y) else c(0, 0)
  if (extent[1L] == extent[2L]) {
    fail("the response `", responseName, "` is constant (every value is ", format(y[1L]),
         "): there is nothing to explain.")
  }
  invisible()
}

# "1 value", "2 values".
countText <- function(count, noun) paste0(count, " ", noun, if (count != 1L) "s")

checkFinite <- function(design) {
  X <- design$x
  if (nrow(X) == 0L) fail("there are no observations (the data have no rows).")
  # Column sums first: they are finite for finite columns unless they overflow.
  doubtful <- which(!is.finite(colSums(X)))
  if (length(doubtful) == 0L) return(invisible())
  counts <- colSums(!is.finite(X[, doubtful, drop = FALSE]))
  badColumns <- doubtful[counts > 0]
  counts <- counts[counts > 0]
  if (length(badColumns) == 0L) return(invisible())
  names <- design$columnNames[badColumns + design$addIntercept]
  fail("the design column", if (length(badColumns) > 1L) "s", " ",
       paste0("\"", names, "\" (", vapply(counts, countText, "", "value"), ")",
              collapse = ", "),
       " hold", if (length(badColumns) == 1L) "s", " NA, NaN or Inf values (after na.action);",
       " remove them or choose another na.action.")
}

checkWeightsType <- function(weights) {
  if (!is.null(weights) && (!is.numeric(weights) || is.factor(weights))) {
    fail("`weights` must be a numeric vector, not ", showValue(weights), ".")
  }
  invisible()
}

checkWeights <- function(weights, nrows) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || !is.null(dim(weights)) && length(dim(weights)) > 1L &&
      ncol(weights) != 1L) {
    fail("`weights` must be a numeric vector, not ", showValue(weights), ".")
  }
  weights <- as.vector(weights)
  if (length(weights) != nrows) {
    fail("`weights` has ", length(weights), " values but there are ", nrows, " observations.")
  }
  if (any(!is.finite(weights))) {
    fail("`weights` must be finite (after na.action), not ",
         showValue(weights[!is.finite(weights)]), ".")
  }
  if (any(weights < 0)) {
    fail("`weights` must not be negative, not ", showValue(weights[weights < 0]), ".")
  }
  as.double(weights)
}

# More observations than columns, or else (`largest`, see largestModel()) every model of the
# sizes kept below the number of observations: the search of small models of a wide design.
checkObservationCount <- function(nobs, columns, weighted, largest = NULL) {
  if (nobs > columns) return(invisible())
  if (!is.null(largest) && largest$columns < nobs) return(invisible())
  observations <- paste0(countText(nobs, "observation"), if (weighted) " with positive weight")
  if (!is.null(largest)) {
    fail("`nmax` = ", largest$nmax, " allows models of ", largest$columns, " columns, but ",
         "there are only ", observations, ": with more design columns (", columns, ") than ",
         "observations, every model searched must have fewer columns than observations (",
         "the intercept and forced columns included); choose a smaller `nmax`.")
  }
  fail("there are too few observations: ", observations, " for ",
       countText(columns, "design column"), "; the search needs more observations than ",
       "columns, or an `nmax` that keeps every model below ", nobs, " columns (the search of ",
       "the small models).")
}

checkInterceptNotExcluded <- function(exclude) {
  if (is.character(exclude) && "(Intercept)" %in% exclude) {
    fail("`exclude` cannot leave out \"(Intercept)\": drop the intercept from the model ",
         "instead (a formula with `- 1`, or `intercept = FALSE`).")
  }
  invisible()
}

checkIncludeExcludeDisjoint <- function(inc, exc, candidates) {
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

# The response of the weighted [X y] must have a sum of squares that a double holds (every RSS
# is at most that), and each design column a norm that a double holds (the triangle holds the
# norms; the search scales the columns, so their squares may overflow).
checkScale <- function(Z, names) {
  if (all(is.finite(colSums(Z^2)))) return(invisible())
  for (j in seq_len(ncol(Z))) {
    column <- Z[, j]
    response <- j == ncol(Z)
    if (response && is.finite(sumOfSquares(column))) next
    if (!response && is.finite(columnNorm(column))) next
    what <- if (response) paste0("the response `", names[j], "`") else
      paste0("the design column \"", names[j], "\"")
    fail(what, " is too large to fit: its (weighted) ", if (response) "sum of squares" else
         "norm", " exceeds the largest double (", format(.Machine$double.xmax, digits = 3),
         "), with values up to ", format(max(abs(column)), digits = 3),
         "; divide it by a power of ten.")
  }
  invisible()
}

# The Euclidean norm of v, without squaring its largest values.
columnNorm <- function(v) {
  scale <- max(abs(v))
  if (scale == 0 || !is.finite(scale)) return(scale)
  scale * sqrt(sum((v / scale)^2))
}

# Every RSS is at most the response's (weighted) sum of squares: below the smallest normal
# double the RSS lose their digits, which no scaling of the search gives back.
checkResponseScale <- function(sumSquares) {
  if (sumSquares == 0 || sumSquares >= .Machine$double.xmin) return(invisible())
  fail("the response is too small in scale to fit: its (weighted) sum of squares, ",
       format(sumSquares, digits = 3), ", is below the smallest normal double (",
       format(.Machine$double.xmin, digits = 3), "); multiply it by a power of ten.")
}

# Every RSS of the table must be a number: an overflow is not a perfect fit.
checkTableScale <- function(rss) {
  if (all(is.finite(rss))) return(invisible())
  fail("the residual sums of squares overflow a double: the data are too large in scale; ",
       "divide the response and the columns by a power of ten.")
}

# The tolerance vector the native search reads: one entry per size 1..largest, where the
# sizes searched are those of `sizes` (see searchedSizes()).
expandTolerance <- function(tolerance, largest, sizes, penalty) {
  out <- rep(1, max(largest, 1L))
  if (length(tolerance) == 1L) return(rep(tolerance, max(largest, 1L)))
  if (penalty != 0) {
    fail("`tolerance` must be a single number with a criterion, not ", showValue(tolerance),
         ".")
  }
  count <- length(sizes)
  if (length(tolerance) != count) {
    fail("`tolerance` must be one number or one per size searched (", count, " size",
         if (count != 1L) "s", if (count > 0L) paste0(": ", sizes[1L], " to ", sizes[count]),
         "), not ", length(tolerance), " numbers.")
  }
  out[sizes] <- tolerance
  out
}

# nmin and nmax as given: NULL or a positive whole number each, nmin at most nmax.
checkSizeBounds <- function(nmin, nmax) {
  bounds <- list(nmin = nmin, nmax = nmax)
  for (name in names(bounds)) {
    value <- bounds[[name]]
    if (!is.null(value) && (!isWholeNumber(value) || value < 1 ||
                            value > .Machine$integer.max)) {
      fail("`", name, "` must be NULL or a positive whole number (a size), not ",
           showValue(value), ".")
    }
  }
  if (!is.null(nmin) && !is.null(nmax) && nmin > nmax) {
    fail("`nmin` (", nmin, ") must not exceed `nmax` (", nmax, ").")
  }
  list(nmin = if (!is.null(nmin)) as.integer(nmin), nmax = if (!is.null(nmax)) as.integer(nmax))
}

# The sizes a search keeps, c(smallest, largest) in units (the forced ones included), or NULL
# for all of them. A design of `units` units of which `mark` are forced holds the sizes
# max(mark, 1) to `units`; nmin and nmax outside them are refused.
sizeRange <- function(bounds, mark, units, noun) {
  if (is.null(bounds$nmin) && is.null(bounds$nmax)) return(NULL)
  smallest <- max(mark, 1L)
  for (name in c("nmin", "nmax")) {
    value <- bounds[[name]]
    if (!is.null(value) && (value < smallest || value > units)) {
      fail("`", name, "` is ", value, ", but the models of this design have ", smallest,
           " to ", units, " ", noun, "s (",
           if (mark > 0L) paste0(mark, " forced into every model, the intercept counting as ",
                                 "one") else "none forced", ").")
    }
  }
  c(if (is.null(bounds$nmin)) smallest else bounds$nmin,
    if (is.null(bounds$nmax)) units else bounds$nmax)
}
