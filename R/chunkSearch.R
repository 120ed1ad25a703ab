# The search of bestSubsets(formula, data = rowChunks(...)): the rows are read and reduced
# chunk by chunk on the workers of the current future plan, and only small summaries come
# back: per chunk the levels of its factors (a first pass, when the model has factors) and
# the triangle of its weighted [X y] with the counts the search needs. The summaries are
# merged in a balanced tree; the merged triangle is then searched like the triangle of a
# data frame.

# The model of the chunks from the first rows of the first chunk: the terms of the formula
# (its `.` expanded by the columns there), and what every worker needs to build the model
# frame of its rows.
chunkModel <- function(formula, head, subset, weights, contrasts, xlev) {
  head <- asPlainFrame(head)
  mt <- stats::terms(formula, data = head)
  if (attr(mt, "response") == 0L) {
    fail("`formula` must have a response (as in y ~ x), not ", deparse1(formula), ".")
  }
  if (!is.null(attr(mt, "offset"))) {
    fail("`formula` has an offset, which is not supported: bestSubsets() compares models ",
         "without offsets.")
  }
  if (stats::is.empty.model(mt)) {
    fail("there is no column to search over: the formula ", deparse1(formula),
         " has no terms and no intercept.")
  }
  headFrame <- stats::model.frame(mt, head, na.action = stats::na.pass)
  headTerms <- attr(headFrame, "terms")
  if (!identical(attr(headTerms, "predvars"), attr(headTerms, "variables"))) {
    variables <- as.list(attr(headTerms, "variables"))[-1L]
    predvars <- as.list(attr(headTerms, "predvars"))[-1L]
    changed <- vapply(variables, deparse1, "")[!mapply(identical, variables, predvars)]
    fail("`formula` has terms whose coding depends on the rows they are computed from (",
         paste(changed, collapse = ", "), "): on chunks, every chunk would code them ",
         "differently. Compute these columns before the search, with parameters taken from ",
         "the whole data.")
  }
  classes <- attr(headTerms, "dataClasses")
  response <- names(classes)[attr(mt, "response")]
  categorical <- names(classes)[classes %in% c("character", "factor", "ordered") &
                                  names(classes) != response]
  # A column of missing values in the first rows may hold levels further down.
  unknown <- names(headFrame)[vapply(headFrame, function(x) all(is.na(x)), NA)]
  environment(mt) <- shippedEnvironment(list(formula, subset, weights), names(head),
                                        environment(formula))
  list(terms = mt, response = response, columns = names(head),
       collect = setdiff(union(categorical, setdiff(unknown, response)), names(xlev)),
       subset = subset, weights = weights, contrasts = contrasts, xlev = xlev)
}

# The environment the formula travels in to the workers: the values of the variables of the
# formula, subset and weights that are not columns of the data, taken from where the formula
# was written, over the global environment of the worker (whose search path has the functions
# of attached packages). The caller's environment itself never travels.
shippedEnvironment <- function(expressions, columns, from) {
  env <- new.env(parent = globalenv())
  names <- setdiff(unique(unlist(lapply(expressions, all.vars))), columns)
  for (name in names) {
    if (exists(name, envir = from, inherits = TRUE)) {
      assign(name, get(name, envir = from, inherits = TRUE), envir = env)
    }
  }
  env
}

# --- On the worker --------------------------------------------------------------------------

# The summary of the rows of one task: "levels" or "triangle" (job$phase). Any failure comes
# back as a "taskFailure" naming the piece being read, so that the main process can stop
# with it: nothing is thrown across the future.
summariseTask <- function(task, job, userFunction) {
  current <- task$label
  summary <- NULL
  tryCatch({
    readTask(task, function(rows, label) {
      current <<- label
      piece <- summarisePiece(rows, label, job)
      summary <<- if (is.null(summary)) piece else mergeSummaries(summary, piece)
      # A failure of the reading between pieces names the task, not the piece before it.
      current <<- task$label
    }, userFunction)
    # The rows of this task go before another task reads its own in this process.
    if (!is.null(summary)) releaseRows(summary$rowsRead * length(job$columns))
    summary
  }, error = function(e) failureOfTask(current, e))
}

