# bestSubsets() against lm() fitted to every subset.

methods <- c("dca", "bba", "pbba", "xbba1", "xbba2", "hbba")

test_that("the best subsets of every size are those of brute force, for every method", {
  s <- simulated(40, 6, seed = 1)
  X <- cbind("(Intercept)" = 1, s$x)
  cases <- list(
    list(include = NULL, exclude = NULL),
    list(include = "x3", exclude = NULL),
    list(include = c(2, 5), exclude = "x1"),
    list(include = NULL, exclude = c("x2", "x6"))
  )
  for (case in cases) {
    keep <- setdiff(colnames(X), if (is.numeric(case$exclude)) colnames(s$x)[case$exclude]
                    else case$exclude)
    forced <- c("(Intercept)", if (is.numeric(case$include)) colnames(s$x)[case$include]
                else case$include)
    oracle <- allSubsetFits(X[, keep], s$y, forced = forced)
    # Every method with nbest 3; nbest 1 and more than there are subsets with two of them.
    runs <- rbind(data.frame(nbest = 3, method = methods),
                  expand.grid(nbest = c(1, 100), method = c("dca", "xbba2")))
    for (run in seq_len(nrow(runs))) {
      method <- as.character(runs$method[run])
      fit <- bestSubsets(s$x, s$y, nbest = runs$nbest[run], include = case$include,
                         exclude = case$exclude, method = method, progress = FALSE)
      expectPerSize(fit, oracle, runs$nbest[run])
      expect_identical(fit$search$method, method)
      expect_identical(fit$columns$forced, forced)
    }
  }
})

test_that("the best subsets by AIC, BIC and a penalty are those of brute force on lm's scale", {
  s <- simulated(35, 7, seed = 2)
  X <- cbind("(Intercept)" = 1, s$x)
  oracle <- allSubsetFits(X, s$y, forced = "(Intercept)")
  n <- length(s$y)
  # AIC(lm) - 2 (size + 1) + k (size + 1): the same log-likelihood with penalty k.
  penalty <- 3.5
  cases <- list(
    list(criterion = "AIC", values = oracle$aic),
    list(criterion = "BIC", values = oracle$bic),
    list(criterion = "bic", values = oracle$bic),
    list(criterion = penalty, values = oracle$aic + (penalty - 2) * (oracle$size + 1))
  )
  for (case in cases) {
    for (nbest in c(1, 6, 500)) {
      for (method in c("dca", "bba", "xbba2", "hbba")) {
        fit <- bestSubsets(s$x, s$y, nbest = nbest, criterion = case$criterion,
                           method = method, progress = FALSE)
        expectByCriterion(fit, oracle, case$values, nbest)
      }
    }
  }
  fit <- bestSubsets(s$x, s$y, criterion = "BIC", nbest = 3, progress = FALSE)
  expect_identical(fit$criterion, "BIC")
  expect_equal(fit$penalty, log(n))
})

test_that("the best subsets by Cp and adjusted R2 over all sizes are those of brute force", {
  s <- simulated(36, 7, seed = 15)
  X <- cbind("(Intercept)" = 1, s$x)
  set.seed(15)
  w <- rexp(36)
  w[c(4, 20)] <- 0
  # Designs with and without an intercept, weights (zero ones among them), forced and
  # excluded columns, a column that is the sum of two others: Cp takes the residual variance
  # of the model of every searched column (those lm() would alias left out).
  dependent <- cbind(s$x, total = s$x[, 1] + s$x[, 2])
  designs <- list(
    list(args = list(x = dependent), X = cbind("(Intercept)" = 1, dependent),
         forced = "(Intercept)", w = NULL),
    list(args = list(), X = X, forced = "(Intercept)", w = NULL),
    list(args = list(weights = w), X = X, forced = "(Intercept)", w = w),
    list(args = list(intercept = FALSE), X = s$x, forced = character(0), w = NULL),
    list(args = list(include = "x3", exclude = "x6"), X = X[, colnames(X) != "x6"],
         forced = c("(Intercept)", "x3"), w = NULL)
  )
  for (design in designs) {
    oracle <- allSubsetFits(design$X, s$y, weights = design$w, forced = design$forced)
    for (nbest in c(1, 5, 500)) {
      for (method in c("dca", "xbba2", "bba")) {
        label <- paste(names(design$args), collapse = " ")
        run <- function(criterion) {
          args <- utils::modifyList(list(x = s$x, y = s$y, nbest = nbest,
                                         criterion = criterion, method = method,
                                         progress = FALSE), design$args)
          suppressWarnings(do.call(bestSubsets, args))
        }
        cp <- run("Cp")
        expect_identical(cp$criterion, "Cp", label = label)
        expectByCriterion(cp, oracle, oracle$cp, nbest)
        adj <- run("adjR2")
        expect_identical(adj$criterion, "adjR2", label = label)
        expectByCriterion(adj, oracle, oracle$adj.r.squared, nbest, decreasing = TRUE)
        # The table's columns agree with the criterion column.
        expect_equal(as.data.frame(cp)$cp, cp$models$criterion)
        expect_equal(as.data.frame(adj)$adj.r.squared, adj$models$criterion)
      }
    }
  }
  # The names are taken in any letter case, as "AIC" and "BIC" are.
  expect_identical(bestSubsets(s$x, s$y, criterion = "cp", progress = FALSE)$criterion, "Cp")
  expect_identical(bestSubsets(s$x, s$y, criterion = "ADJR2", progress = FALSE)$criterion,
                   "adjR2")
})

