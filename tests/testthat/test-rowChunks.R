# bestSubsets(formula, data = rowChunks(...)): every source of chunks against the search on
# the same rows in memory, under a sequential and a multisession plan; the merge of triangles;
# the faults of chunks.

skip_if_not_installed("future")

# 160 rows in four chunks of 40: a character column whose level "c" appears only from the
# third chunk on, a level "d" whose only row misses a value (lm() drops the level with it),
# missing values, weights (one zero); with `aliased`, a column x5 = x1 - x3.
chunkData <- function(aliased = FALSE) {
  set.seed(7)
  n <- 160L
  d <- data.frame(x1 = rnorm(n), x2 = rnorm(n), x3 = rnorm(n), x4 = rnorm(n),
                  g = sample(c("b", "a"), n, TRUE), w = runif(n, 0.5, 2),
                  stringsAsFactors = FALSE)
  d$g[sample(81:160, 25)] <- "c"
  d$g[17] <- "d"
  d$x2[c(17, 50, 121)] <- NA
  d$w[60] <- 0
  if (aliased) d$x5 <- d$x1 - d$x3
  d$y <- d$x1 + 0.5 * d$x2 - 0.3 * d$x4 + (d$g == "c") + rnorm(n)
  d[c("y", setdiff(names(d), "y"))]
}

chunkParts <- function(d, parts = 4L) {
  unname(split(d, rep(seq_len(parts), each = nrow(d) / parts)))
}

# Every kind of source over the same rows; the files and the database made in `dir`.
chunkSources <- function(d, dir) {
  parts <- chunkParts(d)
  csv <- file.path(dir, sprintf("part%d.csv", seq_along(parts)))
  rds <- file.path(dir, sprintf("part%d.rds", seq_along(parts)))
  for (i in seq_along(parts)) {
    utils::write.csv(parts[[i]], csv[i], row.names = FALSE)
    saveRDS(parts[[i]], rds[i])
  }
  sources <- list(
    frames = rowChunks(parts),
    "function" = rowChunks(function(i) parts[[i]], n = length(parts)),
    rds = rowChunks(rds)
  )
  if (requireNamespace("data.table", quietly = TRUE)) {
    sources$csv <- rowChunks(csv)
    # Pieces of 30 rows across files of 40, and a piece that ends a file exactly.
    sources$csvPieces <- rowChunks(csv, chunkRows = 30)
    sources$csvPiecesExact <- rowChunks(csv, chunkRows = 20)
  }
  if (requireNamespace("RSQLite", quietly = TRUE)) {
    db <- file.path(dir, "rows.sqlite")
    con <- DBI::dbConnect(RSQLite::SQLite(), db)
    DBI::dbWriteTable(con, "the rows", d)
    DBI::dbDisconnect(con)
    connect <- function() DBI::dbConnect(RSQLite::SQLite(), db)
    sources$table <- rowChunks(connect = connect, table = "the rows", chunkRows = 35)
    sources$queries <- rowChunks(connect = connect, chunkRows = 25, query = c(
      "SELECT * FROM \"the rows\" WHERE x1 < 0",
      "SELECT * FROM \"the rows\" WHERE NOT (x1 < 0)"))
    # Each query cut into ranges of a column of its rows.
    sources$queriesByKey <- rowChunks(connect = connect, chunkRows = 25, key = "k", query = c(
      "SELECT rowid AS k, * FROM \"the rows\" WHERE x1 < 0",
      "SELECT rowid AS k, * FROM \"the rows\" WHERE NOT (x1 < 0);"))
  }
  sources
}

# A query returns its rows in another order than the data frame; the search does not mind.
checkEverySource <- function(caseNumbers = 1:3) {
  d <- chunkData()
  dir <- newDirectory()
  sources <- chunkSources(d, dir)
  f <- y ~ x1 + x2 + x3 + x4 + g
  cases <- list(
    list(args = list(nbest = 2), label = "every size, weights"),
    list(args = list(criterion = "BIC", nbest = 3), label = "BIC, weights"),
    list(args = list(subset = quote(x3 > -1), include = "x4"), label = "subset, include")
  )
  for (case in cases[caseNumbers]) {
    want <- do.call(bestSubsets, c(list(f, d, weights = quote(w)), case$args,
                                   progress = FALSE))
    for (kind in names(sources)) {
      got <- do.call(bestSubsets, c(list(f, sources[[kind]], weights = quote(w)), case$args,
                                    progress = FALSE))
      expectSameSearch(got, want)
    }
  }
}

# A new directory under the session's temporary directory, removed with it.
newDirectory <- function() {
  dir <- tempfile("chunks")
  dir.create(dir)
  dir
}

test_that("every source of chunks finds what the search in memory finds, sequentially", {
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  checkEverySource()
})