summarisePiece <- function(rows, label, job) {
  rows <- asPlainFrame(rows)
  checkChunkColumns(names(rows), job$columns)
  if (nrow(rows) == 0L) fail("it has no rows.")
  frame <- pieceFrame(rows, job)
  mf <- frame$mf
  classes <- attr(attr(mf, "terms"), "dataClasses")
  counts <- list(rowsRead = nrow(rows), rowsMissing = frame$beforeMissing - nrow(mf))
  if (job$phase == "levels") {
    return(c(list(label = label, classes = classes,
                  levels = pieceLevels(mf, job$collect, job$columns)), counts))
  }
  c(list(label = label, classes = classes), pieceTriangle(mf, job), counts)
}

checkChunkColumns <- function(columns, expected) {
  absent <- setdiff(expected, columns)
  extra <- setdiff(columns, expected)
  if (length(absent) + length(extra) == 0L) return(invisible())
  fail("its columns are not those of the first chunk: ",
       if (length(absent) > 0L) paste0("it lacks ", quoteNames(absent)),
       if (length(absent) > 0L && length(extra) > 0L) " and ",
       if (length(extra) > 0L) paste0("it has ", quoteNames(extra), " besides"), ".")
}

# The model frame of the rows, with the count of rows before missing values were dropped
# (those left by `subset`): rows that all miss a value are a fault, a subset that leaves
# none is not.
pieceFrame <- function(rows, job) {
  beforeMissing <- 0L
  # na.omit() copies the frame even when no row misses a value.
  omit <- function(frame) {
    beforeMissing <<- nrow(frame)
    if (all(stats::complete.cases(frame))) frame else stats::na.omit(frame)
  }
  env <- new.env(parent = environment(job$terms))
  env$.veskalRows <- rows
  mfCall <- list(quote(stats::model.frame), formula = job$terms, data = quote(.veskalRows),
                 subset = job$subset, weights = job$weights, na.action = omit,
                 drop.unused.levels = job$phase == "triangle",
                 xlev = if (job$phase == "triangle") job$xlev)
  mf <- eval(as.call(mfCall[!vapply(mfCall, is.null, NA)]), env)
  if (beforeMissing > 0L && nrow(mf) == 0L) {
    fail("it has no rows left once rows with missing values are dropped (",
         format(beforeMissing, big.mark = ","), " row", if (beforeMissing != 1L) "s",
         " with missing values).")
  }
  list(mf = mf, beforeMissing = beforeMissing)
}

# Per variable whose levels are collected: all its levels (for a factor), the levels its rows
# use, and whether it is a column of the data (not made by the formula, as factor(x) is).
pieceLevels <- function(mf, variables, columns) {
  variables <- intersect(variables, names(mf))
  values <- lapply(variables, function(name) {
    x <- mf[[name]]
    plain <- name %in% columns
    if (is.factor(x)) {
      list(levels = levels(x), used = levels(x)[tabulate(x, nlevels(x)) > 0L], plain = plain)
    } else if (is.character(x)) {
      list(levels = NULL, used = unique(x), plain = plain)
    } else {
      NULL
    }
  })
  names(values) <- variables
  values[!vapply(values, is.null, NA)]
}

