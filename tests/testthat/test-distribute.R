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
  # models of the first subtrees prune the later ones.
  set.seed(21)
  n <- 300
  x <- matrix(0, n, 16, dimnames = list(NULL, paste0("x", 1:16)))
  x[, 1] <- rnorm(n)
  for (j in 2:16) x[, j] <- 0.8 * x[, j - 1] + 0.6 * rnorm(n)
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
})

test_that("distribute must be TRUE or FALSE", {
  data <- simulated(30, 4, seed = 10)
  for (bad in list(NA, "yes", c(TRUE, FALSE), 1)) {
    expect_error(bestSubsets(data$x, data$y, distribute = bad), "`distribute` must be TRUE or FALSE")
  }
})