test_that("Cp is refused on a perfect fit, where the residual variance it needs is 0", {
  s <- simulated(30, 5, seed = 16)
  y <- 1 + s$x[, 1] - 2 * s$x[, 4]
  expect_error(suppressWarnings(bestSubsets(s$x, y, criterion = "Cp", progress = FALSE)),
               "`criterion = \"Cp\"` needs the residual variance .* \\(a perfect fit\\)")
  # Adjusted R2 ranks the smallest perfect fit first.
  fit <- suppressWarnings(bestSubsets(s$x, y, criterion = "adjR2", nbest = 3, progress = FALSE))
  expect_identical(modelKeys(fit)[1], "(Intercept) x1 x4")
  expect_equal(fit$models$criterion[1], 1)
})

test_that("the intercept-only model takes part and can be the best", {
  set.seed(3)
  x <- matrix(rnorm(60 * 4), 60, 4)
  y <- rnorm(60)
  oracle <- allSubsetFits(cbind("(Intercept)" = 1, `colnames<-`(x, paste0("x", 1:4))), y,
                          forced = "(Intercept)")
  fit <- bestSubsets(x, y, criterion = 20, nbest = 2, progress = FALSE)
  expect_identical(modelKeys(fit)[1], "(Intercept)")
  expect_equal(fit$models$size[1], 1L)
  perSize <- bestSubsets(x, y, progress = FALSE)
  expect_identical(perSize$models$size, 1:5)
  expectPerSize(perSize, oracle, 1)
})

test_that("without an intercept every column is a candidate", {
  s <- simulated(30, 5, seed = 4)
  oracle <- allSubsetFits(s$x, s$y)
  fit <- bestSubsets(s$x, s$y, intercept = FALSE, nbest = 2, progress = FALSE)
  expectPerSize(fit, oracle, 2)
  expect_identical(fit$columns$forced, character(0))
  viaFormula <- bestSubsets(y ~ 0 + ., s$data, nbest = 2, progress = FALSE)
  expect_equal(viaFormula$models, fit$models)
  fit <- bestSubsets(s$x, s$y, intercept = FALSE, criterion = "AIC", nbest = 4, progress = FALSE)
  expectByCriterion(fit, oracle, oracle$aic, 4)
  forced <- bestSubsets(s$x, s$y, intercept = FALSE, include = "x4", progress = FALSE)
  expectPerSize(forced, allSubsetFits(s$x, s$y, forced = "x4"), 1)
})

test_that("weights act as in lm(), zero weights included", {
  s <- simulated(40, 5, seed = 5)
  set.seed(5)
  w <- rexp(40)
  w[c(3, 17, 30)] <- 0
  X <- cbind("(Intercept)" = 1, s$x)
  oracle <- allSubsetFits(X, s$y, weights = w, forced = "(Intercept)")
  fit <- bestSubsets(s$x, s$y, weights = w, nbest = 3, progress = FALSE)
  expectPerSize(fit, oracle, 3)
  expect_identical(fit$nobs, 37L)
  byAic <- bestSubsets(s$x, s$y, weights = w, criterion = "AIC", nbest = 5, progress = FALSE)
  expectByCriterion(byAic, oracle, oracle$aic, 5)
  byBic <- bestSubsets(y ~ ., s$data, weights = w, criterion = "BIC", nbest = 5,
                       progress = FALSE)
  expectByCriterion(byBic, oracle, oracle$bic, 5)
  # Dropping the zero-weight rows changes nothing.
  dropped <- bestSubsets(s$x[w > 0, ], s$y[w > 0], weights = w[w > 0], criterion = "AIC",
                         nbest = 5, progress = FALSE)
  expect_equal(dropped$models, byAic$models)
  # Unit weights are no weights.
  expect_equal(bestSubsets(s$x, s$y, weights = rep(1, 40), progress = FALSE)$models,
               bestSubsets(s$x, s$y, progress = FALSE)$models)
})

