# On the worker: the summary of the rows of a task, piece by piece: the levels its factors
# use, or the triangle of its weighted [X y] with the counts the search needs.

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
