# Tasks run as futures on the workers of the current plan: chunks of rows (runChunkTasks())
# and subtrees of the search (runSubtreeTasks()) alike. One future per task, at most as many
# running as the plan has workers; a stop of any kind (an error, Ctrl-C, a time limit of
# setTimeLimit()) leaves no worker of the plan busy with the call, or waiting for the rest of a
# message.

# Runs every task as a future, at most as many at a time as the plan has workers, and returns
# their values in the order of the tasks. launch(i, results) makes the future of task i, with
# the values collected so far, and start(future, i) hands it to a worker (see startTask());
# accept(i, result, done) hears of each value as it comes back, done being the count so far,
# and may stop the run with an error. On any stop (an error, Ctrl-C, a time limit of
# setTimeLimit()) no further task starts and the futures already handed out are waited for,
# their values dropped (settleFutures()).
runFutureTasks <- function(tasks, launch, accept, start = startTask) {
  slots <- max(1, min(length(tasks), future::nbrOfWorkers()))
  results <- vector("list", length(tasks))
  running <- list()
  on.exit(settleFutures(running))
  nextTask <- 1L
  done <- 0L
  while (done < length(tasks)) {
    while (length(running) < slots && nextTask <= length(tasks)) {
      key <- as.character(nextTask)
      running[[key]] <- launch(nextTask, results)
      nextTask <- nextTask + 1L
      start(running[[key]], tasks[[as.integer(key)]])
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

# Hands a future made with lazy = TRUE to a worker of the plan. A time limit reached while it
# is sent arrives as R's own error, not as the failure of a worker that future makes of it.
startTask <- function(future, task) {
  tryCatch(future::run(future), error = function(e) {
    if (isTimeLimit(e)) stop(timeLimitError(e))
    if (inherits(e, "FutureError")) fail(conditionMessage(e), lostWorkerAdvice)
    stop(e)
  })
  invisible()
}

# The future of one task, with its globals named: the work, the task and the job. Work that
# reads with a function of the user (fun(i) or connect(), possibly NULL) gets it as a third
# argument, with the variables it uses, `globalsOfUser` (userGlobals()), which future finds once
# per run: letting future search the work for globals instead would cost a tenth of a second
# per chunk. Without `globalsOfUser` the work is called with the task and the job alone.
#
# `work` may also be the name of a function of this package, which the worker finds in its own
# copy of the package: a function sent along costs some hundredths of a second per future.
launchTask <- function(work, task, job, globalsOfUser = NULL) {
  userFunction <- task$userFunction
  task$userFunction <- NULL
  globals <- list(work = work, task = task, job = job)
  call <- if (is.character(work)) {
    quote(get(work, envir = asNamespace("veskal"))(task, job))
  } else {
    quote(work(task, job))
  }
  if (!is.null(globalsOfUser)) {
    globals <- c(globals, list(userFunction = userFunction), globalsOfUser)
    call <- quote(work(task, job, userFunction))
  }
  future::future(call, substitute = FALSE, globals = globals, packages = "veskal",
                 lazy = TRUE, seed = TRUE)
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
# reports why). Other errors, such as a time limit reached while waiting, stop the run; a time
# limit reached while a value came in leaves the rest of the value unread, so the future is
# abandoned (abandonFuture()) and its worker started again when the run is settled.
isSettled <- function(future) {
  tryCatch(future::resolved(future), FutureError = function(e) {
    if (isTimeLimit(e)) {
      abandonFuture(future)
      stop(timeLimitError(e))
    }
    TRUE
  })
}

# The value of a finished future, or a failure naming the task when its worker failed (it
# died, or could not run the work at all).
collectTask <- function(future, task) {
  tryCatch(future::value(future),
           FutureError = function(e) {
             if (isTimeLimit(e)) stop(timeLimitError(e))
             taskFailure(task$label, paste0("its worker failed: ", conditionMessage(e),
                                            lostWorkerAdvice))
           },
           error = function(e) {
             if (isTimeLimit(e)) stop(timeLimitError(e))
             taskFailure(task$label, paste("its worker failed:", conditionMessage(e)))
           })
}

# What the work of a task returns instead of throwing an error across the future: the label of
# the task (or of the piece it was reading) and the message. The main process stops the run
# with it.
taskFailure <- function(label, message) {
  structure(list(label = label, message = message), class = "taskFailure")
}

# The failure of a task from the error `e` that stopped its work. A time limit is no failure
# of the task: it stays R's error (the user's own limit, on a sequential plan).
failureOfTask <- function(label, e) {
  if (isTimeLimit(e)) stop(timeLimitError(e))
  taskFailure(label, conditionMessage(e))
}

# What a message of a failed worker adds: a plan whose worker is gone may fail every later
# future until it is set again.
lostWorkerAdvice <- paste0(
  " (if the plan cannot restart its worker, later calls fail the same way until the plan ",
  "is set again, as in future::plan(future::multisession))")

# Whether an error is that of a time limit of setTimeLimit() or setSessionTimeLimit(), alone or
# as the reason of a failure that future reports.
isTimeLimit <- function(e) {
  if (inherits(e, "timeLimitReached")) return(TRUE)
  any(vapply(timeLimitMessages(), grepl, NA, x = conditionMessage(e), fixed = TRUE))
}

timeLimitMessages <- function() {
  gettext(c("reached elapsed time limit", "reached CPU time limit",
            "reached session elapsed time limit", "reached session CPU time limit"),
          domain = "R")
}

# The time limit that `e` reports, as R words it when it stops an evaluation.
timeLimitError <- function(e) {
  if (inherits(e, "timeLimitReached")) return(e)
  messages <- timeLimitMessages()
  found <- messages[vapply(messages, grepl, NA, x = conditionMessage(e), fixed = TRUE)]
  structure(class = c("timeLimitReached", "simpleError", "error", "condition"),
            list(message = found[1L], call = NULL))
}

# Waits for the futures of an unfinished run and drops their values, so that no worker of
# the plan is left busy with this call. A future whose start was cut short (Ctrl-C or a time
# limit while it was being sent) never runs, and its worker may be left in the middle of a
# message: it would read the next message of the plan as the rest of this one, and the next
# call would wait for ever for its answer. Such a future is abandoned, as is one whose value
# could not be read whole, and the workers of the plan start again (restartWorkers()).
# Ctrl-C while waiting leaves the rest running: the plan collects a future before it gives its
# worker another.
settleFutures <- function(running) {
  cutShort <- list()
  for (f in running) {
    if (identical(f$state, "created")) abandonFuture(f)
    if (!inherits(f$result, "futureCutShort")) {
      while (!isSettled(f)) Sys.sleep(0.01)
      tryCatch(future::value(f), FutureError = function(e) abandonFuture(f),
               error = function(e) NULL)
    }
    if (inherits(f$result, "futureCutShort") && !is.null(f$node)) {
      cutShort <- c(cutShort, list(f))
    }
  }
  if (length(cutShort) > 0L) restartWorkers(cutShort)
  invisible()
}

# Marks a future whose talk with its worker was cut short as failed, so that the plan collects
# and forgets it: a future never sent would otherwise hold its worker for ever, and the next
# future of the plan would wait for it. A future with its value is left as it is.
abandonFuture <- function(future) {
  if (!is.environment(future) || inherits(future$result, "FutureResult")) return(invisible())
  cutShort <- future::FutureError("the future was stopped while it talked to its worker",
                                  future = future)
  class(cutShort) <- c("futureCutShort", class(cutShort))
  future$result <- cutShort
  future$state <- "failed"
  invisible()
}

# Starts the workers of the current plan anew, the plan staying the one the user set, after
# the talk of `futures` with their workers was cut short. The plan starts its workers with its
# first future: that one is made here, so that they do not start within the user's next call
# (starting a worker, parallelly clears the time limit of setTimeLimit()). The workers of a
# cluster that the user made are not the plan's to start: the connections of those cut short
# are closed instead, so that the next call fails with the advice to set the plan again
# instead of waiting.
restartWorkers <- function(futures) {
  if (inherits(formals(future::plan("next"))$workers, "cluster")) {
    for (f in futures) try(close(f$workers[[f$node]]$con), silent = TRUE)
    return(invisible())
  }
  # A failure here must not hide the stop that brought the call here.
  tryCatch({
    future::plan(future::plan("list"), substitute = FALSE)
    future::value(future::future(NULL, globals = FALSE, seed = NULL))
  }, error = function(e) {
    warning("the workers of the plan could not start again: ", conditionMessage(e),
            call. = FALSE)
  })
  invisible()
}
