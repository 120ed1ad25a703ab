# The search of bestSubsets(formula, data = rowChunks(...)): the rows are read and reduced
# chunk by chunk on the workers of the current future plan, and only small summaries come
# back: per chunk the levels of its factors (a first pass, when the model has factors) and
# the triangle of its weighted [X y] with the counts the search needs. The summaries are
# merged in a balanced tree; the merged triangle is then searched like the triangle of a
# data frame.

# bestSubsets(formula, data = rowChunks(...)): the design prepared and reduced from the chunks
# instead of from rows in memory, then the search and the result as for a data frame. The
# result is a formula result without rows (class "bestSubsetsChunks").
bestSubsetsChunks <- function(formula, chunks, subset, weights, naAction, contrasts, include,
                              exclude, settings, criterion, call, callEnv, select) {
  checkChunkNaAction(naAction)
  prepared <- prepareChunkDesign(formula, chunks, subset, weights, contrasts, callEnv,
                                 settings$progress)
  refuseRecodingOnChunks(prepared$design, select)
  prepared$design$units <- formulaUnits(prepared$design, select)
  fitBestSubsets(prepared$design, include, exclude, settings, criterion, call,
                 c("bestSubsetsChunks", "bestSubsetsFormula"),
                 reduce = chunkReducer(prepared$summary))
}

checkChunkNaAction <- function(naAction) {
  if (!is.null(naAction) && !identical(naAction, stats::na.omit) &&
      !identical(naAction, "na.omit")) {
    fail("`na.action` must be na.omit with data = rowChunks(): rows with missing values are ",
         "dropped chunk by chunk, and no rows are kept to pad results with.")
  }
}

# The prepared design of the chunks (the fields of prepareFormulaDesign() without rows:
# `x`, `y` and `weights` are NULL) and the merged summary of their rows. The model comes from
# the first rows, the levels of its factors from a first pass over the chunks when it has
# factors whose levels are not given, the summary from a second pass.
prepareChunkDesign <- function(formula, chunks, subset, weights, contrasts, callEnv,
                               progress) {
  probe <- runChunkTasks(list(firstChunk(chunks)), probeTask, NULL)[[1L]]
  if (isTRUE(probe$snapshots) && !isBorrowed(chunks$connect)) {
    # The chunks of a PostgreSQL database read one snapshot of it, which this connection
    # holds until they are read; the plan is made again in that snapshot.
    holder <- exportSnapshot(chunks$connect)
    if (!is.null(holder)) {
      on.exit(DBI::dbDisconnect(holder$con), add = TRUE)
      chunks$snapshot <- holder$id
      probe <- runChunkTasks(list(firstChunk(chunks)), probeTask, NULL)[[1L]]
    }
  }
  model <- chunkModel(formula, probe$head, subset, weights, contrasts, chunks$xlev)
  plans <- probe$plans
  tasks <- textRangeTasks(chunkTasks(chunks, plans, chunks$snapshot), progress)
  rm(probe)
  job <- c(model, list(phase = "levels"))
  if (length(model$collect) > 0L) {
    collected <- mergeChunkSummaries(runChunkTasks(tasks, summariseTask, job, progress,
                                                   "collecting the levels of factors"))
    if (!is.null(plans)) checkTableRead(chunks, plans, collected$rowsRead)
    job$xlev <- c(job$xlev, wholeDataLevels(collected$levels))
  }
  job$phase <- "triangle"
  summary <- mergeChunkSummaries(runChunkTasks(tasks, summariseTask, job, progress,
                                               "reducing chunks"))
  if (!is.null(plans)) checkTableRead(chunks, plans, summary$rowsRead)

  mt <- model$terms
  attr(mt, "dataClasses") <- summary$classes
  environment(mt) <- environment(formula)
  intercept <- attr(mt, "intercept") == 1L
  assign <- summary$design$assign
  labels <- attr(mt, "term.labels")
  termColumns <- lapply(seq_along(labels), function(k) which(assign == k) - intercept)
  names(termColumns) <- labels
  source <- list(formula = formula, terms = mt, model = NULL, data = NULL, env = callEnv,
                 contrasts = summary$design$contrasts, assign = assign,
                 xlevels = chunkXlevels(job$xlev, summary$classes), na.action = NULL,
                 rows = NULL, subsetValue = NULL, weightsValue = NULL,
                 chunks = list(kind = chunks$kind, tasks = length(tasks),
                               rowsRead = summary$rowsRead,
                               rowsMissing = summary$rowsMissing))
  design <- list(x = NULL, addIntercept = FALSE, columnNames = summary$design$columns,
                 intercept = intercept, y = NULL, weights = NULL,
                 responseName = model$response, termColumns = termColumns, source = source)
  summary$weighted <- !is.null(weights)
  list(design = design, summary = summary)
}