test_that("every source of chunks finds what the search in memory finds, on two workers", {
  skip_on_cran()
  skip_if_not_installed("parallelly")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  checkEverySource(caseNumbers = 1L)
})

test_that("the levels of factors take the order lm() gives them on the whole data", {
  set.seed(3)
  frame <- function(n, levels, values) {
    data.frame(x = rnorm(n), f = factor(sample(values, n, TRUE), levels = levels),
               y = rnorm(n))
  }
  # Factors of different level sets: rbind() puts the first chunk's levels first, and "q",
  # unused everywhere, goes.
  parts <- list(frame(30, c("z", "a", "q"), c("z", "a")), frame(30, c("a", "m"), c("a", "m")),
                frame(30, c("k", "z"), c("k", "z")))
  whole <- do.call(rbind, parts)
  want <- bestSubsets(y ~ x + f, whole, progress = FALSE)
  got <- bestSubsets(y ~ x + f, rowChunks(parts), progress = FALSE)
  expect_identical(got$xlevels, list(f = c("z", "a", "m", "k")))
  expectSameSearch(got, want)
  expect_equal(predict(got, whole[1:5, ], size = 3), predict(want, whole[1:5, ], size = 3),
               tolerance = 1e-10)

  # Levels given: used as they are (the unused one is a zero column, aliased).
  expect_warning(given <- bestSubsets(
    y ~ x + f, rowChunks(parts, xlev = list(f = c("a", "k", "m", "z", "none"))),
    progress = FALSE), "\"fnone\"")
  expect_identical(given$xlevels, list(f = c("a", "k", "m", "z", "none")))
  expect_identical(given$columns$aliased, "fnone")
  releveled <- whole
  releveled$f <- factor(as.character(whole$f), levels = c("a", "k", "m", "z"))
  relevelFit <- bestSubsets(y ~ x + f, releveled, progress = FALSE)
  expect_equal(given$models$rss, relevelFit$models$rss, tolerance = 1e-9)
  expect_error(bestSubsets(y ~ x + f, rowChunks(parts, xlev = list(f = c("a", "z"))),
                           progress = FALSE),
               "data frame 2.*new level.*m")

  # A factor made by the formula from chunks of different values: its order is unknowable.
  numbers <- list(data.frame(x = rnorm(20), k = rep(c(2, 10), 10), y = rnorm(20)),
                  data.frame(x = rnorm(20), k = rep(c(2, 3), 10), y = rnorm(20)))
  expect_error(bestSubsets(y ~ x + factor(k), rowChunks(numbers), progress = FALSE),
               "data frame 2.*\"factor\\(k\\)\".*xlev")
  same <- list(numbers[[1L]], numbers[[1L]][20:1, ])
  expectSameSearch(bestSubsets(y ~ x + factor(k), rowChunks(same), progress = FALSE),
                   bestSubsets(y ~ x + factor(k), do.call(rbind, same), progress = FALSE))
})

test_that("aliased columns are found on the merged triangle", {
  d <- chunkData(aliased = TRUE)
  f <- y ~ x1 + x2 + x3 + x4 + x5
  expect_warning(want <- bestSubsets(f, d, nbest = 3, progress = FALSE), "\"x5\"")
  expect_warning(got <- bestSubsets(f, rowChunks(chunkParts(d)), nbest = 3, progress = FALSE),
                 "\"x5\"")
  expect_identical(got$columns, want$columns)
  expect_equal(got$models$rss, want$models$rss, tolerance = 1e-9)
  # Models of the same span tie, in either order: each model's RSS is its own.
  complete <- stats::na.omit(d)
  for (row in seq_len(nrow(got$models))) {
    columns <- setdiff(colnames(got$inclusion)[got$inclusion[row, ]], "(Intercept)")
    own <- deviance(lm(reformulate(c("1", columns), "y"), complete))
    expect_equal(got$models$rss[row], own, tolerance = 1e-9)
  }
})

test_that("triangles merge into the triangle of the stacked rows", {
  set.seed(11)
  Z <- cbind(1, matrix(rnorm(60 * 4), 60), rnorm(60))
  Z[1:25, 3] <- 0                      # a column that is zero in the first rows only
  cases <- list(
    list(split = c(30, 30)),
    list(split = c(3, 57)),            # fewer rows than columns
    list(split = c(10, 10, 10, 10, 10, 10)),
    list(split = c(25, 1, 34))
  )
  for (case in cases) {
    ends <- cumsum(case$split)
    pieces <- lapply(seq_along(ends), function(k) {
      triangleOf(Z[(ends[k] - case$split[k] + 1):ends[k], , drop = FALSE])
    })
    for (piece in pieces) expect_equal(dim(piece), c(6L, 6L))
    merged <- reduceTree(pieces, mergeTriangles)
    expect_equal(crossprod(merged), crossprod(Z), tolerance = 1e-12,
                 label = paste("split", paste(case$split, collapse = "+")))
    expect_equal(merged[lower.tri(merged)], rep(0, 15))
  }
  expect_equal(crossprod(mergeTriangles(triangleOf(Z[1:20, ]), triangleOf(Z[21:60, ]))),
               crossprod(Z), tolerance = 1e-12)
  expect_equal(triangleOf(Z[0, ]), matrix(0, 6, 6))
  expect_error(mergeTriangles(diag(3), diag(4)), "internal error")
})

