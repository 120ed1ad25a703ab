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

# When a test stops a call: early, while the first futures are sent, and later, while they
# come back and others are sent.
stopMoments <- c(0.4, 1.2)

# After a stop, the next call on the same plan: its result, or its error message. A stop
# (Ctrl-C or a time limit) in the middle of a message to or from a worker can leave that worker
# unusable; the error must then say to set the plan again, and `reset()` does.
callAfterStop <- function(expr, reset) {
  after <- tryCatch(expr, error = function(e) conditionMessage(e))
  if (is.character(after)) {
    expect_match(after, "the plan is set again", fixed = TRUE)
    reset()
    after <- tryCatch(expr, error = function(e) conditionMessage(e))
  }
  after
}

# The stops of a test on a plan of background workers. Ctrl-C always; a time limit only when
# VESKAL_TIME_LIMIT_TESTS is set: a limit reached while a message to a worker is half written
# can leave that worker waiting for the rest for ever, and the next call with it (no time
# limit breaks a wait on a socket), so these runs may hang and stay out of the suite.
workerStops <- function() {
  c("Ctrl-C", if (nzchar(Sys.getenv("VESKAL_TIME_LIMIT_TESTS"))) "time limit")
}
