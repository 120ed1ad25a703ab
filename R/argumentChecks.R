# The checks of the search's arguments: each refused with a message naming the argument.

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