test_that("chunks longer than a block of rows are factored block by block", {
  # A chunk is made into its design and factored some tens of thousands of rows at a time
  # (the first block 1,024 rows): rows missing values, zero weights and a level first seen
  # past the first block, all near the boundaries of the blocks, must give the search in
  # memory.
  set.seed(5)
  n <- 45000L
  d <- as.data.frame(matrix(rnorm(n * 8), n, 8, dimnames = list(NULL, paste0("x", 1:8))))
  d$g <- sample(c("a", "b"), n, TRUE)
  d$g[sample(1025:n, 500)] <- "c"
  d$w <- runif(n, 0.5, 2)
  d$w[c(1024, 1025, 22869, 22870, 44999)] <- 0
  d$x3[c(1, 1023, 1026, 30000, n)] <- NA
  d$y <- d$x1 - 0.5 * d$x4 + 0.2 * (d$g == "c") + rnorm(n)
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  f <- y ~ x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8 + g
  want <- bestSubsets(f, d, weights = w, nbest = 2, progress = FALSE)
  sources <- list(whole = rowChunks(list(d)),
                  halves = rowChunks(list(d[1:30000, ], d[30001:n, ])))
  if (requireNamespace("data.table", quietly = TRUE)) {
    csv <- file.path(newDirectory(), "rows.csv")
    data.table::fwrite(d, csv)
    sources$csvPieces <- rowChunks(csv, chunkRows = 25000)
  }
  for (kind in names(sources)) {
    got <- bestSubsets(f, sources[[kind]], weights = w, nbest = 2, progress = FALSE)
    expectSameSearch(got, want)
    expect_equal(got$chunks$rowsMissing, 5, label = kind)
  }

  # Values whose norm no double holds (squares alone the search scales away), past the first
  # block, are named like the search in memory names them.
  d$x5[40000:40001] <- 1.5e308
  expect_error(bestSubsets(f, d, weights = w, progress = FALSE), "\"x5\" is too large")
  expect_error(bestSubsets(f, rowChunks(list(d)), weights = w, progress = FALSE),
               "data frame 1: the design column \"x5\" is too large")
})

test_that("a search on chunks keeps no rows: refit() and fitted values refuse, coef() works", {
  d <- chunkData()
  f <- y ~ x1 + x2 + x3 + g
  got <- bestSubsets(f, rowChunks(chunkParts(d)), weights = w, progress = FALSE)
  want <- bestSubsets(f, d, weights = w, progress = FALSE)
  expect_error(refit(got, size = 3), "refit\\(\\) needs the rows")
  expect_error(predict(got, size = 3), "`newdata` is needed")
  expect_error(fitted(got, size = 3), "keeps no rows")
  expect_error(residuals(got, size = 3), "keeps no rows")
  expect_equal(deviance(got, size = 3), deviance(want, size = 3), tolerance = 1e-10)
  expect_equal(logLik(got, size = 3), logLik(want, size = 3), tolerance = 1e-10)
  expect_equal(nobs(got), nobs(want))
  for (size in 2:5) {
    expect_equal(coef(got, size = size), coef(want, size = size), tolerance = 1e-10)
    expect_equal(predict(got, d[1:6, ], size = size), predict(want, d[1:6, ], size = size),
                 tolerance = 1e-10)
  }
  expect_equal(summary(got)$table, summary(want)$table, tolerance = 1e-9)
  expect_equal(got$chunks$rowsRead, nrow(d))
  expect_equal(got$chunks$rowsMissing, 3)
})

test_that("progress names the chunks and counts their rows", {
  d <- chunkData()
  out <- capture.output(bestSubsets(y ~ x1 + x2 + g, rowChunks(chunkParts(d)),
                                    progress = TRUE))
  text <- paste(out, collapse = "\n")
  expect_match(text, "collecting the levels of factors: 4 of 4 \\(data frame 4\\), 160 rows")
  expect_match(text, "reducing chunks: 2 of 4 \\(data frame 2\\), 80 rows so far")
})