test_that("the formula and matrix methods agree", {
  s <- simulated(50, 6, seed = 6)
  cases <- list(
    list(),
    list(nbest = 4),
    list(criterion = "BIC", nbest = 3),
    list(include = "x2", exclude = 5),
    list(weights = seq(0.5, 3, length.out = 50))
  )
  for (case in cases) {
    byMatrix <- do.call(bestSubsets, c(list(s$x, s$y, progress = FALSE), case))
    byFormula <- do.call(bestSubsets, c(list(y ~ ., s$data, progress = FALSE), case))
    expect_equal(byFormula$models, byMatrix$models, tolerance = 1e-10)
    expect_identical(inclusion(byFormula), inclusion(byMatrix))
    # A data frame of numeric columns takes the matrix method.
    byFrame <- do.call(bestSubsets, c(list(as.data.frame(s$x), s$y, progress = FALSE), case))
    expect_equal(byFrame$models, byMatrix$models)
  }
})

test_that("with select = \"columns\", the columns of factors and interactions are searched as lm() codes them", {
  set.seed(7)
  d <- data.frame(g = factor(sample(c("a", "b", "c", "d"), 80, TRUE)), u = rnorm(80),
                  v = rnorm(80), h = factor(sample(c("lo", "hi"), 80, TRUE)))
  d$y <- with(d, 1 + (g == "c") * 2 + u * v + (h == "hi") * u + rnorm(80))
  formulas <- list(y ~ g + u + v, y ~ u * v + g, y ~ h * u + v, y ~ g + poly(u, 2) + log(v^2))
  for (f in formulas) {
    X <- model.matrix(f, d)
    oracle <- allSubsetFits(X, d$y, forced = "(Intercept)")
    fit <- bestSubsets(f, d, nbest = 2, select = "columns", progress = FALSE)
    expectPerSize(fit, oracle, 2)
    expect_identical(colnames(inclusion(fit)), colnames(X))
    fit <- bestSubsets(f, d, criterion = "AIC", nbest = 3, select = "columns", progress = FALSE)
    expectByCriterion(fit, oracle, oracle$aic, 3)
  }
  # Contrasts as in lm().
  X <- model.matrix(y ~ g + u, d, contrasts.arg = list(g = "contr.sum"))
  fit <- bestSubsets(y ~ g + u, d, contrasts = list(g = "contr.sum"), select = "columns",
                     progress = FALSE)
  expectPerSize(fit, allSubsetFits(X, d$y, forced = "(Intercept)"), 1)
  # A term name in include stands for all its columns.
  fit <- bestSubsets(y ~ g + u + v, d, include = "g", select = "columns", progress = FALSE)
  expect_identical(fit$columns$forced, c("(Intercept)", "gb", "gc", "gd"))
  X <- model.matrix(y ~ g + u + v, d)
  expectPerSize(fit, allSubsetFits(X, d$y, forced = c("(Intercept)", "gb", "gc", "gd")), 1)
  fit <- bestSubsets(y ~ g + u + v, d, exclude = c("g", "v"), select = "columns",
                     progress = FALSE)
  expect_identical(colnames(inclusion(fit)), c("(Intercept)", "u"))
})

test_that("subset and na.action work as in lm()", {
  s <- simulated(60, 5, seed = 8)
  d <- s$data
  d$x3[c(4, 9)] <- NA
  d$y[20] <- NA
  complete <- d[complete.cases(d), ]
  X <- model.matrix(y ~ ., complete)
  oracle <- allSubsetFits(X, complete$y, forced = "(Intercept)")
  for (action in list(na.omit, na.exclude)) {
    fit <- bestSubsets(y ~ ., d, na.action = action, nbest = 2, progress = FALSE)
    expectPerSize(fit, oracle, 2)
    expect_identical(fit$nobs, 57L)
  }
  expect_error(bestSubsets(y ~ ., d, na.action = na.fail, progress = FALSE), "missing values")
  picked <- bestSubsets(y ~ ., s$data, subset = x1 > -0.5, nbest = 2, progress = FALSE)
  part <- s$data[s$data$x1 > -0.5, ]
  expectPerSize(picked, allSubsetFits(model.matrix(y ~ ., part), part$y,
                                      forced = "(Intercept)"), 2)
})

