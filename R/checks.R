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

# The criterion: its name and its penalty per parameter, the one the native search ranks by.
# The penalty is 0 for a search of every size, and for Cp and adjusted R2, which that search
# answers: within a size both order models as their RSS does, so the best by either are among
# the best of their size.
checkCriterion <- function(criterion, nobs) {
  if (is.null(criterion)) return(list(penalty = 0, name = NULL))
  if (is.character(criterion) && length(criterion) == 1L && !is.na(criterion)) {
    name <- toupper(criterion)
    if (name == "AIC") return(list(penalty = 2, name = "AIC"))
    if (name == "BIC") return(list(penalty = log(nobs), name = "BIC"))
    if (name == "CP") return(list(penalty = 0, name = "Cp"))
    if (name == "ADJR2") return(list(penalty = 0, name = "adjR2"))
  } else if (is.numeric(criterion) && length(criterion) == 1L && is.finite(criterion) &&
             criterion > 0) {
    return(list(penalty = as.numeric(criterion), name = "criterion"))
  }
  fail("`criterion` must be NULL, \"AIC\", \"BIC\", \"Cp\", \"adjR2\" or a positive number ",
       "(the penalty per parameter), not ", showValue(criterion), ".")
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

# Resolves include or exclude (names or numbers of candidate columns) to positions among the
# candidate columns. Names of terms (a factor, an interaction) stand for all their columns.
resolveColumns <- function(value, argName, candidates, termColumns = NULL) {
  if (is.null(value) || length(value) == 0L) return(integer(0))
  n <- length(candidates)
  if (is.numeric(value)) {
    if (anyNA(value) || any(value != round(value)) || any(value < 1) || any(value > n)) {
      bad <- value[is.na(value) | value != round(value) | value < 1 | value > n]
      fail("`", argName, "` names unknown column number", if (length(bad) > 1L) "s", " ",
           showValue(bad), ": the candidate columns are numbered 1 to ", n, ".")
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
      fail("`", argName, "` names unknown column", if (length(unknown) > 1L) "s", " ",
           quoteNames(unknown), "; the candidate columns are ",
           listNames(candidates), ".")
    }
  } else {
    fail("`", argName, "` must be names or numbers of candidate columns, not ",
         showValue(value), ".")
  }
  if (anyDuplicated(idx)) {
    fail("`", argName, "` names the same column more than once: ",
         quoteNames(unique(candidates[idx[duplicated(idx)]])), ".")
  }
  idx
}
