# The searches of the folds: what every fold needs, the search of its training rows on the
# workers of the future plan, the errors of its held-out rows, and its warnings.

# What every fold needs: the columns searched on all the data (after the intercept), the
# response, the weights (or NULL), the intercept, the forced units and the candidate units of
# that search (`units$candidates`), so that every fold searches what the search on all the
# data searched (terms, groups or columns); for a logistic or Poisson search its family and
# offset (NULL for none); and the loss of the held-out rows.
foldDesign <- function(fit, X, y, weights, loss) {
  family <- if (inherits(fit, "bestSubsetsGlm")) fit$family
  checkLossFamily(loss, family)
  # (A formula without intercept may imply a block of the intercept's column.)
  searched <- fit$columns$searched
  searched <- searched[seq_along(searched) > fit$columns$intercept]
  list(x = X[, searched, drop = FALSE], y = foldResponse(y),
       weights = if (is.null(weights)) NULL else as.double(weights),
       intercept = fit$columns$intercept,
       include = setdiff(fit$units$forced, "(Intercept)"), units = fit$units$candidates,
       family = family, offset = fit$offset, loss = loss)
}

# The arguments of the search itself, which every fold passes on: from unevaluated arguments
# (evaluated in env) or from a list of values.
searchArgumentNames <- c("method", "radius", "tolerance", "progress", "threads", "nmin", "nmax")

searchArguments <- function(dots, env) {
  lapply(dots[intersect(names(dots), searchArgumentNames)], eval, env)
}

# The folds of every repeat searched on the workers of the current future plan, and their
# errors summarised by size.
runCrossValidation <- function(fit, design, plan, foldid, args, call) {
  searchArgs <- args[intersect(names(args), searchArgumentNames)]
  foldids <- assignFolds(plan, foldid, length(design$y))
  for (r in seq_len(ncol(foldids))) {
    checkTrainingRows(foldids[, r], design$weights, max(fit$models$df))
  }
  folds <- foldTable(foldids)
  results <- runFoldTasks(folds, foldids, design, searchArgs)
  relayFoldWarnings(results, folds)
  summariseFolds(fit, results, folds, foldids, plan, call)
}

# The searches of the folds on the workers of the plan (runFutureTasks()), so that Ctrl-C or
# a time limit leaves the plan usable; a fold whose search fails stops the run with an error
# naming it. The folds go out in as many runs as the plan has workers, each run a future that
# searches its folds one after another, so that the design travels once to each worker (as
# future.apply shares out a list) and not once per fold.
runFoldTasks <- function(folds, foldids, design, searchArgs) {
  labels <- paste("fold", foldLabels(folds))
  runs <- min(nrow(folds), max(1, future::nbrOfWorkers()))
  shares <- split(seq_len(nrow(folds)), ceiling(seq_len(nrow(folds)) * runs / nrow(folds)))
  tasks <- lapply(shares, function(j) list(j = j, labels = labels[j], label = labels[j[1L]]))
  job <- list(folds = folds, foldids = foldids, design = design, searchArgs = searchArgs)
  results <- runFutureTasks(
    unname(tasks),
    launch = function(i, results) launchTask(searchFoldsTask, tasks[[i]], job),
    accept = function(i, result, done) {
      if (inherits(result, "taskFailure")) {
        fail("the search of ", result$label, " failed: ", result$message)
      }
    })
  unlist(results, recursive = FALSE)
}

# The searches of the folds of one task, in order; the first that fails ends them.
searchFoldsTask <- function(task, job) {
  results <- vector("list", length(task$j))
  for (i in seq_along(task$j)) {
    j <- task$j[i]
    results[[i]] <- tryCatch(
      searchFold(job$folds$fold[j], job$design, job$foldids[, job$folds[["repeat"]][j]],
                 job$searchArgs),
      error = function(e) failureOfTask(task$labels[i], e))
    if (inherits(results[[i]], "taskFailure")) return(results[[i]])
  }
  results
}

# The search on the training rows of fold k, the loss of its best model of every size on the
# held-out rows with the weight it is shared by (see heldOutLoss()), the units of those models,
# and the warnings of the search.
searchFold <- function(k, design, foldid, searchArgs) {
  train <- foldid != k
  warnings <- character(0)
  fit <- withCallingHandlers(
    searchTrainingRows(design, train, searchArgs),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  sizes <- sort(unique(fit$models$size))
  losses <- vapply(sizes, function(size) heldOutLoss(fit, design, !train, size), c(0, 0))
  best <- fit$models$rank == 1L
  chosen <- fit$inclusion[best, , drop = FALSE][match(sizes, fit$models$size[best]), ,
                                                 drop = FALSE]
  chosen <- chosen[, match(design$units$labels, colnames(chosen)), drop = FALSE]
  dimnames(chosen) <- list(sizes, design$units$labels)
  list(sizes = sizes, loss = losses[1L, ], weight = losses[2L, 1L], chosen = chosen,
       warnings = unique(warnings))
}

# The search of the best subset of every size on the rows `train`, over the units of the
# design: a matrix result of those rows.
searchTrainingRows <- function(design, train, searchArgs) {
  weights <- design$weights
  prepared <- prepareMatrixDesign(design$x[train, , drop = FALSE], rowsOf(design$y, train),
                                  design$intercept, if (!is.null(weights)) weights[train],
                                  design$family)
  prepared$units <- design$units
  defaults <- list(nbest = 1, method = NULL, radius = NULL, tolerance = 1,
                   progress = interactive(), threads = NULL, distribute = FALSE,
                   nmin = NULL, nmax = NULL)
  defaults[names(searchArgs)] <- searchArgs
  settings <- do.call(checkSearchSettings, defaults)
  if (!is.null(design$family)) {
    prepared$offset <- checkOffset(if (!is.null(design$offset)) design$offset[train],
                                   nrow(prepared$x))
    return(fitBestGlm(prepared, design$include, NULL, settings, checkCriterion(NULL),
                      quote(bestSubsets()), "bestSubsetsMatrix", design$family))
  }
  fitBestSubsets(prepared, design$include, NULL, settings, checkCriterion(NULL),
                 quote(bestSubsets()), "bestSubsetsMatrix")
}

# The loss on the held-out rows of the best model of the given size of the fold's search
# `fit`, and the weight the table of errors divides it by: for least squares the weighted
# squared prediction error and the weights' sum (1 per row without weights), for logistic and
# Poisson models the deviance (see glmHeldOutLoss()).
heldOutLoss <- function(fit, design, heldOut, size) {
  w <- if (is.null(design$weights)) rep(1, sum(heldOut)) else design$weights[heldOut]
  if (!is.null(design$family)) return(glmHeldOutLoss(fit, design, heldOut, size, w))
  predicted <- stats::predict(fit, design$x[heldOut, , drop = FALSE], size = size)
  c(sum(w * (design$y[heldOut] - predicted)^2), sum(w))
}

relayFoldWarnings <- function(results, folds) {
  labels <- foldLabels(folds)
  messages <- unique(unlist(lapply(results, `[[`, "warnings")))
  for (message in messages) {
    from <- which(vapply(results, function(r) message %in% r$warnings, logical(1)))
    warning("on fold", if (length(from) > 1L) "s", " ", paste(labels[from], collapse = ", "),
            ": ", message, call. = FALSE)
  }
}