test_that("linearly dependent columns: the best subsets of full rank, as brute force finds them", {
  s <- simulated(40, 5, seed = 9)
  d <- s$data
  d$twice <- 2 * d$x2
  d$sum <- d$x1 + d$x4
  X <- model.matrix(y ~ ., d)
  for (nbest in c(1, 3)) {
    expect_warning(fit <- bestSubsets(y ~ ., d, nbest = nbest, progress = FALSE),
                   "linearly dependent .*\"twice\", \"sum\"")
    expect_identical(colnames(inclusion(fit)), colnames(X))
    expectPerSize(fit, allSubsetFits(X, d$y, forced = "(Intercept)"), nbest)
    expect_warning(byBic <- bestSubsets(y ~ ., d, nbest = nbest, criterion = "BIC",
                                        progress = FALSE), "linearly dependent")
    oracle <- allSubsetFits(X, d$y, forced = "(Intercept)")
    expectByCriterion(byBic, oracle, oracle$bic, nbest)
  }
  # The columns lm() would alias are reported.
  expect_identical(names(which(is.na(coef(lm(y ~ ., d))))), fit$columns$aliased)
  # Excluding them gives the search of the other columns, without a warning.
  expect_no_warning(bestSubsets(y ~ ., d, exclude = c("twice", "sum"), progress = FALSE))
  # A constant column is dependent on the intercept: it never enters a model with it.
  x <- cbind(s$x, one = 1)
  expect_warning(fit <- bestSubsets(x, s$y, progress = FALSE), "\"one\"")
  expectPerSize(fit, allSubsetFits(cbind("(Intercept)" = 1, s$x), s$y,
                                   forced = "(Intercept)"), 1)
  # With the intercept dropped, a column of ones is an ordinary candidate.
  expect_no_warning(bestSubsets(x, s$y, intercept = FALSE, progress = FALSE))
})

test_that("a total and its parts: the total alone can be the best one-column model", {
  set.seed(91)
  n <- 60
  d <- data.frame(x1 = rnorm(n), x2 = rnorm(n), x4 = rnorm(n))
  d$x3 <- d$x1 + d$x2
  d$y <- d$x3 + rnorm(n, sd = 0.1)
  expect_warning(fit <- bestSubsets(y ~ x1 + x2 + x3 + x4, d, nbest = 2, progress = FALSE),
                 "\"x3\"")
  expect_identical(modelKeys(fit)[fit$models$size == 2][1], "(Intercept) x3")
  X <- model.matrix(y ~ x1 + x2 + x3 + x4, d)
  expectPerSize(fit, allSubsetFits(X, d$y, forced = "(Intercept)"), 2)
  # Forcing the total in: the models with the total and without both parts.
  expect_warning(forced <- bestSubsets(y ~ x1 + x2 + x3 + x4, d, include = "x3", nbest = 2,
                                       progress = FALSE), "\"x3\"")
  expectPerSize(forced, allSubsetFits(X, d$y, forced = c("(Intercept)", "x3")), 2)
  # The refit of a model of full rank has no aliased coefficient; of every column, lm()'s.
  model <- refit(fit, size = 2)
  expect_identical(names(coef(model)), c("(Intercept)", "x3"))
  expect_equal(unname(coef(model)), unname(coef(fit, size = 2)), tolerance = 1e-10)
})

test_that("all the levels of a dummy set: the search agrees with brute force and leaps", {
  skip_if_not_installed("leaps")
  set.seed(92)
  n <- 80
  g <- factor(sample(c("a", "b", "c", "d"), n, replace = TRUE))
  dummies <- model.matrix(~ 0 + g)
  x <- cbind(dummies, u = rnorm(n), v = rnorm(n), w = rnorm(n))
  y <- drop(dummies %*% c(1, -1, 2, 0)) + x[, "u"] + rnorm(n)
  for (method in c("xbba2", "dca", "bba")) {
    expect_warning(fit <- bestSubsets(x, y, nbest = 3, method = method, progress = FALSE),
                   "linearly dependent")
    expectPerSize(fit, allSubsetFits(cbind("(Intercept)" = 1, x), y, forced = "(Intercept)"),
                  3)
    # One model per size, the best: leaps' search over the same columns.
    peer <- suppressWarnings(summary(leaps::regsubsets(x, y, nvmax = ncol(x), nbest = 1,
                                                       method = "exhaustive")))
    best <- fit$models$rss[fit$models$rank == 1 & fit$models$size >= 2 &
                             fit$models$size <= length(peer$rss) + 1]
    expect_equal(best, peer$rss[seq_along(best)], tolerance = 1e-8)
  }
})

test_that("a perfect fit warns and ranks the smallest perfect fits first", {
  s <- simulated(30, 6, seed = 10)
  y <- 3 + 2 * s$x[, 2] - s$x[, 5]
  expect_warning(fit <- bestSubsets(s$x, y, criterion = "BIC", nbest = 4, progress = FALSE),
                 "perfect fit")
  expect_identical(modelKeys(fit)[1], "(Intercept) x2 x5")
  expect_identical(fit$models$size, c(3L, 4L, 4L, 4L))
  expect_true(all(fit$models$criterion == -Inf))
  expect_warning(perSize <- bestSubsets(s$x, y, progress = FALSE), "perfect fit")
  table <- as.data.frame(perSize)
  expect_true(all(is.na(table$cp)))
  expect_true(all(table$bic[table$size >= 3] == -Inf))
  expect_true(all(is.finite(table$bic[table$size < 3])))
  expect_identical(summary(perSize)$best, which(table$size == 3))
  # The response in the span of the columns, and nearly so: both give the RSS lm() gives.
  near <- y + 1e-9 * rnorm(30)
  fit <- bestSubsets(s$x, near, nbest = 2, progress = FALSE)
  oracle <- allSubsetFits(cbind("(Intercept)" = 1, s$x), near, forced = "(Intercept)")
  expectPerSize(fit, oracle, 2, tolerance = 1e-4)
  expect_false(fit$perfectFit)
})