test_that("faulty chunks stop the search with an error naming the chunk", {
  d <- chunkData()
  parts <- chunkParts(d)
  dir <- newDirectory()
  missingFile <- file.path(dir, "absent.rds")
  renamed <- parts
  names(renamed[[3]])[2] <- "z1"
  retyped <- parts
  retyped[[2]]$x3 <- as.character(retyped[[2]]$x3)
  holes <- parts
  holes[[4]]$x1 <- NA_real_
  empty <- parts
  empty[[2]] <- empty[[2]][0, ]
  f <- y ~ x1 + x2 + x3
  cases <- list(
    list(chunks = rowChunks(c(file.path(dir, "p1.rds"), missingFile)),
         error = "rows of file \".*absent.rds\": cannot open"),
    list(chunks = rowChunks(renamed),
         error = "rows of data frame 3: .*lacks \"x1\".*has \"z1\""),
    list(chunks = rowChunks(retyped),
         error = "^data frame 2.*\"x3\" \\(character here, numeric in data frame 1\\)"),
    list(chunks = rowChunks(holes), error = "rows of data frame 4.*no rows left.*40 rows"),
    list(chunks = rowChunks(empty), error = "rows of data frame 2: it has no rows"),
    list(chunks = rowChunks(function(i) if (i == 3) stop("no such day") else parts[[i]], n = 4),
         error = "rows of fun\\(3\\).*no such day"),
    list(chunks = rowChunks(function(i) as.matrix(parts[[i]]), n = 2),
         error = "rows of fun\\(1\\).*not a data frame")
  )
  saveRDS(parts[[1]], file.path(dir, "p1.rds"))
  for (case in cases) {
    # Warnings of the failing read (readRDS() warns of a missing file) come with the error.
    suppressWarnings(expect_error(bestSubsets(f, case$chunks, progress = FALSE), case$error))
  }
  # Factors whose levels make other columns in one chunk than in the others (a column read
  # as missing values in the first rows, with levels below).
  expect_error(bestSubsets(y ~ x1 + f, rowChunks(list(
    data.frame(x1 = 1:6, f = rep(c("a", "b"), 3), y = rnorm(6)),
    data.frame(x1 = 1:6, f = c(1, 2, 1, 2, 1, 2), y = rnorm(6)))), progress = FALSE),
    "data frame 2.*\"f\" \\(numeric here, character in data frame 1\\)")
})

test_that("a text file is taken n lines at a time, byte for byte, across blocks of any size", {
  dir <- newDirectory()
  # Lines of every length (an empty one, CRLF ends), the last without its line end; plain and
  # compressed as fread() reads them.
  text <- paste0(paste0(strrep("x", c(0, 1, 5, 13, 2, 40, 3)),
                        c("\n", "\r\n")[c(1, 2, 1, 1, 2, 1, 1)], collapse = ""), "end")
  writers <- list(txt = file, gz = gzfile, bz2 = bzfile, xz = xzfile)
  paths <- file.path(dir, paste0("lines.", names(writers)))
  for (i in seq_along(writers)) {
    con <- writers[[i]](paths[i], "wb")
    writeBin(charToRaw(text), con)
    close(con)
  }
  for (path in paths) for (block in c(1, 2, 7, 64, 2^20)) {
    for (n in c(1L, 2L, 3L, 8L)) {
      lines <- veskal:::lineReader(path, blockBytes = block)
      taken <- character(0)
      repeat {
        piece <- lines$take(n)
        if (!nzchar(piece)) break
        expect_lte(lengths(gregexpr("\n", piece)), n)
        taken <- c(taken, piece)
      }
      lines$close()
      expect_identical(paste(taken, collapse = ""), text, label = paste(basename(path), block, n))
      expect_length(taken, ceiling(8 / n))
    }
  }
})

test_that("a text file read in pieces finds what the search in memory finds, however it ends", {
  skip_if_not_installed("data.table")
  set.seed(3)
  d <- data.frame(y = rnorm(95), a = rnorm(95), b = rnorm(95),
                  g = sample(c("p,q", "r"), 95, TRUE))
  want <- bestSubsets(y ~ a + b + g, d, progress = FALSE)
  dir <- newDirectory()
  base <- file.path(dir, "base.csv")
  data.table::fwrite(d, base)
  lines <- readLines(base)
  ends <- list(lf = c("\n", "\n"), crlf = c("\r\n", "\r\n"), unended = c("\n", ""),
               blank = c("\n", "\n\n\n"))
  for (end in names(ends)) {
    path <- file.path(dir, paste0(end, ".csv"))
    writeBin(charToRaw(paste0(paste(lines, collapse = ends[[end]][1]), ends[[end]][2])), path)
    for (size in c(10L, 19L, 94L, 95L)) {
      got <- bestSubsets(y ~ a + b + g, rowChunks(path, chunkRows = size), progress = FALSE)
      expectSameSearch(got, want)
    }
  }
})

