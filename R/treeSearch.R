# The search tree shared out to the workers of the current future plan. In the tree that
# drops one column at a time, a piece (forced columns F, columns C) with free columns
# c_1 .. c_q has the children "c_j left out, c_1 .. c_(j - 1) kept", j = 1 .. q, and the one
# subset of all of C; every subset of the piece lies in exactly one of them, and each child is
# again a piece: an ordinary search of its own triangle with its prefix forced. So is every
# node of the native search: its kept positions forced, its columns the piece. The main
# process cuts the top of the tree into such subtrees, which wait in a queue; tasks of a
# bounded time take them to the workers (each worker gets the triangle and its subtrees,
# never the rows) and bring back their tables and the nodes a search left open when its time
# ran out, which go back to the queue (runSubtreeQueue()). The tables are merged as the
# pieces of dependent columns are merged (mergeTables()) and refitted (refitTable()), so the
# table is the one the local search returns, to the bit.
#
# The subtrees partition the subsets, so the tables of the subtrees finished so far already
# hold models that the merged table can only match or beat: each subtree starts with the cut
# values they give (subtreeCuts()) and leaves out what could only come after them. Before any
# has finished, and for the sizes the finished ones do not reach, greedy passes over the
# pieces (greedyModels()) give the cut values, as the search in one process gets them from the
# subtrees it has searched before. The option veskal.subtreeCuts = FALSE starts every subtree
# from empty tables instead, and veskal.greedyCuts = FALSE leaves the greedy models out (both
# for comparisons).

# The tables of the subtrees of `pieces` (pieces of full rank, from fullRankPieces()), searched
# on the workers of the current plan.
searchOnWorkers <- function(R, pieces, nobs, settings, penalty, tolerance, names) {
  workers <- future::nbrOfWorkers()
  slots <- if (is.finite(workers)) max(1L, workers) else 1L
  shareCuts <- !isFALSE(getOption("veskal.subtreeCuts"))
  useGreedy <- shareCuts && !isFALSE(getOption("veskal.greedyCuts"))
  subtrees <- expandPieces(R, pieces, subtreesPerWorker * slots)
  job <- list(R = R, nobs = nobs,
              settings = utils::modifyList(settings, list(progress = FALSE, threads = 1L)),
              penalty = penalty, tolerance = tolerance, shareCuts = shareCuts)
  kept <- utils::modifyList(settings, list(nbest = keptRows(settings), guard = 0L))
  greedy <- if (useGreedy) greedyModels(R, pieces, nobs, kept, penalty, tolerance)
  runSubtreeQueue(subtrees, job, greedy, settings$progress, slots, pieces, names)
}

# The greedy models of the pieces (greedyModels()) with the subtree that holds each, so that
# a model stops counting once its subtree's own table is there (a model counted twice would
# give too low a cut).
greedySeeds <- function(R, pieces, nobs, settings, penalty, tolerance, subtrees) {
  models <- greedyModels(R, pieces, nobs, settings, penalty, tolerance)
  home <- homeSubtrees(models, subtrees)
  covered <- !is.na(home)
  list(models = subsetModels(models, covered), home = home[covered])
}

# The greedy models whose subtree has no table yet in `tables`.
unsettledSeeds <- function(greedy, tables) {
  if (is.null(greedy)) return(NULL)
  subsetModels(greedy$models, vapply(tables[greedy$home], is.null, NA))
}

# Cuts the largest piece into its children until there are `wanted` pieces to search, or no
# piece has enough free columns to cut; the smallest first. The small pieces force the columns
# that matter most (see dropOrder()), so they hold the best models and finish soon, and the
# cut values they hand on (subtreeCuts()) prune the large pieces that start after them.
expandPieces <- function(R, pieces, wanted) {
  repeat {
    free <- freeColumnCount(pieces)
    if (sum(free > 0L) >= wanted || max(free) < minFreeColumnsToCut) break
    largest <- which.max(free)
    freeInOrder <- dropOrder(R, pieces[[largest]])
    pieces <- c(pieces[-largest], childPieces(pieces[[largest]], freeInOrder,
                                              splitCount(length(freeInOrder))))
  }
  pieces[order(freeColumnCount(pieces))]
}

