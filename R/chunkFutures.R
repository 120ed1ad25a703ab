# The work on chunks handed to the workers of the current future plan (runFutureTasks()), so
# that the main process can report each chunk as it comes back and stop handing out chunks at
# the first failure or an interrupt.

# work(task, job, userFunction) for every task, in the order of the tasks. A task whose work
# returns a "taskFailure", or whose worker fails, stops the whole run with an error naming its
# chunk; the futures still running are waited for and their results dropped, so that no worker
# of the plan is left busy with this call.
runChunkTasks <- function(tasks, work, job, progress = FALSE, what = "reading chunks") {
  globalsOfUser <- userGlobals(tasks)
  rows <- 0
  summaries <- runFutureTasks(
    tasks,
    launch = function(i, summaries) launchTask(work, tasks[[i]], job, globalsOfUser),
    accept = function(i, summary, done) {
      if (inherits(summary, "taskFailure")) {
        fail("could not read the rows of ", summary$label, ": ", summary$message)
      }
      rows <<- rows + if (is.null(summary$rowsRead)) 0 else summary$rowsRead
      if (progress) showChunkProgress(what, tasks[[i]]$label, done, length(tasks), rows)
    })
  if (progress) cat("\n")
  summaries
}

showChunkProgress <- function(what, label, done, total, rows) {
  line <- paste0(what, ": ", done, " of ", total, " (", label, "), ",
                 format(rows, big.mark = ",", scientific = FALSE), " rows so far")
  cat("\r", formatC(line, width = -max(60L, getOption("width") - 1L)), sep = "")
  utils::flush.console()
}
