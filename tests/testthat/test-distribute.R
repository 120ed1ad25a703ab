# The search tree shared out to future workers: every table equals the search in one process
# (the same models, sizes and ranks), under a sequential plan, two multisession workers and a
# cluster of two; exact ties are checked against brute force; a worker that is gone stops the
# search with an error naming its subtree.

# The cases: per size and by a criterion, nbest above 1, forced and excluded columns, weights.
distributeCases <- function(n) {
  set.seed(11)
  list(
    list(nbest = 1),
    list(nbest = 3),
    list(nbest = 4, criterion = "BIC"),
    list(nbest = 2, include = "x2", exclude = 5),
    list(nbest = 3, criterion = "AIC", weights = runif(n, 0.5, 2)),
    list(nbest = 2, criterion = "Cp", intercept = FALSE),
    list(nbest = 2, nmin = 3, nmax = 6),
    list(nbest = 3, nmax = 5, criterion = "BIC")
  )
}

expectSameAsLocal <- function(data, cases) {
  for (case in cases) {
    label <- paste(names(case), vapply(case, function(v) format(v[1]), ""), collapse = ", ")
    local <- do.call(bestSubsets, c(list(data$x, data$y, progress = FALSE), case))
    shared <- do.call(bestSubsets, c(list(data$x, data$y, progress = FALSE, distribute = TRUE),
                                     case))
    expect_identical(shared$inclusion, local$inclusion, label = label)
    expect_identical(shared$models$size, local$models$size, label = label)
    expect_identical(shared$models$rank, local$models$rank, label = label)
    expect_equal(shared$models$rss, local$models$rss, tolerance = 1e-10, label = label)
    expect_gt(shared$search$subtrees, 1)
  }
}

test_that("a search shared out on a sequential plan returns the table of the local search", {
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  data <- simulated(120, 11, seed = 5)
  expectSameAsLocal(data, distributeCases(120))
})

test_that("a search shared out on two multisession workers returns the local table", {
  skip_on_cran()
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  data <- simulated(120, 11, seed = 6)
  expectSameAsLocal(data, distributeCases(120)[c(2, 3, 4, 5)])
})

test_that("a search shared out on a cluster of two returns the local table", {
  skip_on_cran()
  skip_if_not_installed("parallelly")
  cluster <- parallelly::makeClusterPSOCK(2L, rscript_libs = .libPaths(), verbose = FALSE)
  on.exit(parallel::stopCluster(cluster), add = TRUE)
  old <- future::plan(future::cluster, workers = cluster)
  on.exit(future::plan(old), add = TRUE, after = FALSE)
  data <- simulated(120, 11, seed = 7)
  expectSameAsLocal(data, distributeCases(120)[c(2, 3)])
})

test_that("subtrees started from the cuts of those finished give the local table from fewer nodes", {
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  # Correlated columns, a response carried by a few: the subtrees' bounds cut deeply, and the
  # models of the first subtrees prune the later ones. (At 16 columns the bounds of a child's
  # smallest sizes leave about one node per subtree by the criterion, with or without the cuts.)
  set.seed(21)
  n <- 300
  x <- matrix(0, n, 20, dimnames = list(NULL, paste0("x", 1:20)))
  x[, 1] <- rnorm(n)
  for (j in 2:20) x[, j] <- 0.8 * x[, j - 1] + 0.6 * rnorm(n)
  y <- drop(x[, c(2, 7, 11)] %*% c(1, -0.7, 0.5)) + rnorm(n)
  for (case in list(list(nbest = 1), list(nbest = 3), list(nbest = 1, criterion = "BIC"),
                    list(nbest = 3, criterion = "BIC"))) {
    label <- paste(names(case), unlist(case), collapse = ", ")
    # One thread: node counts that do not depend on the timing of threads.
    search <- function(...) {
      do.call(bestSubsets, c(list(x, y, progress = FALSE, threads = 1), case, list(...)))
    }
    local <- search()
    shared <- search(distribute = TRUE)
    previous <- options(veskal.subtreeCuts = FALSE)
    uncut <- search(distribute = TRUE)
    options(previous)
    expect_gt(shared$search$subtrees, 10)
    for (fit in list(shared, uncut)) {
      expect_identical(fit$inclusion, local$inclusion, label = label)
      expect_identical(fit$models[c("size", "rank")], local$models[c("size", "rank")],
                       label = label)
      expect_equal(fit$models$rss, local$models$rss, tolerance = 1e-10, label = label)
    }
    expect_lt(shared$search$nodes, uncut$search$nodes, label = label)
  }
})