# The triangle of the weighted [X y] of the rows with positive weight, with what the search
# needs of those rows beside it: their count, the sum of their log weights, the range of the
# response; and the design the rows made, which must be the same in every chunk. The model
# matrix is made and factored a block of rows at a time, each block's rows stacked under the
# triangle so far: a piece never holds more than a block of its design besides its model
# frame, however many rows it has.
pieceTriangle <- function(mf, job) {
  # The response column as it is: model.response() would name it by the row names, a
  # string per row.
  y <- mf[[attr(attr(mf, "terms"), "response")]]
  if (is.matrix(y) && ncol(y) == 1L) y <- drop(y)
  if (nrow(mf) > 0L) checkResponse(y, job$response, nrow(mf))
  w <- checkWeights(stats::model.weights(mf), nrow(mf))
  sumLogWeights <- if (is.null(w)) 0 else sum(log(w[w > 0]))
  positive <- if (is.null(w)) nrow(mf) else sum(w > 0)
  yRange <- if (positive > 0L) range(if (is.null(w)) y else y[w > 0]) else c(Inf, -Inf)

  design <- NULL
  triangle <- NULL
  first <- 1L
  size <- min(firstBlockRows, blockRows(ncol(mf)))
  repeat {
    rows <- seq.int(first, length.out = min(size, nrow(mf) - first + 1L))
    X <- blockDesign(mf, rows, job$contrasts)
    if (is.null(design)) {
      design <- list(columns = colnames(X), assign = attr(X, "assign"),
                     contrasts = attr(X, "contrasts"))
    }
    Z <- weightedBlock(X, y[rows], if (!is.null(w)) w[rows], c(design$columns, job$response))
    rm(X)
    triangle <- triangleOf(if (is.null(triangle)) Z else rbind(triangle, Z))
    size <- blockRows(ncol(Z))
    rm(Z)
    first <- first + length(rows)
    if (first > nrow(mf)) break
    # The copies of a block are young garbage, which a minor collection frees in about a
    # millisecond; left to R they pile up to the size of the whole piece or more.
    gc(verbose = FALSE, full = FALSE)
  }
  list(design = design, triangle = triangle, nobs = positive, sumLogWeights = sumLogWeights,
       yRange = yRange)
}

# The rows factored at a time: blocks of about blockCells numbers of [X y], and at least as
# many rows as columns, so that stacking a block under the triangle costs at most twice its
# own factorisation. The first block, whose design gives the width, is short: a factor of
# many levels makes many columns of one variable.
blockCells <- 2^18
firstBlockRows <- 1024L
blockRows <- function(columns) as.integer(max(columns, blockCells %/% max(1L, columns)))

# The design matrix of some rows of a model frame, without row names (model.matrix() makes
# them strings, one per row). The block keeps the frame's terms, so that
# model.matrix() takes its variables as they are instead of computing them again.
blockDesign <- function(mf, rows, contrasts) {
  whole <- length(rows) == nrow(mf)
  block <- if (whole) mf else mf[rows, , drop = FALSE]
  attr(block, "row.names") <- .set_row_names(length(rows))
  attr(block, "terms") <- attr(mf, "terms")
  X <- stats::model.matrix(attr(mf, "terms"), block, contrasts)
  rownames(X) <- NULL
  X
}

# The rows of [X y] of positive weight, each scaled by the square root of its weight, after
# the checks of the values (finite, and a sum of squares that a double holds).
weightedBlock <- function(X, y, w, names) {
  if (nrow(X) > 0L) checkFinite(list(x = X, columnNames = names, addIntercept = FALSE))
  Z <- cbind(X, y, deparse.level = 0L)
  dimnames(Z) <- NULL
  # Squares summed by columns overflow exactly when checkScale() fails; it runs only then, to
  # name the column.
  if (!all(is.finite(colSums(Z * Z)))) checkScale(Z, names)
  if (is.null(w)) return(Z)
  positive <- w > 0
  Z[positive, , drop = FALSE] * sqrt(w[positive])
}

# --- Merging summaries ----------------------------------------------------------------------

# The summary of the rows of two summaries, `a` of earlier chunks than `b`; it keeps a's
# label. Their design (or for levels, the classes of their variables) must agree.
mergeSummaries <- function(a, b) {
  if (!identical(a$classes, b$classes)) differingClasses(a, b)
  merged <- a
  merged$rowsRead <- a$rowsRead + b$rowsRead
  merged$rowsMissing <- a$rowsMissing + b$rowsMissing
  if (!is.null(a$levels)) merged$levels <- mergeLevels(a$levels, b$levels, b$label)
  if (!is.null(a$triangle)) {
    if (!identical(a$design, b$design)) differingDesign(a, b)
    merged$triangle <- mergeTriangles(a$triangle, b$triangle)
    merged$nobs <- a$nobs + b$nobs
    merged$sumLogWeights <- a$sumLogWeights + b$sumLogWeights
    merged$yRange <- c(min(a$yRange[1L], b$yRange[1L]), max(a$yRange[2L], b$yRange[2L]))
  }
  merged
}

# The summaries of the tasks merged in a balanced tree; a task that read no rows (a range of
# a table's key that holds none) has none.
mergeChunkSummaries <- function(summaries) {
  summaries <- summaries[!vapply(summaries, is.null, NA)]
  if (length(summaries) == 0L) fail("the chunks hold no rows.")
  reduceTree(summaries, mergeSummaries)
}