# SQLite tables of the rows of chunkData() whose rowids are not 1 .. n: rows deleted (gaps),
# an INTEGER PRIMARY KEY given in another order than the rows, a WITHOUT ROWID table (read
# by ranges of its primary key), and tables that have no key to range over (a view, a column
# named _rowid_), which are read whole. Each case: its table and the key its ranges take.
rowidTables <- function(con, d) {
  withKey <- cbind(key = rev(seq_len(nrow(d))) * 7L, d)
  DBI::dbWriteTable(con, "padded", rbind(d, d[1:30, ]))
  DBI::dbExecute(con, "DELETE FROM padded WHERE rowid % 6 = 0")
  DBI::dbWriteTable(con, "kept", DBI::dbGetQuery(con, "SELECT * FROM padded"))
  DBI::dbWriteTable(con, "plain", d)
  DBI::dbWriteTable(con, "named", cbind(`_ROWID_` = seq_len(nrow(d)), d))
  DBI::dbExecute(con, paste0("CREATE TABLE keyed (key INTEGER PRIMARY KEY, ",
                             paste(sprintf("\"%s\"", names(d)), collapse = ", "), ")"))
  DBI::dbAppendTable(con, "keyed", withKey)
  DBI::dbExecute(con, paste0("CREATE TABLE bare (key INTEGER PRIMARY KEY, ",
                             paste(sprintf("\"%s\"", names(d)), collapse = ", "),
                             ") WITHOUT ROWID"))
  DBI::dbAppendTable(con, "bare", withKey)
  DBI::dbExecute(con, "CREATE VIEW seen AS SELECT * FROM plain")
  list(padded = "_rowid_", keyed = "_rowid_", bare = "key", seen = NULL, named = NULL)
}

test_that("a SQLite table is read by key ranges of chunkRows rows, gaps and key order alike", {
  skip_if_not_installed("RSQLite")
  d <- chunkData()
  db <- file.path(newDirectory(), "rowids.sqlite")
  con <- DBI::dbConnect(RSQLite::SQLite(), db)
  on.exit(DBI::dbDisconnect(con))
  ranged <- rowidTables(con, d)
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  connect <- function() DBI::dbConnect(RSQLite::SQLite(), db)
  f <- y ~ x1 + x2 + x3 + x4 + g
  padded <- DBI::dbGetQuery(con, "SELECT * FROM kept")
  for (table in names(ranged)) {
    rows <- if (table == "padded") padded else d
    got <- bestSubsets(f, rowChunks(connect = connect, table = table, chunkRows = 35),
                       weights = w, nbest = 2, progress = FALSE)
    expectSameSearch(got, bestSubsets(f, rows, weights = w, nbest = 2, progress = FALSE))
    # Ranges of the key's span, as many as pieces of 35 rows; a table without a key is one.
    columns <- names(DBI::dbGetQuery(con, paste("SELECT * FROM", table, "LIMIT 1")))
    plan <- veskal:::tablePlan(con, table, NULL, columns)
    expect_identical(plan$key, ranged[[table]], label = table)
    expect_equal(plan$rows, nrow(rows))
    expect_equal(got$chunks$tasks, if (is.null(plan$key)) 1 else ceiling(nrow(rows) / 35),
                 label = table)
  }
})

