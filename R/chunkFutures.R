# The work on chunks handed to the workers of the current future plan: one future per task,
# at most as many running as the plan has workers, so that the main process can report each
# chunk as it comes back and stop handing out chunks at the first failure or an interrupt.

# work(task, job, userFunction) for every task, in the order of the tasks. A task whose work returns a
# "chunkFailure", or whose worker fails, stops the whole run with an error naming its chunk;
# the futures still running are waited for and their results dropped, so that no worker of
# the plan is left busy with this call.
runChunkTasks <- function(tasks, work, job, progress = FALSE, what = "reading chunks") {
  globalsOfUser <- userGlobals(tasks)
  rows <- 0
  summaries <- runFutureTasks(
    tasks,
    launch = function(i, summaries) launchTask(work, tasks[[i]], job, globalsOfUser),
    accept = function(i, summary, done) {
      if (inherits(summary, "chunkFailure")) {
        fail("could not read the rows of ", summary$label, ": ", summary$message)
      }
      rows <<- rows + if (is.null(summary$rowsRead)) 0 else summary$rowsRead
      if (progress) showChunkProgress(what, tasks[[i]]$label, done, length(tasks), rows)
    })
  if (progress) cat("\n")
  summaries
}

# Runs every task as a future, at most as many at a time as the plan has workers, and returns
# their values in the order of the tasks. launch(i, results) starts task i, with the values
# collected so far; accept(i, result, done) hears of each value as it comes back, done being
# the count so far, and may stop the run with an error. On any stop (an error, Ctrl-C) no
# further task starts and the futures still running are waited for, their values dropped.
runFutureTasks <- function(tasks, launch, accept) {
  slots <- max(1, min(length(tasks), future::nbrOfWorkers()))
  results <- vector("list", length(tasks))
  running <- list()
  on.exit(settleFutures(running))
  nextTask <- 1L
  done <- 0L
  while (done < length(tasks)) {
    while (length(running) < slots && nextTask <= length(tasks)) {
      running[[as.character(nextTask)]] <- launch(nextTask, results)
      nextTask <- nextTask + 1L
    }
    finished <- names(running)[vapply(running, isSettled, NA)]
    if (length(finished) == 0L) {
      Sys.sleep(0.01)
      next
    }
    for (key in finished) {
      i <- as.integer(key)
      result <- collectTask(running[[key]], tasks[[i]])
      running[[key]] <- NULL
      done <- done + 1L
      accept(i, result, done)
      results[[i]] <- result
    }
  }
  results
}

# The future of one task, with its globals named: the work, the task, the job and the user's
# function of the task (fun(i) or connect()) with the variables that function uses, which
# future finds once per run (userGlobals()). Letting future search the work for globals
# instead would cost a tenth of a second per chunk.
launchTask <- function(work, task, job, globalsOfUser) {
  userFunction <- task$userFunction
  task$userFunction <- NULL
  globals <- c(list(work = work, task = task, job = job, userFunction = userFunction),
               globalsOfUser)
  future::future(work(task, job, userFunction), globals = globals, packages = "veskal",
                 lazy = FALSE, seed = TRUE)
}

# The variables the user's function of the tasks uses outside itself, as future finds them.
userGlobals <- function(tasks) {
  userFunction <- tasks[[1L]]$userFunction
  if (is.null(userFunction)) return(list())
  found <- future::getGlobalsAndPackages(quote(userFunction()), envir = environment())
  globals <- as.list(found$globals)
  globals[setdiff(names(globals), "userFunction")]
}

# Whether a future has finished; one whose worker cannot be reached has (collectTask() then
# reports why).
isSettled <- function(future) {
  tryCatch(future::resolved(future), error = function(e) TRUE)
}

# The value of a finished future, or a failure naming the chunk when its worker failed (it
# died, or could not run the work at all).
collectTask <- function(future, task) {
  tryCatch(future::value(future), error = function(e) {
    chunkFailure(task$label, paste("its worker failed:", conditionMessage(e)))
  })
}

# Waits for the futures of an unfinished run and drops their values.
settleFutures <- function(running) {
  for (f in running) tryCatch(future::value(f), error = function(e) NULL)
  invisible()
}

showChunkProgress <- function(what, label, done, total, rows) {
  line <- paste0(what, ": ", done, " of ", total, " (", label, "), ",
                 format(rows, big.mark = ",", scientific = FALSE), " rows so far")
  cat("\r", formatC(line, width = -max(60L, getOption("width") - 1L)), sep = "")
  utils::flush.console()
}
