# The number of threads of a search: the argument, the option veskal.threads, or the default.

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