# AR(1) columns with rho 0.9 and a weak response carried by every third column: the
# subtrees' bounds prune little, so a subtree that starts without good cut values visits many
# more nodes than the search in one process does in the same part of the tree.
correlatedDesign <- function(n, p, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, sprintf("x%02d", seq_len(p))))
  for (j in seq_len(p)[-1L]) x[, j] <- 0.9 * x[, j - 1L] + sqrt(1 - 0.81) * x[, j]
  beta <- numeric(p)
  beta[seq(1L, p, by = 3L)] <- c(1, -0.7, 0.5, -0.35, 0.25)[seq_along(seq(1L, p, by = 3L)) %% 5L + 1L]
  list(x = x, y = drop(x %*% beta) + rnorm(n, sd = 3))
}

# The settings of a native search on one thread, as searchPiece() takes them.
nativeSettings <- function(nbest) {
  list(nbest = nbest, method = "xbba2", radius = 2L, progress = FALSE, threads = 1L)
}

# The triangle of [1 X y] and the one piece of a design of full rank with the intercept forced.
triangleAndPiece <- function(x, y) {
  R <- qr.R(qr(cbind(1, x, y), tol = 0))
  list(R = R, pieces = list(list(forced = 1L, columns = seq_len(ncol(x) + 1L))))
}

test_that("the greedy models are distinct real subsets, each in one subtree, with their RSS", {
  data <- simulated(60, 7, seed = 12)
  x <- cbind(data$x, x8 = data$x[, 2] - data$x[, 5])
  X <- cbind("(Intercept)" = 1, x)
  # tol = 0: the triangle of the columns in their order, the dependent one included.
  R <- qr.R(qr(cbind(X, data$y), tol = 0))
  forced <- c(1L, 4L)
  blocks <- c(veskal:::columnUnits(colnames(X)), list(forced = forced))
  pieces <- veskal:::fullRankPieces(R, blocks, colnames(X))
  expect_gt(length(pieces), 1)
  subtrees <- veskal:::expandPieces(R, pieces, 12L)
  for (penalty in c(0, log(60))) {
    greedy <- veskal:::greedySeeds(R, pieces, 60L, nativeSettings(nbest = 3), penalty,
                                   rep(1, ncol(X)), subtrees)
    models <- greedy$models
    expect_false(anyDuplicated(models$inclusion) > 0L)
    for (i in seq_along(models$size)) {
      columns <- which(models$inclusion[i, ])
      fit <- lm.fit(X[, columns, drop = FALSE], data$y)
      expect_identical(fit$rank, length(columns))
      expect_true(all(forced %in% columns))
      expect_identical(models$size[i], length(columns))
      # Raised by a hair above the RSS of lm(), never below it.
      rss <- sum(fit$residuals^2)
      expect_gte(models$rss[i], rss)
      expect_equal(models$rss[i], rss, tolerance = 1e-7)
      home <- subtrees[[greedy$home[i]]]
      expect_true(all(home$forced %in% columns) && all(columns %in% home$columns))
      if (penalty > 0) {
        expect_equal(models$aic[i], AIC(lm(data$y ~ 0 + X[, columns]), k = penalty),
                     tolerance = 1e-9)
      }
    }
  }
})