freeColumnCount <- function(pieces) {
  vapply(pieces, function(piece) length(piece$columns) - length(piece$forced), integer(1))
}

# The children of a piece, its free columns taken in the order `free`: child j leaves out
# free[j] and forces free[1 .. j - 1]; the last child holds every subset that keeps the first
# `split` free columns (all of them by default: the subset of all its columns). A child with
# no column left (nothing forced, one free column) holds only the empty model, which is no
# subset of the search.
childPieces <- function(piece, free, split = length(free)) {
  children <- lapply(seq_len(split), function(j) {
    list(forced = c(piece$forced, free[seq_len(j - 1L)]),
         columns = setdiff(piece$columns, free[j]))
  })
  children <- Filter(function(child) length(child$columns) > 0L, children)
  c(children, list(list(forced = c(piece$forced, free[seq_len(split)]), columns = piece$columns)))
}

# How many children a piece with `free` free columns is cut into before the rest: a wide piece
# only its first half, since the later children keep the columns that matter most, are cut
# early by their bounds and search faster together, as one subtree, than a future per child
# starts.
splitCount <- function(free) {
  if (free >= halfSplitColumns) as.integer(ceiling(free / 2)) else free
}

# The free columns of a piece, the one whose removal from the model of all the piece's
# columns raises the RSS most first. The first children, the largest subtrees, then lack the
# columns that matter, so their bounds cut them early, and the subtrees come out of similar
# cost.
dropOrder <- function(R, piece) {
  free <- setdiff(piece$columns, piece$forced)
  free[order(-dropCosts(R, c(piece$forced, free), length(piece$forced)))]
}

# The RSS that removing each column after the first `forcedCount` of `order` from the model of
# all of them adds: b_i^2 / ((R'R)^-1)_ii.
dropCosts <- function(R, order, forcedCount) {
  factor <- searchFactor(R, order)
  p <- length(order)
  triangle <- factor[seq_len(p), seq_len(p), drop = FALSE]
  coefficients <- backsolve(triangle, factor[seq_len(p), p + 1L])
  inverse <- backsolve(triangle, diag(p))
  rssIncrease <- coefficients^2 / rowSums(inverse^2)
  rssIncrease[seq_len(p) > forcedCount]
}

subtreeLabel <- function(subtree, i, n, pieces, names) {
  columns <- Reduce(union, lapply(pieces, `[[`, "columns"))
  baseForced <- Reduce(intersect, lapply(pieces, `[[`, "forced"))
  kept <- setdiff(subtree$forced, baseForced)
  left <- setdiff(columns, subtree$columns)
  parts <- c(if (length(left) > 0L) paste("without", listNames(names[left])),
             if (length(kept) > 0L) paste("with", listNames(names[kept])))
  paste0("subtree ", i, " of ", n, if (length(parts) > 0L)
    paste0(" (", paste(parts, collapse = "; "), ")"))
}

