# Throwaway database servers for the tests of rowChunks(): a PostgreSQL cluster made by
# initdb in a temporary folder, listening on a free port of the loopback address only, stopped
# and removed when the tests end. NULL, with the reason in attr(, "reason"), where the server
# programs are missing or do not start.

# RPostgres loads lubridate, which asks timedatectl for the time zone where TZ is not set;
# machines without systemd answer with a warning.
if (!nzchar(Sys.getenv("TZ"))) Sys.setenv(TZ = "UTC")

postgresBinary <- function(name) {
  found <- Sys.which(name)
  if (nzchar(found)) return(unname(found))
  candidates <- Sys.glob(file.path("/usr/lib/postgresql", "*", "bin", name))
  if (length(candidates) == 0L) return("")
  candidates[order(as.numeric(basename(dirname(dirname(candidates)))), decreasing = TRUE)][1L]
}

# A port nobody listens on, from parallelly when it is there.
freeLocalPort <- function() {
  if (requireNamespace("parallelly", quietly = TRUE)) return(parallelly::freePort())
  sample(20000:40000, 1L)
}

noServer <- function(reason) structure(list(), reason = reason)

# Runs `command` (a shell command) once this R process has ended, however it ends: a killed
# test run would otherwise leave its servers running.
onProcessEnd <- function(command) {
  watch <- sprintf("while kill -0 %d 2>/dev/null; do sleep 1; done; %s", Sys.getpid(), command)
  system2("sh", c("-c", shQuote(watch)), stdout = FALSE, stderr = FALSE, wait = FALSE)
}

# initdb refuses to run as root: the cluster then belongs to the user "postgres" (made by
# Debian's postgresql package), whose programs run through runuser.
startPostgres <- function() {
  initdb <- postgresBinary("initdb")
  pgCtl <- postgresBinary("pg_ctl")
  if (!nzchar(initdb) || !nzchar(pgCtl)) {
    return(noServer("PostgreSQL's initdb and pg_ctl are not installed (Debian: postgresql)"))
  }
  asRoot <- identical(unname(Sys.info()[["effective_user"]]), "root")
  runner <- function(program, args) {
    if (!asRoot) return(system2(program, args, stdout = FALSE, stderr = FALSE))
    system2("runuser", c("-u", "postgres", "--", program, args), stdout = FALSE,
            stderr = FALSE)
  }
  # Beside the session's temporary folder, which the user "postgres" may not enter.
  dir <- tempfile("veskal-postgres", tmpdir = if (asRoot) dirname(tempdir()) else tempdir())
  dir.create(dir, mode = "0700")
  if (asRoot && system2("chown", c("postgres", shQuote(dir)), stdout = FALSE,
                        stderr = FALSE) != 0L) {
    unlink(dir, recursive = TRUE)
    return(noServer("running as root without a \"postgres\" user to own a cluster"))
  }
  data <- file.path(dir, "data")
  if (runner(initdb, c("-D", shQuote(data), "-A", "trust", "-U", "postgres",
                       "--no-sync", "-E", "UTF8", "--locale=C")) != 0L) {
    unlink(dir, recursive = TRUE)
    return(noServer("initdb could not make a cluster"))
  }
  port <- freeLocalPort()
  options <- paste("-p", port, "-k", shQuote(dir), "-c listen_addresses=127.0.0.1",
                   "-c fsync=off")
  if (runner(pgCtl, c("-D", shQuote(data), "-o", shQuote(options), "-l",
                      shQuote(file.path(dir, "log")), "-w", "-t", "30", "start")) != 0L) {
    unlink(dir, recursive = TRUE)
    return(noServer("pg_ctl could not start the server"))
  }
  stopCommand <- paste(c(if (asRoot) c("runuser", "-u", "postgres", "--"), shQuote(pgCtl),
                         "-D", shQuote(data), "-m", "immediate", "-w", "stop"), collapse = " ")
  onProcessEnd(paste(stopCommand, ">/dev/null 2>&1; rm -rf", shQuote(dir)))
  list(port = port, dir = dir,
       stop = function() {
         runner(pgCtl, c("-D", shQuote(data), "-m", "immediate", "-w", "stop"))
         unlink(dir, recursive = TRUE)
       })
}

# The throwaway PostgreSQL server of this test run, started on first use and stopped when
# the tests end (NULL with a reason when there is none).
postgresServer <- local({
  server <- NULL
  function() {
    if (is.null(server)) {
      server <<- startPostgres()
      if (!is.null(server$stop)) withr::defer(server$stop(), envir = testthat::teardown_env())
    }
    server
  }
})

skipWithoutServer <- function(server) {
  if (is.null(server$port)) testthat::skip(attr(server, "reason"))
}

# A MariaDB server on an empty data folder without grant tables (any user, no password),
# on a free port of the loopback address; NULL with a reason where mariadbd is missing or
# does not answer within 30 seconds.
startMariadb <- function() {
  mariadbd <- Sys.which("mariadbd")
  if (!nzchar(mariadbd) && file.exists("/usr/sbin/mariadbd")) mariadbd <- "/usr/sbin/mariadbd"
  if (!nzchar(mariadbd)) {
    return(noServer("MariaDB's mariadbd is not installed (Debian: mariadb-server-core)"))
  }
  if (!requireNamespace("RMariaDB", quietly = TRUE)) return(noServer("RMariaDB is not installed"))
  dir <- tempfile("veskal-mariadb")
  dir.create(file.path(dir, "data"), recursive = TRUE)
  port <- freeLocalPort()
  pidFile <- file.path(dir, "pid")
  args <- c("--no-defaults", paste0("--datadir=", file.path(dir, "data")),
            paste0("--socket=", file.path(dir, "socket")), paste0("--port=", port),
            "--bind-address=127.0.0.1", paste0("--pid-file=", pidFile),
            "--skip-grant-tables", paste0("--log-error=", file.path(dir, "log")),
            "--innodb-buffer-pool-size=16M",
            if (identical(unname(Sys.info()[["effective_user"]]), "root")) "--user=root")
  system2(mariadbd, shQuote(args), stdout = FALSE, stderr = FALSE, wait = FALSE)
  onProcessEnd(sprintf("[ -f %s ] && kill $(cat %s); sleep 3; rm -rf %s", shQuote(pidFile),
                       shQuote(pidFile), shQuote(dir)))
  stop <- function() {
    if (file.exists(pidFile)) {
      pid <- as.integer(readLines(pidFile, warn = FALSE)[1L])
      tools::pskill(pid)
      for (i in 1:100) if (file.exists(pidFile)) Sys.sleep(0.1)
    }
    unlink(dir, recursive = TRUE)
  }
  for (i in 1:60) {
    con <- tryCatch(DBI::dbConnect(RMariaDB::MariaDB(), host = "127.0.0.1", port = port,
                                   user = "root"), error = function(e) NULL)
    if (!is.null(con)) {
      DBI::dbExecute(con, "CREATE DATABASE trial")
      DBI::dbDisconnect(con)
      return(list(port = port, dir = dir, stop = stop))
    }
    Sys.sleep(0.5)
  }
  stop()
  noServer("mariadbd did not answer within 30 seconds")
}

mariadbServer <- local({
  server <- NULL
  function() {
    if (is.null(server)) {
      server <<- startMariadb()
      if (!is.null(server$stop)) withr::defer(server$stop(), envir = testthat::teardown_env())
    }
    server
  }
})