test_that("designs with nothing to choose give their one model without a search", {
  s <- simulated(20, 3, seed = 11)
  cases <- list(
    list(fit = bestSubsets(y ~ 1, s$data, progress = FALSE), key = "(Intercept)"),
    list(fit = bestSubsets(y ~ 0 + x2, s$data, progress = FALSE), key = "x2"),
    list(fit = bestSubsets(s$x[, 1, drop = FALSE], s$y, intercept = FALSE, progress = FALSE),
         key = "x1"),
    list(fit = bestSubsets(matrix(numeric(0), 20, 0), s$y, progress = FALSE),
         key = "(Intercept)"),
    list(fit = bestSubsets(y ~ ., s$data, include = 1:3, criterion = "AIC", progress = FALSE),
         key = "(Intercept) x1 x2 x3"),
    list(fit = bestSubsets(y ~ ., s$data, exclude = 1:3, progress = FALSE), key = "(Intercept)")
  )
  for (case in cases) {
    fit <- case$fit
    expect_identical(modelKeys(fit), case$key)
    expect_identical(fit$search$method, "none")
    columns <- strsplit(case$key, " ")[[1]]
    lmFit <- lm(s$y ~ 0 + cbind(`(Intercept)` = 1, s$x)[, columns, drop = FALSE])
    expect_equal(fit$models$rss, deviance(lmFit))
    expect_equal(as.data.frame(fit)$aic, AIC(lmFit))
  }
  # One candidate besides the intercept: two models.
  fit <- bestSubsets(y ~ x1, s$data, progress = FALSE)
  expect_identical(modelKeys(fit), c("(Intercept)", "(Intercept) x1"))
})

test_that("the search on the factor equals the native search on the raw data", {
  skip_if_not(exists("veskal_native"), "the native test helper is not there")
  s <- simulated(45, 7, seed = 12)
  X <- cbind("(Intercept)" = 1, s$x)
  # The filled rows of a per-size table of R_veskal: sizes above mark, ranks that exist.
  filled <- function(raw, mark, nbest) {
    which(seq_along(raw$rss) > mark * nbest & raw$rss < .Machine$double.xmax)
  }
  for (method in methods) {
    raw <- veskal_native(method, cbind(X, s$y), mark = 1L, nbest = 2L, radius = 1L)
    rows <- filled(raw, 1L, 2L)
    fit <- bestSubsets(s$x, s$y, nbest = 2, method = method, radius = 1, progress = FALSE)
    searched <- fit$models$size > 1L
    expect_equal(fit$models$rss[searched], raw$rss[rows], tolerance = 1e-10)
    expect_identical(unname(inclusion(fit)[searched, ]), raw$inclusion[rows, ] == 1L)
    crit <- veskal_native(method, cbind(X, s$y), mark = 1L, nbest = 5L, radius = 1L,
                          penalty = log(45))
    byBic <- bestSubsets(s$x, s$y, nbest = 5, criterion = "BIC", method = method, radius = 1,
                         progress = FALSE)
    expect_equal(byBic$models$rss, crit$rss, tolerance = 1e-10)
    expect_equal(byBic$models$criterion, crit$aic, tolerance = 1e-10)
    expect_identical(unname(inclusion(byBic)), crit$inclusion == 1L)
  }
  # Forced columns go first in the factor; the result is in design order all the same.
  order <- c(1, 4, 6, 2, 3, 5, 7, 8)
  raw <- veskal_native("xbba2", cbind(X[, order], s$y), mark = 3L, radius = 1L)
  rows <- filled(raw, 3L, 1L)
  fit <- bestSubsets(s$x, s$y, include = c("x3", "x5"), progress = FALSE)
  searched <- fit$models$size > 3L
  expect_equal(fit$models$rss[searched], raw$rss[rows], tolerance = 1e-10)
  expect_identical(unname(inclusion(fit)[searched, order]), raw$inclusion[rows, ] == 1L)
})

test_that("many observations reduce to the same search", {
  s <- simulated(5000, 6, seed = 13)
  oracle <- allSubsetFits(cbind("(Intercept)" = 1, s$x), s$y, forced = "(Intercept)")
  expectPerSize(bestSubsets(s$x, s$y, nbest = 2, progress = FALSE), oracle, 2)
  expectByCriterion(bestSubsets(s$x, s$y, criterion = "BIC", nbest = 3, progress = FALSE),
                    oracle, oracle$bic, 3)
})