test_that("a database is only read, its connections closed on success and failure", {
  skip_if_not_installed("RSQLite")
  d <- chunkData()
  dir <- newDirectory()
  db <- file.path(dir, "rows.sqlite")
  con <- DBI::dbConnect(RSQLite::SQLite(), db)
  DBI::dbWriteTable(con, "rows", d)
  DBI::dbDisconnect(con)
  before <- unname(tools::md5sum(db))
  opened <- new.env()
  opened$connections <- list()
  connect <- function() {
    con <- DBI::dbConnect(RSQLite::SQLite(), db)
    opened$connections[[length(opened$connections) + 1L]] <- con
    con
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  f <- y ~ x1 + x2 + x3
  got <- bestSubsets(f, rowChunks(connect = connect, table = "rows", chunkRows = 50),
                     progress = FALSE)
  expectSameSearch(got, bestSubsets(f, d, progress = FALSE))
  expect_equal(got$chunks$tasks, 4L)
  cases <- list(
    list(chunks = rowChunks(connect = connect, query = "SELECT * FROM nowhere"),
         error = "query 1: .*no such table: nowhere"),
    list(chunks = rowChunks(connect = connect, table = "nowhere"),
         error = "table \"nowhere\": .*no such table"),
    list(chunks = rowChunks(connect = connect, table = "rows\"; DROP TABLE rows; --"),
         error = "table \"rows\"; DROP TABLE rows; --\": .*no such table"),
    list(chunks = rowChunks(connect = connect, query = c("SELECT * FROM rows",
                                                          "SELECT x1, y FROM rows")),
         error = "query 2 rows 1-160: its columns are not those of the first chunk")
  )
  for (case in cases) {
    expect_error(bestSubsets(f, case$chunks, progress = FALSE),
                 paste0("could not read the rows of ", case$error))
  }
  expect_gt(length(opened$connections), 6L)
  for (con in opened$connections) expect_false(DBI::dbIsValid(con))
  expect_identical(unname(tools::md5sum(db)), before)
})

test_that("a worker that dies names its chunk", {
  skip_on_cran()
  skip_if_not_installed("parallelly")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  parts <- chunkParts(chunkData())
  dies <- function(i) {
    if (i == 3) tools::pskill(Sys.getpid(), tools::SIGKILL)
    parts[[i]]
  }
  expect_error(bestSubsets(y ~ x1 + x2, rowChunks(dies, n = 4), progress = FALSE),
               "could not read the rows of fun\\(3\\): its worker failed")
})

# Ctrl-C a second into a search over slow chunks, sent from a second process as the terminal
# sends it. The search must stop at once (after the chunks in flight on workers), start no
# chunk after it and leave no connection open.
interruptChunks <- function(chunks) {
  system(sprintf("sh -c 'sleep 1; kill -INT %d'", Sys.getpid()), wait = FALSE)
  started <- Sys.time()
  caught <- tryCatch({
    bestSubsets(y ~ x + z, chunks, progress = FALSE)
    "finished"
  }, interrupt = function(e) "interrupt")
  list(caught = caught, seconds = as.numeric(difftime(Sys.time(), started, units = "secs")))
}

# Twenty chunks of 0.3 s each, every start and end written to `log`.
slowChunks <- function(log) {
  parts <- lapply(1:20, function(i) data.frame(x = rnorm(50), z = rnorm(50), y = rnorm(50)))
  rowChunks(function(i) {
    cat("start", i, "\n", file = log, append = TRUE)
    Sys.sleep(0.3)
    cat("end", i, "\n", file = log, append = TRUE)
    parts[[i]]
  }, n = 20)
}

# Ctrl-C over slowChunks() on the current plan stops the search within seconds, before all
# chunks started, and no chunk starts after it. Returns the lines of the log as the search
# left it.
expectSlowChunksInterrupted <- function() {
  log <- tempfile()
  got <- interruptChunks(slowChunks(log))
  expect_identical(got$caught, "interrupt")
  expect_lt(got$seconds, 5)
  seen <- readLines(log)
  expect_lt(length(grep("^start", seen)), 20L)
  Sys.sleep(0.7)
  expect_identical(readLines(log), seen)
  seen
}

test_that("Ctrl-C over chunks starts no new chunk and closes every connection", {
  skip_on_cran()
  skip_on_os("windows")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  expectSlowChunksInterrupted()

  skip_if_not_installed("RSQLite")
  # Every query computes 1.5 million rows, and keeps a few of them.
  db <- tempfile(fileext = ".sqlite")
  opened <- new.env()
  connect <- function() {
    con <- DBI::dbConnect(RSQLite::SQLite(), db)
    assign(paste0("connection", length(opened) + 1L), con, envir = opened)
    con
  }
  slowQuery <- paste(
    "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1500000)",
    "SELECT (i % 7) * 1.0 AS x, (i % 11) * 1.0 AS z, (i % 13) * 1.5 AS y FROM c",
    "WHERE i % 50000 = 0 OR i < 40")
  got <- interruptChunks(rowChunks(connect = connect, query = rep(slowQuery, 30)))
  expect_identical(got$caught, "interrupt")
  expect_lt(got$seconds, 10)
  expect_gt(length(opened), 0L)
  expect_false(any(vapply(as.list(opened), DBI::dbIsValid, NA)))
})

test_that("a time limit over chunks on a sequential plan is R's own error", {
  skip_on_cran()
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  # The limit lands while the user's function reads a chunk, inside the work of a task.
  expect_identical(stopByTimeLimit(0.5, bestSubsets(y ~ x + z, slowChunks(tempfile()),
                                                    progress = FALSE)),
                   gettext("reached elapsed time limit", domain = "R"))
})

test_that("Ctrl-C over chunks on two workers waits for the chunks in flight only", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("parallelly")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  seen <- expectSlowChunksInterrupted()
  # The chunks in flight were waited for: each chunk started has ended.
  expect_setequal(sub("^start", "", grep("^start", seen, value = TRUE)),
                  sub("^end", "", grep("^end", seen, value = TRUE)))
})