differingClasses <- function(a, b) {
  differ <- names(a$classes)[a$classes != b$classes]
  fail(b$label, ": the variable", if (length(differ) > 1L) "s", " ",
       paste0("\"", differ, "\" (", b$classes[differ], " here, ", a$classes[differ], " in ",
              a$label, ")", collapse = ", "),
       if (length(differ) > 1L) " have" else " has", " another type than in the first chunk.")
}

differingDesign <- function(a, b) {
  fail(b$label, ": its rows make the design columns ", quoteNames(b$design$columns),
       ", not those of ", a$label, " (", quoteNames(a$design$columns), "); give the levels ",
       "of the factors with rowChunks(xlev = ).")
}

# The levels of two summaries merged in the order of the chunks: factors keep their levels in
# the order they come, as rbind() merges them; the values of character columns are sorted
# once all are known. A factor made by the formula (factor(x)) codes its levels per chunk, so
# its levels must be the same in every chunk.
mergeLevels <- function(a, b, label) {
  for (name in names(b)) {
    if (is.null(a[[name]])) {
      a[[name]] <- b[[name]]
      next
    }
    if (is.null(a[[name]]$levels) != is.null(b[[name]]$levels)) {
      fail(label, ": the variable \"", name, "\" is a factor in one chunk and character in ",
           "another.")
    }
    if (!is.null(b[[name]]$levels) && !b[[name]]$plain &&
        !setequal(a[[name]]$levels, b[[name]]$levels)) {
      fail(label, ": the levels of \"", name, "\" differ from those of the first chunk, and ",
           "their order on the whole data cannot be known from the chunks: give them with ",
           "rowChunks(xlev = ).")
    }
    a[[name]]$levels <- union(a[[name]]$levels, b[[name]]$levels)
    a[[name]]$used <- union(a[[name]]$used, b[[name]]$used)
  }
  a
}

# The levels lm() would give each variable on the whole data: levels without rows dropped.
wholeDataLevels <- function(levels) {
  lapply(levels, function(v) {
    if (is.null(v$levels)) sort(v$used) else v$levels[v$levels %in% v$used]
  })
}

# --- In the main process --------------------------------------------------------------------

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
    # The chunks of a table of PostgreSQL read one snapshot of it, which this connection
    # holds until they are read; the plan is made again in that snapshot.
    holder <- exportSnapshot(chunks$connect)
    if (!is.null(holder)) {
      on.exit(DBI::dbDisconnect(holder$con), add = TRUE)
      chunks$snapshot <- holder$id
      probe <- runChunkTasks(list(firstChunk(chunks)), probeTask, NULL)[[1L]]
    }
  }
  model <- chunkModel(formula, probe$head, subset, weights, contrasts, chunks$xlev)
  plan <- probe$plan
  tasks <- chunkTasks(chunks, plan, chunks$snapshot)
  rm(probe)
  job <- c(model, list(phase = "levels"))
  if (length(model$collect) > 0L) {
    collected <- mergeChunkSummaries(runChunkTasks(tasks, summariseTask, job, progress,
                                                   "collecting the levels of factors"))
    if (!is.null(plan)) checkTableRead(chunks, plan, collected$rowsRead)
    job$xlev <- c(job$xlev, wholeDataLevels(collected$levels))
  }
  job$phase <- "triangle"
  summary <- mergeChunkSummaries(runChunkTasks(tasks, summariseTask, job, progress,
                                               "reducing chunks"))
  if (!is.null(plan)) checkTableRead(chunks, plan, summary$rowsRead)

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

# The rows read from a table must be the rows it had before, and it must have as many after,
# unless every chunk read one snapshot of it.
checkTableRead <- function(chunks, plan, rowsRead) {
  after <- if (is.null(chunks$snapshot)) {
    runChunkTasks(list(firstChunk(chunks)), countTask, NULL)[[1L]]$rows
  } else {
    plan$rows
  }
  checkTableUnchanged(tableLabel(chunks$table), plan$rows, after, rowsRead)
}

countTask <- function(chunks, job, userFunction) {
  count <- function(con) list(rows = tableRowCount(con, chunks$table))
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