test_that("subtrees that all start at once visit about the nodes of the search in one process", {
  # Started together, no subtree has the tables of the others: the greedy models alone give
  # their cut values, as on as many workers as there are subtrees.
  data <- correlatedDesign(400, 26, seed = 31)
  tp <- triangleAndPiece(data$x, data$y)
  settings <- nativeSettings(nbest = 1)
  tolerance <- rep(1, ncol(tp$R) - 1L)
  local <- veskal:::searchPiece(tp$R, tp$pieces[[1L]], 400L, settings, 0, tolerance)
  subtrees <- veskal:::expandPieces(tp$R, tp$pieces, 12L)
  nodesFrom <- function(greedy) {
    cuts <- veskal:::subtreeCuts(list(veskal:::unsettledSeeds(greedy, list(NULL))),
                                 ncol(tp$R) - 1L, 1, FALSE)
    sum(vapply(subtrees, function(subtree) {
      veskal:::searchPiece(tp$R, subtree, 400L, settings, 0, tolerance, cuts)$nodes
    }, 0))
  }
  greedy <- veskal:::greedySeeds(tp$R, tp$pieces, 400L, settings, 0, tolerance, subtrees)
  # Without them, the same subtrees visit several times the nodes.
  expect_gt(nodesFrom(NULL), 3 * local$nodes)
  expect_lt(nodesFrom(greedy), 1.5 * local$nodes)
})

test_that("on two workers the subtrees visit about the nodes of the search in one process", {
  skip_on_cran()
  data <- correlatedDesign(400, 26, seed = 31)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  for (nbest in c(1, 3)) {
    local <- bestSubsets(data$x, data$y, nbest = nbest, threads = 1, progress = FALSE)
    shared <- bestSubsets(data$x, data$y, nbest = nbest, threads = 1, distribute = TRUE,
                          progress = FALSE)
    expect_identical(shared$inclusion, local$inclusion)
    expect_equal(shared$models$rss, local$models$rss, tolerance = 1e-10)
    expect_lt(shared$search$nodes, 1.5 * local$search$nodes)
  }
})

test_that("the progress of the subtrees is the settled share of the subsets on one line", {
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  data <- simulated(80, 9, seed = 13)
  shown <- capture.output(fit <- bestSubsets(data$x, data$y, distribute = TRUE,
                                             progress = TRUE))
  lines <- strsplit(paste(shown, collapse = "\n"), "\r")[[1L]]
  lines <- trimws(lines[nzchar(trimws(lines))])
  n <- fit$search$subtrees
  expect_length(lines, n)
  expect_match(lines[n], paste0("^\\[=+\\] 100\\.0% settled \\| ", n, " of ", n,
                                " subtrees \\| [0-9.]+k? nodes \\| [0-9]+s$"))
  share <- as.numeric(sub("^\\[[= ]+\\] ([0-9.]+)% settled.*", "\\1", lines))
  expect_false(is.unsorted(share))
  # The shares of the subsets in each subtree sum to one.
  subtrees <- list(list(forced = 1L, columns = 1:3), list(forced = 1:2, columns = 1:4),
                   list(forced = 1:4, columns = 1:4))
  expect_equal(veskal:::subsetShares(subtrees), c(4, 4, 1) / 9)
})

test_that("Ctrl-C stops a search shared out and returns nothing", {
  skip_on_cran()
  skip_on_os("windows")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  set.seed(16)
  x <- matrix(rnorm(100 * 30), 100, 30)
  y <- rnorm(100)
  # A background shell sends SIGINT a second into an exhaustive search of minutes.
  system(sprintf("sh -c 'sleep 1; kill -INT %d'", Sys.getpid()), wait = FALSE)
  started <- Sys.time()
  fit <- NULL
  caught <- tryCatch({
    fit <- bestSubsets(x, y, method = "dca", distribute = TRUE, progress = FALSE)
    "finished"
  }, interrupt = function(e) "interrupt")
  expect_identical(caught, "interrupt")
  expect_null(fit)
  expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 30)
  # A time limit is R's error, as in the search in one process.
  expect_identical(stopByTimeLimit(0.5, bestSubsets(x, y, method = "dca", distribute = TRUE,
                                                    progress = FALSE)),
                   gettext("reached elapsed time limit", domain = "R"))
})