test_that("hbba with tolerances returns subsets within them", {
  s <- simulated(40, 8, seed = 14)
  oracle <- allSubsetFits(cbind("(Intercept)" = 1, s$x), s$y, forced = "(Intercept)")
  tolerance <- seq(1.5, 1.1, length.out = 8)
  fit <- bestSubsets(s$x, s$y, method = "hbba", tolerance = tolerance, nbest = 2,
                     progress = FALSE)
  keys <- modelKeys(fit)
  for (row in seq_len(nrow(fit$models))[fit$models$size > 1L]) {
    size <- fit$models$size[row]
    truth <- sort(oracle$rss[oracle$size == size])[fit$models$rank[row]]
    expect_gte(fit$models$rss[row], truth * (1 - 1e-10))
    expect_lte(fit$models$rss[row], tolerance[size - 1L] * truth * (1 + 1e-10))
    expect_equal(fit$models$rss[row], oracle$rss[oracle$key == keys[row]])
  }
  expect_equal(fit$search$tolerance, tolerance)
  # Tolerance 1 is exact.
  expectPerSize(bestSubsets(s$x, s$y, method = "hbba", tolerance = 1, progress = FALSE),
                oracle, 1)
})

test_that("the search with its default settings is exact: lm() over every subset", {
  X <- cbind("(Intercept)" = 1, as.matrix(mtcars[, -1]))
  oracle <- allSubsetFits(X, mtcars$mpg, forced = "(Intercept)")
  for (nbest in c(1, 3)) {
    fit <- bestSubsets(mpg ~ ., mtcars, nbest = nbest, progress = FALSE)
    expectPerSize(fit, oracle, nbest)
    # The marked model is lm()'s BIC minimum, with lm()'s coefficients.
    best <- oracle$key[which.min(oracle$bic)]
    expect_identical(paste(names(suppressMessages(coef(fit))), collapse = " "), best)
    expect_equal(suppressMessages(BIC(fit)), min(oracle$bic))
    columns <- strsplit(best, " ")[[1L]]
    expect_equal(unname(suppressMessages(coef(fit))),
                 unname(coef(lmOfColumns(X, mtcars$mpg, columns))))
  }
  byAic <- bestSubsets(mpg ~ ., mtcars, criterion = "AIC", nbest = 5, progress = FALSE)
  expectByCriterion(byAic, oracle, oracle$aic, 5)
})

test_that("an interrupted search stops cleanly and the session goes on", {
  skip_on_cran()
  set.seed(15)
  x <- matrix(rnorm(100 * 32), 100, 32)
  y <- rnorm(100)
  caught <- NULL
  capture.output(type = "message", {
    caught <- tryCatch({
      setTimeLimit(elapsed = 0.5, transient = TRUE)
      bestSubsets(x, y, method = "dca", progress = FALSE)
      "finished"
    }, interrupt = function(e) "interrupt", error = function(e) "error")
    setTimeLimit()
  })
  setTimeLimit()
  expect_true(caught %in% c("interrupt", "error"))
  fit <- bestSubsets(x[, 1:6], y, progress = FALSE)
  expect_identical(nrow(fit$models), 7L)
})

test_that("Ctrl-C stops the search, on one thread and on several, with an interrupt", {
  skip_on_cran()
  skip_on_os("windows")
  set.seed(15)
  x <- matrix(rnorm(100 * 32), 100, 32)
  y <- rnorm(100)
  # Uninterrupted, the search takes minutes; under memcheck everything runs tens of times
  # slower, the stop included.
  seconds_allowed <- if (nzchar(Sys.getenv("VESKAL_UNDER_MEMCHECK"))) 900 else 30
  for (threads in c(1L, 2L)) {
    # A background shell sends SIGINT, as the terminal does on Ctrl-C, a second into the
    # search (an exhaustive one over 31 free columns, which takes minutes).
    system(sprintf("sh -c 'sleep 1; kill -INT %d'", Sys.getpid()), wait = FALSE)
    started <- Sys.time()
    caught <- tryCatch({
      bestSubsets(x, y, method = "dca", progress = FALSE, threads = threads)
      "finished"
    }, interrupt = function(e) "interrupt")
    expect_identical(caught, "interrupt")
    expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), seconds_allowed)
  }
  fit <- bestSubsets(x[, 1:6], y, progress = FALSE)
  expect_identical(nrow(fit$models), 7L)
})