# The levels of the factor variables as .getXlevels() gives them: in the order of the
# variables, an empty named list for none.
chunkXlevels <- function(xlev, classes) {
  factors <- names(classes)[classes %in% c("factor", "ordered", "character")]
  levels <- xlev[intersect(factors, names(xlev))]
  if (is.null(levels)) stats::setNames(list(), character(0)) else levels
}

# The reduce step of the chunks: the merged triangle cut to the kept columns, put back into
# triangular form, with the checks reduceDesign() makes of the rows.
chunkReducer <- function(summary) {
  function(design, keptAt, largest = NULL) {
    checkObservationCount(summary$nobs, length(keptAt), summary$weighted, largest)
    checkResponseVaries(summary$yRange, design$responseName)
    response <- ncol(summary$triangle)
    list(triangle = triangleOf(summary$triangle[, c(keptAt, response), drop = FALSE]),
         columnNames = design$columnNames[keptAt], intercept = design$intercept,
         nobs = summary$nobs, sumLogWeights = summary$sumLogWeights)
  }
}

# The source cut down to its first chunk, which is all the probe reads.
firstChunk <- function(chunks) {
  if (chunks$kind == "frames") chunks$frames <- chunks$frames[1L]
  chunks$userFunction <- if (chunks$kind == "function") chunks$fun else chunks$connect
  chunks$fun <- NULL
  chunks$connect <- NULL
  chunks$label <- if (chunks$kind == "table") {
    tableLabel(chunks$table)
  } else {
    chunkTasks(chunks)[[1L]]$label
  }
  chunks
}

# The rows read from a table (or the queries read by ranges) must be the rows it had before,
# and it must have as many after, unless every chunk read one snapshot of the database.
checkTableRead <- function(chunks, plans, rowsRead) {
  before <- sum(vapply(plans, function(plan) plan$rows, 0))
  after <- if (is.null(chunks$snapshot)) {
    runChunkTasks(list(firstChunk(chunks)), countTask, NULL)[[1L]]$rows
  } else {
    before
  }
  label <- if (chunks$kind == "table") tableLabel(chunks$table) else "result of `query`"
  checkTableUnchanged(label, before, after, rowsRead)
}

countTask <- function(chunks, job, userFunction) {
  count <- function(con) {
    list(rows = sum(vapply(sourceRelations(chunks), tableRowCount, 0, con = con)))
  }
  tryCatch(withConnection(userFunction, count),
           error = function(e) failureOfTask(chunks$label, e))
}

probeTask <- function(chunks, job, userFunction) {
  tryCatch(probeSource(chunks, userFunction),
           error = function(e) failureOfTask(chunks$label, e))
}

#' @export
refit.bestSubsetsChunks <- function(object, ...) {
  fail("refit() needs the rows, and a search on rowChunks() keeps none of them: coef(), ",
       "summary() and predict(newdata = ) work from the search result; to get an lm() ",
       "object, fit the chosen model on rows that fit in memory.")
}

# Fitted values and residuals need the rows of the search, which a search on chunks does not
# keep; deviance(), logLik(), nobs() and the criteria come from the triangle.
searchDesign.bestSubsetsChunks <- function(object) {
  fail("`newdata` is needed: a search on rowChunks() keeps no rows, so fitted values and ",
       "residuals are not available; predict(newdata = ), coef(), deviance() and logLik() ",
       "work from the search result.")
}

searchResponse.bestSubsetsChunks <- searchDesign.bestSubsetsChunks