test_that("the children of a piece, cut whole or in half, hold each of its subsets once", {
  piece <- list(forced = c(1L, 4L), columns = 1:8)
  free <- c(6L, 2L, 8L, 3L, 7L, 5L)
  subsets <- Filter(function(s) all(piece$forced %in% s),
                    lapply(0:255, function(bits) which(bitwAnd(bits, 2^(0:7)) > 0)))
  for (split in c(6L, 3L, 1L)) {
    children <- veskal:::childPieces(piece, free, split)
    expect_length(children, split + 1L)
    holders <- vapply(subsets, function(s) {
      sum(vapply(children, function(child) {
        all(child$forced %in% s) && all(s %in% child$columns)
      }, NA))
    }, 0)
    expect_true(all(holders == 1), label = paste("split", split))
  }
})

test_that("a piece wide enough to be cut in half gives the table of the local search", {
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  # 41 free columns: the first half are cut into children of their own, the rest searched as
  # one subtree.
  data <- simulated(150, 41, seed = 3)
  for (case in list(list(nmax = 8), list(criterion = "BIC", nbest = 3))) {
    local <- do.call(bestSubsets, c(list(data$x, data$y, progress = FALSE), case))
    shared <- do.call(bestSubsets, c(list(data$x, data$y, progress = FALSE, distribute = TRUE),
                                     case))
    expect_identical(shared$inclusion, local$inclusion)
    expect_equal(shared$models$rss, local$models$rss, tolerance = 1e-10)
    expect_gt(shared$search$subtrees, 1)
  }
})

test_that("the cuts handed to a subtree are the nbest-th best values of the finished ones", {
  finished <- list(
    list(size = c(1L, 2L, 2L, 3L), rss = c(9, 5, 6, 2), aic = rep(NA_real_, 4)),
    NULL,
    list(size = c(1L, 1L, 2L), rss = c(8, 10, 4), aic = rep(NA_real_, 3))
  )
  expect_identical(veskal:::subtreeCuts(finished, 4L, 1, FALSE)$perSize, c(8, 4, 2, Inf))
  expect_identical(veskal:::subtreeCuts(finished, 4L, 2, FALSE)$perSize, c(9, 5, Inf, Inf))
  expect_identical(veskal:::subtreeCuts(list(NULL), 4L, 1, FALSE)$perSize, rep(Inf, 4))
  byCriterion <- list(list(aic = c(-3, 1)), list(aic = c(-5)), NULL)
  expect_equal(veskal:::subtreeCuts(byCriterion, 4L, 2, TRUE)$value, -3, tolerance = 1e-9)
  expect_gte(veskal:::subtreeCuts(byCriterion, 4L, 2, TRUE)$value, -3)
  expect_identical(veskal:::subtreeCuts(byCriterion, 4L, 4, TRUE)$value, Inf)
})

test_that("a design with exact ties gives a best table of every size and by criterion", {
  # Orthogonal columns with equal effects: many subsets share their RSS exactly.
  hadamard <- matrix(1, 1, 1)
  for (i in 1:4) hadamard <- rbind(cbind(hadamard, hadamard), cbind(hadamard, -hadamard))
  x <- hadamard[, 2:10]
  colnames(x) <- paste0("h", 1:9)
  y <- drop(x %*% c(2, 2, 2, 1, 1, 1, 0, 0, 0)) + hadamard[, 16]
  X <- cbind("(Intercept)" = 1, x)
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  for (nbest in c(1, 4)) {
    fit <- bestSubsets(x, y, nbest = nbest, distribute = TRUE, progress = FALSE)
    expectPerSize(fit, allSubsetFits(X, y, forced = "(Intercept)"), nbest)
  }
  oracle <- allSubsetFits(X, y, forced = c("(Intercept)", "h7"))
  fit <- bestSubsets(x, y, nbest = 5, include = "h7", criterion = "BIC", distribute = TRUE,
                     progress = FALSE)
  expectByCriterion(fit, oracle, oracle$bic, 5)
})

test_that("the pieces of dependent columns are shared out and give a best table", {
  # x9 = x1 + x3: the subsets of full rank only, and some of them tie exactly.
  data <- simulated(80, 8, seed = 8)
  x <- cbind(data$x, x9 = data$x[, 1] + data$x[, 3])
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  local <- quiet(bestSubsets(x, data$y, nbest = 2, progress = FALSE))
  shared <- quiet(bestSubsets(x, data$y, nbest = 2, distribute = TRUE, progress = FALSE))
  expectPerSize(shared, allSubsetFits(cbind("(Intercept)" = 1, x), data$y,
                                      forced = "(Intercept)"), 2)
  expect_identical(shared$search$searches, local$search$searches)
})

