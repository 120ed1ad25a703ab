# Stopping work shared out to future workers at a given moment, as a user does: Ctrl-C (a
# SIGINT that a background shell sends this process, as the terminal does) or a time limit of
# setTimeLimit(). Each returns "interrupt", the error message, or "finished".

stopByCtrlC <- function(seconds, expr) {
  system(sprintf("sh -c 'sleep %s; kill -INT %d'", seconds, Sys.getpid()), wait = FALSE)
  outcome <- tryCatch({
    expr
    "finished"
  }, interrupt = function(e) "interrupt", error = function(e) conditionMessage(e))
  # A call that ended before the signal must not let it stop the tests.
  if (outcome != "interrupt") tryCatch(Sys.sleep(seconds + 2), interrupt = function(e) NULL)
  outcome
}

stopByTimeLimit <- function(seconds, expr) {
  on.exit(setTimeLimit())
  setTimeLimit(elapsed = seconds, transient = TRUE)
  tryCatch({
    expr
    "finished"
  }, error = function(e) conditionMessage(e))
}

# A stop that lands in the middle of a message to a worker: R writes a message to a socket in
# pieces of 4 KB and checks for Ctrl-C and time limits between them. The first message of more
# than `bytes` (one piece) that `expr` sends to a worker is cut in half here, as such a stop
# cuts it: half of it is written, then the stop is signalled ("Ctrl-C" or "time limit").
stopInMessage <- function(stop, expr, bytes = 4096L) {
  armed <- TRUE
  cut <- function(node, data) {
    message <- serialize(data, NULL, xdr = FALSE)
    if (!armed || length(message) <= bytes) return(invisible())
    armed <<- FALSE
    writeBin(message[seq_len(length(message) %/% 2L)], node$con)
    if (stop == "Ctrl-C") {
      stop(structure(class = c("interrupt", "condition"), list(message = "", call = NULL)))
    }
    stop(gettext("reached elapsed time limit", domain = "R"), call. = FALSE)
  }
  suppressMessages(trace("sendData.SOCK0node", tracer = bquote(.(cut)(node, data)),
                         where = asNamespace("parallel"), print = FALSE))
  on.exit(suppressMessages(untrace("sendData.SOCK0node", where = asNamespace("parallel"))))
  tryCatch({
    expr
    "finished"
  }, interrupt = function(e) "interrupt", error = function(e) conditionMessage(e))
}

# What a stop returns, as stopByCtrlC(), stopByTimeLimit() and stopInMessage() report it.
stopOutcome <- function(stop) {
  if (stop == "Ctrl-C") "interrupt" else gettext("reached elapsed time limit", domain = "R")
}

# When a test stops a call: early, while the first futures are sent, and later, while they
# come back and others are sent.
stopMoments <- c(0.4, 1.2)

# After a stop, the next call on the same plan: its result, or its error message, which fails
# the test. A stop (Ctrl-C or a time limit) in the middle of a message to or from a worker must
# leave the plan usable: the call works as on a plan never stopped. A call still waiting after
# `patience` seconds is stopped by a SIGINT and reported, so that the fault fails the test
# instead of hanging it.
callAfterStop <- function(expr, patience = 60) {
  watchdog <- system(sprintf("(sleep %d && kill -INT %d) > /dev/null 2>&1 & echo $!",
                             patience, Sys.getpid()), intern = TRUE)
  on.exit(tools::pskill(as.integer(watchdog)))
  tryCatch(expr, error = function(e) conditionMessage(e),
           interrupt = function(e) sprintf("still waiting after %d s", patience))
}

# The stops of a test on a plan of background workers: Ctrl-C and a time limit, each at
# every moment of stopMoments and in the middle of a message.
workerStops <- expand.grid(stop = c("Ctrl-C", "time limit"),
                           at = c(as.character(stopMoments), "in a message"),
                           stringsAsFactors = FALSE)

# Stops `expr` as workerStops[i, ] says; returns what stopByCtrlC() and stopByTimeLimit() do.
stopWorkerCall <- function(i, expr) {
  stop <- workerStops$stop[i]
  at <- workerStops$at[i]
  if (at == "in a message") return(stopInMessage(stop, expr))
  if (stop == "Ctrl-C") stopByCtrlC(as.numeric(at), expr) else
    stopByTimeLimit(as.numeric(at), expr)
}

# "time limit after 0.4 s", "Ctrl-C in a message".
workerStopLabel <- function(i) {
  at <- workerStops$at[i]
  paste(workerStops$stop[i], if (at == "in a message") at else paste("after", at, "s"))
}