test_that("a time limit stops the search with R's own error, which try() and tryCatch() catch", {
  skip_on_cran()
  set.seed(16)
  x <- matrix(rnorm(200 * 32), 200, 32)
  y <- rnorm(200)
  on.exit(setTimeLimit())
  for (threads in c(1L, 3L)) {
    # Uninterrupted, the exhaustive search over 31 free columns takes minutes.
    limited <- function() {
      setTimeLimit(elapsed = 0.5, transient = TRUE)
      bestSubsets(x, y, method = "dca", progress = FALSE, threads = threads)
    }
    tried <- try(limited(), silent = TRUE)
    setTimeLimit()
    expect_s3_class(tried, "try-error")
    expect_match(conditionMessage(attr(tried, "condition")), "reached elapsed time limit")
    caught <- tryCatch(limited(), error = function(e) e, interrupt = function(e) "interrupt")
    setTimeLimit()
    expect_s3_class(caught, "error")
    expect_match(conditionMessage(caught), "reached elapsed time limit")
  }
  fit <- bestSubsets(x[, 1:6], y, progress = FALSE)
  expect_identical(nrow(fit$models), 7L)
})

# n rows of p correlated columns v01, v02, .. (each carry times the one before plus fresh times
# its own noise) and a response on the informative ones with coefficients beta.
correlatedDesign <- function(seed, n, p, carry, fresh, informative, beta, sd) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, sprintf("v%02d", seq_len(p))))
  for (j in 2:p) x[, j] <- carry * x[, j - 1] + fresh * x[, j]
  y <- drop(x[, informative] %*% beta) + rnorm(n, sd = sd)
  list(x = x, y = y)
}

test_that("threads give the table of one thread, in both branches", {
  design <- correlatedDesign(31, 200, 16, 0.6, 0.8, c(2, 5, 9, 14), c(1, -0.5, 0.4, 0.3), 3)
  x <- design$x
  y <- design$y
  for (criterion in list(NULL, "BIC")) for (method in c("xbba2", "bba", "hbba")) {
    one <- bestSubsets(x, y, nbest = 3, criterion = criterion, method = method, threads = 1,
                       progress = FALSE)
    expect_identical(one$search$threads, 1L)
    for (threads in c(2, 5)) {
      many <- bestSubsets(x, y, nbest = 3, criterion = criterion, method = method,
                          threads = threads, progress = FALSE)
      label <- paste(method, if (is.null(criterion)) "per size" else criterion, threads)
      expect_identical(many$search$threads, min(as.integer(threads), veskal:::availableCores()),
                       label = label)
      expect_equal(many$models, one$models, tolerance = 1e-12, label = label)
      expect_identical(inclusion(many), inclusion(one), label = label)
    }
  }
})

test_that("every lane set of the preordering bounds gives the same table and node count", {
  # VESKAL_LANES narrows the packs the bounds run in (the R build's own compilation of each);
  # the widest the processor has is the default. A set it lacks falls back to the widest.
  design <- correlatedDesign(47, 300, 24, 0.9, 0.45, c(3, 8, 15, 22), c(1, -0.7, 0.5, 0.3), 2)
  x <- design$x
  y <- design$y
  search <- function(lanes, ...) {
    old <- Sys.getenv("VESKAL_LANES", unset = NA)
    on.exit(if (is.na(old)) Sys.unsetenv("VESKAL_LANES") else Sys.setenv(VESKAL_LANES = old))
    if (is.na(lanes)) Sys.unsetenv("VESKAL_LANES") else Sys.setenv(VESKAL_LANES = lanes)
    bestSubsets(x, y, progress = FALSE, ...)
  }
  for (criterion in list(NULL, "BIC")) for (method in c("xbba2", "xbba1", "pbba")) {
    for (threads in c(1, 3)) {
      one <- search("scalar", nbest = 2, criterion = criterion, method = method, radius = 0,
                    threads = threads)
      for (lanes in c("sse2", "avx2", NA)) {
        other <- search(lanes, nbest = 2, criterion = criterion, method = method, radius = 0,
                        threads = threads)
        label <- paste(method, if (is.null(criterion)) "per size" else criterion, threads, lanes)
        expect_identical(other$models, one$models, label = label)
        expect_identical(inclusion(other), inclusion(one), label = label)
        if (threads == 1) expect_identical(other$search$nodes, one$search$nodes, label = label)
      }
    }
  }
})

test_that("subsets of exactly equal RSS: one table on any thread count, run after run", {
  # Orthogonal columns (a Hadamard matrix) and a response made of ten of them: many subsets of
  # a size tie. Which of them are kept must not depend on the threads or on the run.
  H <- matrix(1, 1, 1)
  for (i in 1:5) H <- rbind(cbind(H, H), cbind(H, -H))
  x <- H[, 2:21]
  y <- rowSums(x[, 1:10]) + 0.5 * H[, 30]
  for (criterion in list(NULL, "BIC")) {
    label <- if (is.null(criterion)) "per size" else criterion
    one <- bestSubsets(x, y, nbest = 4, criterion = criterion, threads = 1, progress = FALSE)
    for (run in 1:10) for (threads in c(1, 4)) {
      again <- bestSubsets(x, y, nbest = 4, criterion = criterion, threads = threads,
                           progress = FALSE)
      expect_identical(again$models, one$models, label = paste(label, threads, run))
      expect_identical(inclusion(again), inclusion(one), label = paste(label, threads, run))
    }
  }
})