test_that("a worker that is gone stops the search with an error naming its subtree", {
  skip_on_cran()
  skip_if_not_installed("parallelly")
  cluster <- parallelly::makeClusterPSOCK(1L, rscript_libs = .libPaths(), verbose = FALSE)
  on.exit(try(close(cluster[[1L]]$con), silent = TRUE), add = TRUE)
  old <- future::plan(future::cluster, workers = cluster)
  on.exit(future::plan(old), add = TRUE, after = FALSE)
  pid <- parallel::clusterCall(cluster, Sys.getpid)[[1L]]
  tools::pskill(pid)
  Sys.sleep(0.5)
  data <- simulated(60, 8, seed = 9)
  expect_error(bestSubsets(data$x, data$y, distribute = TRUE, progress = FALSE),
               "the search of subtree 1 of [0-9]+ .*(could not start|failed)")
  # The error says what brings the plan back.
  expect_error(bestSubsets(data$x, data$y, distribute = TRUE, progress = FALSE),
               "the plan is set again, as in future::plan")
})

test_that("distribute must be TRUE or FALSE", {
  data <- simulated(30, 4, seed = 10)
  for (bad in list(NA, "yes", c(TRUE, FALSE), 1)) {
    expect_error(bestSubsets(data$x, data$y, distribute = bad), "`distribute` must be TRUE or FALSE")
  }
})

test_that("Ctrl-C or a time limit on two multisession workers leave the plan usable", {
  skip_on_cran()
  skip_on_os("windows")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  set.seed(16)
  x <- matrix(rnorm(100 * 28), 100, 28)
  y <- rnorm(100)
  small <- simulated(60, 6, seed = 3)
  local <- bestSubsets(small$x, small$y, progress = FALSE)
  # An exhaustive search of 28 columns takes several seconds; each stop is followed by a
  # search on the same plan, which must give the local table.
  long <- function() bestSubsets(x, y, method = "dca", distribute = TRUE, progress = FALSE)
  for (i in seq_len(nrow(workerStops))) {
    label <- workerStopLabel(i)
    expect_identical(stopWorkerCall(i, long()), stopOutcome(workerStops$stop[i]), label = label)
    after <- callAfterStop(bestSubsets(small$x, small$y, distribute = TRUE, progress = FALSE))
    if (is.character(after)) {
      testthat::fail(paste(label, "then:", after))
      next
    }
    expect_identical(after$inclusion, local$inclusion, label = label)
  }
})

# Tables that must come out the same to the bit: exact ties (orthogonal columns of equal
# effects), near-ties (a column that differs from another by a hair) and AR(0.9) columns,
# per size, by criterion, with nbest above 1, a size range and a forced column.
identicalTableDesigns <- function() {
  hadamard <- matrix(1, 1, 1)
  for (i in 1:5) hadamard <- rbind(cbind(hadamard, hadamard), cbind(hadamard, -hadamard))
  ties <- hadamard[, 2:13]
  colnames(ties) <- paste0("h", 1:12)
  set.seed(41)
  nearTies <- simulated(90, 11, seed = 41)
  nearTies$x <- cbind(nearTies$x, x12 = nearTies$x[, 3] + 1e-5 * rnorm(90))
  list(ties = list(x = ties, y = drop(ties %*% rep(c(2, 1, 0), 4)) + hadamard[, 32]),
       nearTies = nearTies,
       correlated = correlatedDesign(150, 18, seed = 42))
}

identicalTableCases <- list(
  list(nbest = 1), list(nbest = 4), list(nbest = 3, criterion = "BIC"),
  list(nbest = 2, criterion = "AIC", include = 4), list(nbest = 3, nmin = 2, nmax = 5)
)

