# The search tree shared out to the workers of the current future plan. In the tree that
# drops one column at a time, a piece (forced columns F, columns C) with free columns
# c_1 .. c_q has the children "c_j left out, c_1 .. c_(j - 1) kept", j = 1 .. q, and the one
# subset of all of C; every subset of the piece lies in exactly one of them, and each child is
# again a piece: an ordinary search of its own triangle with its prefix forced. The main
# process cuts the top of the tree into such subtrees, hands them out as futures (each worker
# gets the triangle and its subtree, never the rows) and merges their tables as the pieces of
# dependent columns are merged (mergeTables()), so the table is the one the local search
# returns, ties included.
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
  wanted <- subtreesPerWorker * (if (is.finite(workers)) max(1L, workers) else 1L)
  shareCuts <- !isFALSE(getOption("veskal.subtreeCuts"))
  useGreedy <- shareCuts && !isFALSE(getOption("veskal.greedyCuts"))
  # With the greedy models every subtree starts from about the cut values it ends with, so the
  # largest go first and the workers finish together; without them the smallest go first, so
  # that their tables give the large ones their cut values.
  subtrees <- expandPieces(R, pieces, wanted)
  if (useGreedy) subtrees <- rev(subtrees)
  tasks <- lapply(seq_along(subtrees), function(i) {
    list(piece = subtrees[[i]], label = subtreeLabel(subtrees[[i]], i, length(subtrees),
                                                     pieces, names))
  })
  job <- list(R = R, nobs = nobs, settings = utils::modifyList(settings, list(progress = FALSE)),
              penalty = penalty, tolerance = tolerance, shareCuts = shareCuts)
  kept <- utils::modifyList(settings, list(nbest = keptRows(settings), guard = 0L))
  greedy <- if (useGreedy) greedySeeds(R, pieces, nobs, kept, penalty, tolerance, subtrees)
  runSubtreeTasks(tasks, job, greedy, settings$progress)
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

# Hands the subtrees to the workers, at most as many at a time as the plan has, and collects
# their tables in the order of the tasks. A worker that fails stops the whole run with an
# error naming its subtree; on any stop (an error, Ctrl-C) no further subtree starts, the
# futures still running are waited for and their tables dropped. Progress is the share of
# the subsets that lie in finished subtrees.
runSubtreeTasks <- function(tasks, job, greedy, progress) {
  k <- ncol(job$R) - 1L
  shares <- subsetShares(lapply(tasks, `[[`, "piece"))
  settled <- 0
  nodes <- 0
  started <- proc.time()[["elapsed"]]
  tables <- runFutureTasks(
    tasks,
    launch = function(i, tables) {
      if (job$shareCuts) {
        job$cuts <- subtreeCuts(c(tables, list(unsettledSeeds(greedy, tables))), k,
                                keptRows(job$settings), job$penalty != 0)
      }
      launchTask(searchSubtree, tasks[[i]], job)
    },
    start = startSubtree,
    accept = function(i, found, done) {
      if (inherits(found, "taskFailure")) {
        fail("the search of ", found$label, " failed: ", found$message)
      }
      nodes <<- nodes + found$nodes
      settled <<- settled + shares[i]
      if (progress) {
        showSubtreeProgress(settled, done, length(tasks), nodes,
                            proc.time()[["elapsed"]] - started)
      }
    })
  if (progress) cat("\n")
  tables
}

# The share of all the subsets of `subtrees` that each holds: 2^f of them for f free columns.
subsetShares <- function(subtrees) {
  free <- freeColumnCount(subtrees)
  weights <- 2^(free - max(free))
  weights / sum(weights)
}

# Hands the future of a subtree to a worker; a plan that cannot start it (a worker gone) stops
# the run with an error naming the subtree.
startSubtree <- function(future, task) {
  tryCatch(startTask(future, task), error = function(e) {
    if (isTimeLimit(e)) stop(e)
    fail("the search of ", task$label, " could not start on a worker: ", conditionMessage(e))
  })
}

# The work of one future: the native search of a subtree, or the failure that stopped it. A
# time limit of the session that runs the subtree (the user's own on a sequential plan) is R's
# error, not a failure of the subtree (failureOfTask()).
searchSubtree <- function(task, job) {
  tryCatch(searchPiece(job$R, task$piece, job$nobs, job$settings, job$penalty, job$tolerance,
                       job$cuts),
           error = function(e) failureOfTask(task$label, e))
}

# The cut values that the finished subtrees' `tables` (NULL for those not finished) give a
# subtree yet to start (see searchPiece()): per size s in 1 .. k, the nbest-th smallest RSS of
# size s among them; by criterion, the nbest-th smallest native criterion value; Inf while
# there are fewer. The merged table is ranked by R's criterion, which may round a value a
# little differently from the native search; the criterion cut is raised by far more than
# that, so that no model it leaves out could tie with one kept.
subtreeCuts <- function(tables, k, nbest, byCriterion) {
  finished <- Filter(Negate(is.null), tables)
  if (byCriterion) {
    values <- unlist(lapply(finished, `[[`, "aic"))
    cut <- nbestSmallest(values[!is.na(values)], nbest)
    return(list(value = cut + criterionCutSlack * max(1, abs(cut))))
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