test_that("rowChunks() and the formula method refuse what chunks cannot do", {
  parts <- chunkParts(chunkData())
  cases <- list(
    list(call = quote(rowChunks(42)), error = "`source` must be"),
    list(call = quote(rowChunks(character(0))), error = "`source` must name"),
    list(call = quote(rowChunks(list(parts[[1]], 1:3))), error = "element 2 is not"),
    list(call = quote(rowChunks(function(i) NULL)), error = "`n` must be"),
    list(call = quote(rowChunks(parts, n = 2)), error = "`n` is used only"),
    list(call = quote(rowChunks(parts, chunkRows = 0)), error = "`chunkRows` must be"),
    list(call = quote(rowChunks(parts, xlev = list("a"))), error = "`xlev` must be"),
    list(call = quote(rowChunks(table = "t")), error = "need `connect`"),
    list(call = quote(rowChunks(connect = function() NULL)), error = "give one of"),
    list(call = quote(rowChunks(connect = function() NULL, table = c("a", "b"))),
         error = "`table` must be one"),
    list(call = quote(bestSubsets(y ~ poly(x1, 2) + x2, rowChunks(parts), progress = FALSE)),
         error = "poly\\(x1, 2\\).*every chunk would code them differently"),
    list(call = quote(bestSubsets(y ~ x1 + x2, rowChunks(parts), na.action = na.exclude,
                                  progress = FALSE)),
         error = "`na.action` must be na.omit"),
    list(call = quote(bestSubsets(y ~ x1, rowChunks(function(i) parts[[1]][1:2, ], n = 1),
                                  progress = FALSE)),
         error = "too few observations"),
    list(call = quote(bestSubsets(z ~ x1, rowChunks(lapply(parts, transform, z = 1)),
                                  progress = FALSE)),
         error = "the response `z` is constant")
  )
  for (case in cases) expect_error(eval(case$call), case$error)
  # Variables of the caller travel to the workers with the formula.
  cut <- 0.5
  scale <- 2
  expectSameSearch(
    bestSubsets(y ~ x1 + x2 + x3, rowChunks(parts), subset = x4 < cut,
                weights = scale * w, progress = FALSE),
    bestSubsets(y ~ x1 + x2 + x3, do.call(rbind, parts), subset = x4 < cut,
                weights = scale * w, progress = FALSE))
})

test_that("Ctrl-C or a time limit while chunks are read on two workers leave the plan usable", {
  skip_on_cran()
  skip_on_os("windows")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  d <- chunkData()
  parts <- chunkParts(d, 40L)
  f <- y ~ x1 + x2 + x3 + x4 + g
  inMemory <- bestSubsets(f, d, progress = FALSE)
  # 40 chunks of a tenth of a second each: several seconds on two workers.
  slow <- rowChunks(function(i) {
    Sys.sleep(0.1)
    parts[[i]]
  }, n = length(parts))
  for (i in seq_len(nrow(workerStops))) {
    label <- workerStopLabel(i)
    expect_identical(stopWorkerCall(i, bestSubsets(f, slow, progress = FALSE)),
                     stopOutcome(workerStops$stop[i]), label = label)
    after <- callAfterStop(bestSubsets(f, rowChunks(chunkParts(d)), progress = FALSE))
    if (is.character(after)) {
      testthat::fail(paste(label, "then:", after))
      next
    }
    expectSameSearch(after, inMemory)
  }
})

test_that("a message cut in half on a cluster the user made ends in the advice to set the plan", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("parallelly")
  cluster <- parallelly::makeClusterPSOCK(2L, rscript_libs = .libPaths(), verbose = FALSE)
  # Its workers end when their connections close (stopCluster() stops at the closed one).
  on.exit(for (node in cluster) try(close(node$con), silent = TRUE), add = TRUE)
  old <- future::plan(future::cluster, workers = cluster)
  on.exit(future::plan(old), add = TRUE, after = FALSE)
  set.seed(5)
  parts <- lapply(1:2, function(i) data.frame(x = rnorm(4000), z = rnorm(4000), y = rnorm(4000)))
  search <- function() {
    bestSubsets(y ~ x + z, rowChunks(function(i) parts[[i]], n = 2), progress = FALSE)
  }
  # The message cut is that of `parts` (190 KB), which leaves its worker waiting for the rest.
  expect_identical(stopInMessage("time limit", search(), bytes = 1e5), stopOutcome("time limit"))
  # The worker is the user's, not the plan's to start again: the next call says what brings the
  # plan back instead of waiting for ever for the worker's answer.
  expect_match(callAfterStop(search()), "the plan is set again", fixed = TRUE)
})