# Hands the subtrees to the workers as tasks of a bounded time (taskBudget()), at most as many
# at a time as the plan has workers, and collects their tables. A task searches a batch of
# subtrees, the largest first, from the cut values of every table come back so far, and
# returns the tables of what it searched and the subtrees it left open (the nodes still on
# the stack of a search its budget stopped, and the subtrees it did not reach), which go back
# to the queue: a large subtree is so cut into pieces that every idle worker can take. A task
# that fails is sent once more (tasks are pure); failing again, it stops the run with an error
# naming its subtree. On any stop (an error, Ctrl-C) no further task starts, and the futures
# still running, each at most a budget long, are waited for and their tables dropped.
# Progress is the share of the subsets that lie in searched subtrees.
runSubtreeQueue <- function(subtrees, job, greedy, progress, slots, pieces, names) {
  k <- ncol(job$R) - 1L
  kept <- keptRows(job$settings)
  # The largest first, numbered in the order they are sent.
  subtrees <- subtrees[order(-freeColumnCount(subtrees))]
  weights <- subsetWeights(subtrees)
  queue <- lapply(seq_along(subtrees), function(i) {
    list(piece = subtrees[[i]], weight = weights[i], tries = 0L,
         label = subtreeLabel(subtrees[[i]], i, length(subtrees), pieces, names))
  })
  total <- sum(weights)
  tables <- list()
  seen <- new.env(hash = TRUE)
  # The best distinct models known, the greedy ones among them, whose cut values every task
  # starts from.
  byCriterion <- job$penalty != 0
  known <- bestKnown(NULL, greedy, kept, byCriterion)
  settled <- 0
  nodes <- 0
  started <- proc.time()[["elapsed"]]
  running <- list()
  on.exit(settleFutures(lapply(running, `[[`, "future")))
  sent <- 0L
  while (length(queue) > 0L || length(running) > 0L) {
    while (length(running) < slots && length(queue) > 0L) {
      queue <- queue[order(-vapply(queue, `[[`, 0, "weight"))]
      take <- seq_len(batchSize(length(queue), slots - length(running), slots))
      batch <- queue[take]
      queue <- queue[-take]
      task <- list(batch = batch, label = batch[[1L]]$label,
                   budget = taskBudget(length(queue) + length(running), slots))
      if (job$shareCuts) job$cuts <- tieCuts(list(known), k, job$settings$nbest, byCriterion)
      sent <- sent + 1L
      key <- as.character(sent)
      running[[key]] <- list(future = launchTask("searchSubtreeBatch", task, job), task = task)
      startSubtree(running[[key]]$future, task)
    }
    finished <- names(running)[vapply(running, function(r) isSettled(r$future), NA)]
    if (length(finished) == 0L) {
      Sys.sleep(0.005)
      next
    }
    for (key in finished) {
      task <- running[[key]]$task
      found <- collectTask(running[[key]]$future, task)
      running[[key]] <- NULL
      if (inherits(found, "taskFailure")) {
        queue <- c(queue, retriedBatch(task, found))
        next
      }
      for (table in found$tables) known <- bestKnown(known, table, kept, byCriterion)
      cuts <- tieCuts(list(known), k, job$settings$nbest, byCriterion)
      fresh <- lapply(found$tables, function(table) newModelsOf(rowsWithin(table, cuts), seen))
      open <- lapply(found$open, function(piece) {
        list(piece = piece, weight = subsetWeights(list(piece), max(freeColumnCount(subtrees))),
             tries = 0L, label = task$label)
      })
      settled <- settled + sum(vapply(task$batch, `[[`, 0, "weight")) -
        sum(vapply(open, `[[`, 0, "weight"))
      queue <- c(queue, open)
      # One line per subtree searched, as the search of subtrees of one size had it.
      for (table in fresh) {
        tables[[length(tables) + 1L]] <- table
        nodes <- nodes + table$nodes
        if (progress) {
          done <- length(tables)
          showSubtreeProgress(min(1, settled / total), done,
                              done + length(running) + (length(queue) > 0L), nodes,
                              proc.time()[["elapsed"]] - started)
        }
      }
    }
  }
  if (progress) cat("\n")
  tables
}

# The subtrees of a failed task, sent again once; a second failure stops the run.
retriedBatch <- function(task, failure) {
  if (any(vapply(task$batch, `[[`, 0L, "tries") >= 1L)) {
    fail("the search of ", failure$label, " failed: ", failure$message)
  }
  lapply(task$batch, function(item) utils::modifyList(item, list(tries = item$tries + 1L)))
}

# How many of `queued` subtrees a task takes when `idle` of the `slots` workers wait: while
# the queue holds more than the workers, a small share, so that the cut values of every
# table reach the subtrees still waiting; then a share for each idle worker. Not so many that
# the message to the worker grows large.
batchSize <- function(queued, idle, slots) {
  share <- if (queued > slots) queued / (subtreesPerTask * slots) else queued / max(1L, idle)
  as.integer(min(queued, maxBatchSubtrees, max(1, ceiling(share))))
}