expectIdenticalToLocal <- function(designs, cases) {
  for (name in names(designs)) {
    data <- designs[[name]]
    for (case in cases) {
      label <- paste(name, paste(names(case), unlist(case), collapse = ", "))
      search <- function(...) {
        do.call(bestSubsets, c(list(data$x, data$y, progress = FALSE), case, list(...)))
      }
      local <- search()
      shared <- search(distribute = TRUE)
      expect_gt(shared$search$subtrees, 1)
      expect_identical(shared$models, local$models, label = label)
      expect_identical(shared$inclusion, local$inclusion, label = label)
      expect_identical(shared$marked, local$marked, label = label)
    }
  }
}

test_that("a search shared out on one worker returns the local table to the bit", {
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  expectIdenticalToLocal(identicalTableDesigns(), identicalTableCases)
})

test_that("a search shared out on three multisession workers returns the local table to the bit", {
  skip_on_cran()
  old <- future::plan(future::multisession, workers = 3)
  on.exit(future::plan(old), add = TRUE)
  expectIdenticalToLocal(identicalTableDesigns(), identicalTableCases[c(2, 3, 5)])
})

test_that("the refitted RSS of every model is that of lm.fit() on its columns", {
  data <- simulated(40, 6, seed = 43)
  X <- cbind("(Intercept)" = 1, data$x)
  R <- qr.R(qr(cbind(X, data$y), tol = 0))
  subsets <- as.matrix(expand.grid(rep(list(c(FALSE, TRUE)), ncol(X))))[-1L, ]
  storage.mode(subsets) <- "logical"
  rss <- veskal:::modelFits(R, subsets, 40L)$rss
  for (i in seq_len(nrow(subsets))) {
    fit <- lm.fit(X[, subsets[i, ], drop = FALSE], data$y)
    expect_equal(rss[i], sum(fit$residuals^2), tolerance = 1e-12)
  }
  # The empty model keeps the whole sum of squares; a bad call is refused, not a crash.
  expect_equal(veskal:::modelFits(R, matrix(FALSE, 1, ncol(X)), 40L)$rss, sum(data$y^2),
               tolerance = 1e-12)
  expect_error(veskal:::modelFits(R, matrix(TRUE, 1, 2), 40L), "`inclusion` must be")
  expect_error(veskal:::modelFits(R, matrix(NA, 1, ncol(X)), 40L), "must not hold NA")
  expect_error(veskal:::modelFits(R[-1L, ], subsets, 40L), "`triangle` must be")
})

test_that("a search stopped by its budget leaves open subtrees that hold the rest of the table", {
  data <- correlatedDesign(400, 26, seed = 31)
  tp <- triangleAndPiece(data$x, data$y)
  tolerance <- rep(1, ncol(tp$R) - 1L)
  for (nbest in c(1, 3)) {
    settings <- nativeSettings(nbest)
    local <- veskal:::searchPiece(tp$R, tp$pieces[[1L]], 400L, settings, 0, tolerance)
    # A budget of a microsecond stops the search after its first few nodes.
    settings$budget <- 1e-6
    stopped <- veskal:::searchPiece(tp$R, tp$pieces[[1L]], 400L, settings, 0, tolerance)
    expect_gt(length(stopped$open), 1)
    settings$budget <- NULL
    rest <- lapply(stopped$open, function(piece) {
      veskal:::searchPiece(tp$R, piece, 400L, settings, 0, tolerance)
    })
    seen <- new.env()
    tables <- lapply(c(list(stopped), rest), veskal:::newModelsOf, seen = seen)
    merged <- veskal:::mergeTables(tables, nbest)
    expect_identical(merged$inclusion, local$inclusion, label = paste("nbest", nbest))
    expect_equal(merged$rss, local$rss, tolerance = 1e-12)
  }
})

test_that("a subtree task that fails is sent once more, and a second failure names it", {
  task <- list(batch = list(list(piece = list(forced = 1L, columns = 1:3), weight = 1,
                                 tries = 0L, label = "subtree 2 of 5")),
               label = "subtree 2 of 5")
  again <- veskal:::retriedBatch(task, veskal:::taskFailure("subtree 2 of 5", "lost"))
  expect_identical(again[[1L]]$tries, 1L)
  task$batch <- again
  expect_error(veskal:::retriedBatch(task, veskal:::taskFailure("subtree 2 of 5", "lost")),
               "the search of subtree 2 of 5 failed: lost")
})