# Text files whose rows a reader of lines gets wrong: no header, lines before the header, a
# blank first line, quoted line breaks (CRLF too), blank lines at the end, and files that a
# whole-file fread() stops reading early (a blank or a ragged line in the middle). Each is read
# in pieces of several sizes: the rows must be those fread() reads from the whole file, or
# the read stops with an error naming the line.
test_that("a text file in pieces reads exactly the rows a whole-file fread() reads", {
  skip_if_not_installed("data.table")
  set.seed(12)
  n <- 60L
  d <- data.frame(y = rnorm(n), a = rnorm(n), b = rnorm(n),
                  g = sample(c("two\nlines", "one", "say \"hi\"\r\nthen"), n, TRUE))
  d$y <- d$y + (d$g == "one")
  dir <- newDirectory()
  write <- function(name, ...) {
    path <- file.path(dir, name)
    writeBin(charToRaw(paste0(...)), path)
    path
  }
  numbers <- function(rows) {
    paste0(do.call(paste, c(lapply(d[rows, 1:3], format, digits = 17), sep = ",")), "\n",
           collapse = "")
  }
  quoted <- file.path(dir, "quoted.csv")
  data.table::fwrite(d, quoted)
  crlf <- file.path(dir, "crlf.csv")
  data.table::fwrite(d, crlf, eol = "\r\n")
  read <- list(
    noHeader = write("noHeader.csv", numbers(1:n)),
    lineBefore = write("lineBefore.csv", "rows of a trial\n\"y\",a,b\n", numbers(1:n)),
    blankFirst = write("blankFirst.csv", "\ny,a,b\n", numbers(1:n)),
    blankAtEnd = write("blankAtEnd.csv", "y,a,b\n", numbers(1:n), "\n \n\n"),
    quoted = quoted, crlf = crlf)
  stops <- list(
    blankInside = write("blankInside.csv", "y,a,b\n", numbers(1:20), "\n", numbers(21:n)),
    raggedInside = write("raggedInside.csv", "y,a,b\n", numbers(1:20), "1,2\n", numbers(21:n)),
    openQuote = write("openQuote.csv", "y,a,b\n", numbers(1:30), "1,\"2,3\n", numbers(31:n)))
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  for (name in names(read)) {
    whole <- data.table::fread(read[[name]], data.table = FALSE)
    expect_equal(nrow(whole), n, label = name)
    names(whole)[1:3] <- c("y", "a", "b")
    f <- if (name == "noHeader") V1 ~ V2 + V3 else if (ncol(whole) == 4L) y ~ a + b + g else
      y ~ a + b
    want <- bestSubsets(f, if (name == "noHeader") stats::setNames(whole, c("V1", "V2", "V3"))
                        else whole, progress = FALSE)
    for (size in c(7L, 20L, 59L, 60L, 100L)) {
      got <- bestSubsets(f, rowChunks(read[[name]], chunkRows = size), progress = FALSE)
      expectSameSearch(got, want)
      expect_equal(got$chunks$rowsRead, n, label = paste(name, size))
    }
    expect_output(print(got), "60 rows read in [0-9]+ chunks?, 0 of them dropped")
  }
  # The blank and the ragged line are line 22; the quote opened on line 32 is never closed.
  lines <- c(blankInside = 22, raggedInside = 22, openQuote = 32)
  for (name in names(stops)) {
    for (size in c(7L, 20L, 100L)) {
      expect_error(bestSubsets(y ~ a + b, rowChunks(stops[[name]], chunkRows = size),
                               progress = FALSE),
                   paste0("file \"", stops[[name]], "\": line ", lines[[name]],
                          ": fread\\(\\) does not read it as a row"),
                   fixed = FALSE, label = paste(name, size))
    }
  }
})

# Byte ranges of one file for several workers: cut at every few bytes (inside quoted fields
# with line breaks, inside CRLF ends, in the lines before the header), scanned in blocks of
# any size, the ranges must hold the records of one reader of the whole file, each exactly
# once and in order, and each must start on the line a count of line feeds gives.
test_that("a text file cut into byte ranges at any place gives the records of one reader", {
  skip_if_not_installed("data.table")
  dir <- newDirectory()
  path <- file.path(dir, "ranges.csv")
  text <- paste0("a note\n", "y,a,g\n", "1,2,\"two\nlines\"\n", "3,4,\"say \"\"hi\"\"\r\nthen\"\r\n",
                 "5,6,plain\n", "7,8,\"\"\n", "9,10,\"a,\nb\nc\"\n", "11,12,last")
  writeBin(charToRaw(text), path)
  layout <- veskal:::textLayout(path)
  expect_identical(layout$skip, 2L)
  whole <- veskal:::lineReader(path)
  whole$take(layout$skip)
  records <- whole$take(Inf)
  whole$close()
  bytes <- nchar(text, "bytes")
  task <- list(kind = "text", file = path, chunkRows = 2L, label = "file")
  for (width in c(1, 2, 3, 5, 17, 64)) for (block in c(1, 7, 2^20)) {
    plan <- list(file = path, starts = seq(layout$start, bytes - 1, by = width), end = bytes)
    scanned <- veskal:::scanSegments(path, plan$starts, c(plan$starts[-1L], bytes),
                                     blockBytes = block)
    ranges <- veskal:::fileRangeTasks(task, layout, plan, scanned)
    taken <- vapply(ranges, function(range) {
      lines <- veskal:::lineReader(path, from = range$from, to = range$to)
      on.exit(lines$close())
      piece <- lines$take(Inf)
      before <- substr(text, 1, range$from)
      expect_identical(range$line, 1 + lengths(regmatches(before, gregexpr("\n", before))),
                       label = paste("line of a range, width", width, "block", block))
      piece
    }, "")
    expect_identical(paste(taken, collapse = ""), as.character(records),
                     label = paste("width", width, "block", block))
  }
})