# The seconds a task may search: while the queue holds work for every worker, long (a subtree
# searched whole, as one search, visits fewer nodes than its pieces do apart); when it runs
# short, so that workers would wait for the last subtrees, short, so that these come back cut
# into pieces for every idle worker.
taskBudget <- function(queued, slots) {
  if (queued >= slots) maxTaskSeconds else tailTaskSeconds
}

# The rows of a table come back from a worker that no earlier table holds (`seen` keeps the
# models already taken): an open subtree's search lists again the model of its kept columns,
# and the smallest size that its parent listed; counted twice, a model would give too low a cut.
newModelsOf <- function(table, seen) {
  keys <- modelKeys(table$inclusion)
  fresh <- !duplicated(keys) & !vapply(keys, exists, NA, envir = seen, inherits = FALSE)
  for (key in keys[fresh]) assign(key, TRUE, envir = seen)
  subsetRows(table, which(fresh))
}

# A string per row of an inclusion matrix, the same for the same model: its bits in bytes.
modelKeys <- function(inclusion) {
  rows <- nrow(inclusion)
  if (rows == 0L) return(character(0))
  width <- 8L * ceiling(ncol(inclusion) / 8)
  bits <- matrix(FALSE, width, rows)
  bits[seq_len(ncol(inclusion)), ] <- t(inclusion)
  bytes <- matrix(as.integer(packBits(bits, "raw")), width / 8L, rows)
  do.call(paste0, lapply(seq_len(nrow(bytes)), function(b) sprintf("%02x", bytes[b, ])))
}

# The best `kept` distinct models of every size (or by the criterion) of the table `known` and
# the rows of `table` together; NULL tables are none.
bestKnown <- function(known, table, kept, byCriterion) {
  if (is.null(table)) return(known)
  rows <- list(size = c(known$size, table$size), rss = c(known$rss, table$rss),
               aic = c(known$aic, if (is.null(table$aic)) rep(NA_real_, length(table$size))
                       else table$aic),
               inclusion = rbind(known$inclusion, table$inclusion))
  rank <- if (byCriterion) order(rows$aic, rows$rss) else order(rows$size, rows$rss)
  keys <- modelKeys(rows$inclusion)[rank]
  rank <- rank[!duplicated(keys)]
  rank <- if (byCriterion) {
    rank[seq_len(min(kept, length(rank)))]
  } else {
    rank[stats::ave(seq_along(rank), rows$size[rank], FUN = seq_along) <= kept]
  }
  list(size = rows$size[rank], rss = rows$rss[rank], aic = rows$aic[rank],
       inclusion = rows$inclusion[rank, , drop = FALSE])
}

# The rows of a table that the cut values `cuts` (subtreeCuts()) still leave in the running:
# a row above them cannot reach the merged table, whose cut values only fall.
rowsWithin <- function(table, cuts) {
  within <- if (!is.null(cuts$value)) {
    is.na(table$aic) | table$aic <= cuts$value
  } else {
    table$rss <= cuts$perSize[table$size]
  }
  subsetRows(table, which(within))
}

subsetRows <- function(table, rows) {
  table$size <- table$size[rows]
  table$df <- table$df[rows]
  table$rank <- table$rank[rows]
  table$rss <- table$rss[rows]
  table$aic <- table$aic[rows]
  table$criterion <- table$criterion[rows]
  table$inclusion <- table$inclusion[rows, , drop = FALSE]
  table$open <- NULL
  table
}

# The work of one future: the subtrees of a batch searched one after another within the
# task's budget, each from the cut values the job brings and the tables found before it in
# the batch; what the budget left (open nodes, subtrees not reached) comes back as pieces.
searchSubtreeBatch <- function(task, job) {
  started <- proc.time()[["elapsed"]]
  k <- ncol(job$R) - 1L
  kept <- keptRows(job$settings)
  tables <- list()
  open <- list()
  for (item in task$batch) {
    left <- task$budget - (proc.time()[["elapsed"]] - started)
    if (left < minTaskSeconds) {
      open <- c(open, list(item$piece))
      next
    }
    cuts <- job$cuts
    if (job$shareCuts && length(tables) > 0L) {
      cuts <- lowerCuts(cuts, tieCuts(tables, k, job$settings$nbest, job$penalty != 0))
    }
    settings <- job$settings
    settings$budget <- left
    found <- tryCatch(searchPiece(job$R, item$piece, job$nobs, settings, job$penalty,
                                  job$tolerance, cuts),
                      error = function(e) failureOfTask(item$label, e))
    if (inherits(found, "taskFailure")) return(found)
    open <- c(open, found$open)
    found$open <- NULL
    tables[[length(tables) + 1L]] <- found
  }
  list(tables = tables, open = open)
}