test_that("the number of threads comes from the option, else from the cores", {
  x <- matrix(rnorm(50 * 14), 50, 14)
  y <- rnorm(50)
  old <- options(veskal.threads = 3)
  on.exit(options(old))
  cores <- veskal:::availableCores()
  expect_identical(bestSubsets(x, y, progress = FALSE)$search$threads, min(3L, cores))
  expect_identical(bestSubsets(x, y, progress = FALSE, threads = 2)$search$threads, min(2L, cores))
  expect_identical(bestSubsets(x, y, progress = FALSE, threads = 1000)$search$threads, cores)
  options(veskal.threads = -1)
  expect_error(bestSubsets(x, y, progress = FALSE),
               "`getOption\\(\"veskal.threads\"\\)` must be a whole number from 1 to 1024, not -1")
  options(veskal.threads = NULL)
  withLimit <- function(value) {
    previous <- Sys.getenv("_R_CHECK_LIMIT_CORES_", unset = NA)
    on.exit(if (is.na(previous)) Sys.unsetenv("_R_CHECK_LIMIT_CORES_")
            else Sys.setenv("_R_CHECK_LIMIT_CORES_" = previous))
    if (is.na(value)) Sys.unsetenv("_R_CHECK_LIMIT_CORES_")
    else Sys.setenv("_R_CHECK_LIMIT_CORES_" = value)
    bestSubsets(x, y, progress = FALSE)$search$threads
  }
  expect_identical(withLimit(NA), max(1L, cores %/% 2L))
  expect_lte(withLimit("TRUE"), 2L)
  # A small search runs on one thread whatever was asked.
  expect_identical(bestSubsets(x[, 1:8], y, threads = 4, progress = FALSE)$search$threads, 1L)
  # So does the search by adding columns, which a small size range out of many columns takes.
  wide <- matrix(rnorm(50 * 40), 50, 40)
  expect_identical(bestSubsets(wide, y, nmax = 3, threads = 4, progress = FALSE)$search$threads,
                   1L)
})

test_that("on correlated columns, where many variables are dropped at once, every method keeps the subsets of brute force", {
  # AR(1) columns with rho 0.9 and a weak signal: the bound on dropping many variables at once
  # and the stepwise cuts are on, and many subsets of a size are close rivals.
  set.seed(31)
  n <- 60
  p <- 12
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  for (j in 2:p) x[, j] <- 0.9 * x[, j - 1] + sqrt(1 - 0.9^2) * x[, j]
  y <- drop(x[, c(1, 4, 7, 10)] %*% c(1, -0.7, 0.5, -0.35)) + rnorm(n, sd = 2)
  oracle <- allSubsetFits(cbind("(Intercept)" = 1, x), y, forced = "(Intercept)")
  for (threads in c(1, 2)) {
    for (nbest in c(1, 10)) {
      for (method in setdiff(methods, "hbba")) {
        fit <- bestSubsets(x, y, nbest = nbest, method = method, threads = threads,
                           progress = FALSE)
        expectPerSize(fit, oracle, nbest)
        bic <- bestSubsets(x, y, nbest = nbest, criterion = "BIC", method = method,
                           threads = threads, progress = FALSE)
        expectByCriterion(bic, oracle, oracle$bic, nbest)
      }
    }
  }
})

test_that("a result whose fields disagree is refused as an internal error, and a sound one kept", {
  data <- simulated(40, 5, seed = 17)
  fit <- bestSubsets(data$x, data$y, progress = FALSE)
  validate <- veskal:::validateBestSubsets
  expect_identical(validate(fit), fit)
  # Each case breaks one agreement between the fields.
  breaks <- list(
    "a column in two units" = function(f) {
      f$units$columns[[2L]] <- f$units$columns[[1L]]
      f
    },
    "a searched column in no unit" = function(f) {
      f$units$columns[[2L]] <- character(0)
      f
    },
    "a unit of a column not searched" = function(f) {
      f$units$columns[[2L]] <- "x99"
      f
    },
    "a size that is not the inclusion's" = function(f) {
      f$models$size[2L] <- f$models$size[2L] + 1L
      f
    },
    "inclusion columns that are not the units" = function(f) {
      colnames(f$inclusion) <- rev(colnames(f$inclusion))
      f
    },
    "a forced column that is not searched" = function(f) {
      f$columns$forced <- "x99"
      f
    },
    "a field missing" = function(f) {
      f$factor <- NULL
      f
    }
  )
  for (case in names(breaks)) {
    expect_error(validate(breaks[[case]](fit)), "internal error", info = case)
  }
})