# The cut values of the nbest-th best models of `tables` (subtreeCuts()) raised by the band
# within which models count as tied (tieBand): a subtree then finds every model that could
# tie with the nbest-th, which the guard rows of the search in one process hold (see
# lastRowsDecided()), and leaves out the rest, as a search of nbest alone would.
tieCuts <- function(tables, k, nbest, byCriterion) {
  cuts <- subtreeCuts(tables, k, nbest, byCriterion)
  raise <- function(cut) cut + tieBand * abs(cut)
  if (byCriterion) list(value = raise(cuts$value)) else list(perSize = raise(cuts$perSize))
}

# The lower of two sets of cut values (subtreeCuts()), either NULL for none.
lowerCuts <- function(a, b) {
  if (is.null(a)) return(b)
  if (is.null(b)) return(a)
  if (!is.null(a$value)) return(list(value = min(a$value, b$value)))
  list(perSize = pmin(a$perSize, b$perSize))
}

# The open nodes of a budgeted native search (vars numbering the units of the factor from 0)
# as pieces over the units `units` of that factor.
openPieces <- function(open, units) {
  lapply(seq_along(open$size), function(i) {
    vars <- units[open$vars[open$start[i] + seq_len(open$size[i])] + 1L]
    list(forced = vars[seq_len(open$kept[i])], columns = vars)
  })
}

# The share of all the subsets of `subtrees` that each holds: 2^f of them for f free columns.
subsetShares <- function(subtrees) {
  weights <- subsetWeights(subtrees)
  weights / sum(weights)
}

# The subsets of each subtree, 2^f for f free columns, over 2^largest.
subsetWeights <- function(subtrees, largest = max(freeColumnCount(subtrees))) {
  2^(freeColumnCount(subtrees) - largest)
}

# Hands the future of a subtree to a worker; a plan that cannot start it (a worker gone) stops
# the run with an error naming the subtree.
startSubtree <- function(future, task) {
  tryCatch(startTask(future, task), error = function(e) {
    if (isTimeLimit(e)) stop(e)
    fail("the search of ", task$label, " could not start on a worker: ", conditionMessage(e))
  })
}

# The cut values that the finished subtrees' `tables` (NULL for those not finished) give a
# subtree yet to start (see searchPiece()): per size s in 1 .. k, the nbest-th smallest RSS of
# size s among them; by criterion, the nbest-th smallest ranking value (`aic`); Inf while
# there are fewer. The merged table is ranked by the same values (mergeTables()), so a model
# the cut leaves out ranks after nbest models kept.
subtreeCuts <- function(tables, k, nbest, byCriterion) {
  finished <- Filter(Negate(is.null), tables)
  if (byCriterion) {
    values <- unlist(lapply(finished, `[[`, "aic"))
    return(list(value = nbestSmallest(values[!is.na(values)], nbest)))
  }
  size <- unlist(lapply(finished, `[[`, "size"))
  rss <- unlist(lapply(finished, `[[`, "rss"))
  list(perSize = vapply(seq_len(k), function(s) nbestSmallest(rss[size == s], nbest), 0))
}

nbestSmallest <- function(values, nbest) {
  if (length(values) < nbest) return(Inf)
  sort(values, partial = nbest)[nbest]
}

# One line, redrawn in place, in the form of the progress of the search in one process
# (see progressLine()):
#   [===       ] 31.4% settled | 12 of 61 subtrees | 2.41G nodes | 4m04s
showSubtreeProgress <- function(share, done, total, nodes, seconds) {
  cat("\r", progressLine(share, nodes, seconds, done, total), sep = "")
  utils::flush.console()
}
