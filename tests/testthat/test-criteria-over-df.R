# Criteria that count coefficients over terms and groups, whose models of one size have
# different numbers of coefficients: Cp and adjusted R2 by criterion, and the model a search of
# every size marks as the best by BIC, against brute force with lm() over every subset of
# terms, on one thread and several.

# A small data set of two factors (2 to 5 levels) and three numbers, the response weakly
# related to some of them, and its formula of main effects.
randomTermDesign <- function(seed) {
  set.seed(seed)
  n <- sample(24:40, 1L)
  levels <- sample(2:5, 2L, replace = TRUE)
  d <- data.frame(f = factor(sample(letters[seq_len(levels[1L])], n, TRUE)),
                  g = factor(sample(LETTERS[seq_len(levels[2L])], n, TRUE)),
                  x1 = rnorm(n), x2 = rnorm(n), x3 = rnorm(n))
  d$y <- 0.4 * d$x1 + 0.3 * (d$f == "b") - 0.2 * d$x3 + rnorm(n)
  list(data = d, formula = y ~ f + x1 + g + x2 + x3, label = paste("seed", seed))
}

# The oracle's adjusted R2 of every model, from its lm() RSS and coefficients.
oracleAdjR2 <- function(oracle, data) {
  n <- nrow(data)
  tss <- deviance(lm(y ~ 1, data))
  1 - (oracle$rss / (n - oracle$df)) / (tss / (n - 1))
}

# The key of the model a result marks (its terms, as modelKeys() writes them).
markedKey <- function(fit) {
  labels <- names(fit$marked$inclusion)
  paste(labels[fit$marked$inclusion], collapse = " ")
}

# What print() shows of x, as one line of single spaces.
printed <- function(x) gsub(" +", " ", paste(capture.output(print(x)), collapse = " "))

# Checks the results of Cp, adjusted R2 and the BIC mark on one design against its oracle.
expectCriteriaOverDf <- function(design, oracle, nbest, threads = 1L) {
  f <- design$formula
  d <- design$data
  label <- paste(design$label, "nbest", nbest, "threads", threads)
  adjR2 <- oracleAdjR2(oracle, d)
  cp <- bestSubsets(f, d, criterion = "Cp", nbest = nbest, threads = threads, progress = FALSE)
  expect_identical(modelKeys(cp)[1], oracle$key[which.min(oracle$cp)], label = label)
  expect_equal(cp$models$criterion, sort(oracle$cp)[seq_len(nbest)], tolerance = 1e-9,
               label = label)
  byAdjR2 <- bestSubsets(f, d, criterion = "adjR2", nbest = nbest, threads = threads,
                         progress = FALSE)
  expect_identical(modelKeys(byAdjR2)[1], oracle$key[which.max(adjR2)], label = label)
  expect_equal(byAdjR2$models$criterion, sort(adjR2, decreasing = TRUE)[seq_len(nbest)],
               tolerance = 1e-9, label = label)
  # The best by adjusted R2 is the lm() of its terms.
  expect_equal(suppressMessages(summary(refit(byAdjR2))$adj.r.squared),
               max(adjR2), tolerance = 1e-9, label = label)
  everySize <- bestSubsets(f, d, nbest = nbest, threads = threads, progress = FALSE)
  best <- which.min(oracle$bic)
  expect_identical(markedKey(everySize), oracle$key[best], label = label)
  expect_equal(suppressMessages(BIC(everySize)), oracle$bic[best], tolerance = 1e-9,
               label = label)
  byBic <- bestSubsets(f, d, criterion = "BIC", threads = threads, progress = FALSE)
  expect_identical(unname(everySize$marked$inclusion), unname(inclusion(byBic)[1, ]),
                   label = label)
}

test_that("Cp, adjusted R2 and the BIC mark over terms of factors equal lm() over every subset", {
  for (seed in 1:12) {
    design <- randomTermDesign(seed)
    oracle <- allTermFits(design$formula, design$data)
    for (nbest in 1:2) expectCriteriaOverDf(design, oracle, nbest)
  }
})

test_that("with forced terms and a size range the BIC mark is what criterion = \"BIC\" returns", {
  for (seed in 1:6) {
    design <- randomTermDesign(seed)
    for (args in list(list(include = "g"), list(nmin = 2, nmax = 3), list(nmax = 4, nbest = 2))) {
      everySize <- do.call(bestSubsets, c(list(design$formula, design$data, progress = FALSE),
                                          args))
      args$nbest <- NULL
      byBic <- do.call(bestSubsets, c(list(design$formula, design$data, criterion = "BIC",
                                           progress = FALSE), args))
      expect_identical(unname(everySize$marked$inclusion), unname(inclusion(byBic)[1, ]),
                       label = paste(design$label, names(args)[1]))
    }
  }
})

test_that("Cp, adjusted R2 and the BIC mark hold with interactions under marginality", {
  set.seed(77)
  n <- 30
  d <- data.frame(f = factor(sample(c("a", "b", "c", "d"), n, TRUE)),
                  h = factor(sample(c("lo", "hi"), n, TRUE)), u = rnorm(n), v = rnorm(n))
  d$y <- 0.5 * d$u + 0.4 * (d$h == "hi") * d$u + rnorm(n)
  design <- list(data = d, formula = y ~ f * u + h * u + v, label = "interactions")
  oracle <- allTermFits(design$formula, d)
  for (nbest in 1:2) expectCriteriaOverDf(design, oracle, nbest)
})

test_that("Cp, adjusted R2 and the BIC mark over many terms are the same on several threads", {
  # Twelve terms of 1 to 4 columns: enough to search on threads.
  set.seed(5)
  n <- 60
  d <- as.data.frame(matrix(rnorm(n * 9), n, 9, dimnames = list(NULL, paste0("x", 1:9))))
  d$f <- factor(sample(letters[1:5], n, TRUE))
  d$g <- factor(sample(letters[1:3], n, TRUE))
  d$h <- factor(sample(letters[1:2], n, TRUE))
  d$y <- 0.3 * d$x1 - 0.3 * d$x2 + 0.4 * (d$f == "c") + rnorm(n)
  f <- reformulate(c(paste0("x", 1:9), "f", "g", "h"), "y")
  for (nbest in 1:2) {
    for (criterion in list("Cp", "adjR2", NULL)) {
      one <- bestSubsets(f, d, criterion = criterion, nbest = nbest, threads = 1L,
                         progress = FALSE)
      for (threads in 2:3) {
        several <- bestSubsets(f, d, criterion = criterion, nbest = nbest, threads = threads,
                               progress = FALSE)
        label <- paste(if (is.null(criterion)) "every size" else criterion, nbest, threads)
        expect_identical(several$models, one$models, label = label)
        expect_identical(several$marked, one$marked, label = label)
      }
    }
    byBic <- bestSubsets(f, d, criterion = "BIC", threads = 3L, progress = FALSE)
    expect_identical(unname(one$marked$inclusion), unname(inclusion(byBic)[1, ]))
  }
  # The threads' best by Cp is the best of the models of every coefficient count: none of the
  # models that add or drop one term to it has a smaller Cp.
  cp <- bestSubsets(f, d, criterion = "Cp", threads = 3L, progress = FALSE)
  labels <- colnames(inclusion(cp))[-1L]
  chosen <- inclusion(cp)[1, -1L]
  sigma2 <- deviance(lm(f, d)) / df.residual(lm(f, d))
  cpOf <- function(keep) {
    fit <- lm(formulaOfTerms(f, labels[keep]), d)
    deviance(fit) / sigma2 - n + 2 * length(coef(fit))
  }
  neighbours <- vapply(seq_along(labels), function(j) {
    keep <- chosen
    keep[j] <- !keep[j]
    cpOf(keep)
  }, 0)
  expect_true(all(neighbours > cp$models$criterion[1]))
  expect_equal(cpOf(chosen), cp$models$criterion[1], tolerance = 1e-9)
})

test_that("Cp and adjusted R2 over groups of matrix columns count the columns of each group", {
  set.seed(54)
  n <- 32
  x <- matrix(rnorm(n * 6), n, 6, dimnames = list(NULL, paste0("c", 1:6)))
  y <- 0.5 * x[, 1] + 0.3 * x[, 2] + 0.3 * x[, 5] + rnorm(n)
  groups <- c("a", "b", "b", "b", "c", "d")
  X <- cbind("(Intercept)" = 1, x)
  # Every subset of the groups, as lm() fits it.
  keep <- expand.grid(rep(list(c(FALSE, TRUE)), 4L))
  stats <- t(apply(keep, 1L, function(k) {
    columns <- c("(Intercept)", colnames(x)[groups %in% c("a", "b", "c", "d")[k]])
    fit <- lmOfColumns(X, y, columns)
    c(cp = deviance(fit) / (deviance(lm(y ~ x)) / (n - 7)) - n + 2 * length(columns),
      adjR2 = summary(fit)$adj.r.squared)
  }))
  for (nbest in 1:2) {
    cp <- bestSubsets(x, y, groups = groups, criterion = "Cp", nbest = nbest, progress = FALSE)
    expect_equal(cp$models$criterion, sort(stats[, "cp"])[seq_len(nbest)], tolerance = 1e-9)
    adj <- bestSubsets(x, y, groups = groups, criterion = "adjR2", nbest = nbest,
                       progress = FALSE)
    expect_equal(adj$models$criterion, sort(stats[, "adjR2"], decreasing = TRUE)[seq_len(nbest)],
                 tolerance = 1e-9)
  }
})

test_that("the issue's data: Cp and adjusted R2 pick y ~ x1 over a factor of four levels", {
  set.seed(10)
  n <- 30
  d <- data.frame(f = factor(sample(letters[1:4], n, TRUE)), x1 = rnorm(n), x2 = rnorm(n))
  d$y <- 0.4 * d$x1 + rnorm(n)
  full <- lm(y ~ f + x1 + x2, d)
  best <- lm(y ~ x1, d)
  cpOfBest <- deviance(best) / (deviance(full) / df.residual(full)) - n + 2 * 2
  expect_equal(cpOfBest, -0.084, tolerance = 1e-3 / 0.084)
  for (nbest in 1:3) {
    cp <- bestSubsets(y ~ f + x1 + x2, d, criterion = "Cp", nbest = nbest, progress = FALSE)
    expect_identical(modelKeys(cp)[1], "(Intercept) x1")
    expect_equal(cp$models$criterion[1], cpOfBest, tolerance = 1e-10)
    adj <- bestSubsets(y ~ f + x1 + x2, d, criterion = "adjR2", nbest = nbest,
                       progress = FALSE)
    expect_identical(modelKeys(adj)[1], "(Intercept) x1")
    expect_equal(adj$models$criterion[1], summary(best)$adj.r.squared, tolerance = 1e-10)
  }
})

test_that("the issue's Titanic: the BIC mark is what criterion = \"BIC\" returns, and the default", {
  ts <- as.data.frame(Titanic)
  fm <- log(Freq + 1) ~ (Class + Sex + Age)^2 + Survived
  byBic <- bestSubsets(fm, ts, criterion = "BIC", progress = FALSE)
  want <- lm(log(Freq + 1) ~ Class + Sex + Age, ts)
  expect_equal(byBic$models$criterion[1], BIC(want), tolerance = 1e-10)
  for (nbest in 1:2) {
    fit <- bestSubsets(fm, ts, nbest = nbest, progress = FALSE)
    expect_identical(unname(fit$marked$inclusion), unname(inclusion(byBic)[1, ]))
    expect_identical(fit$marked$foundBy, "search")
    expect_message(value <- BIC(fit), "^The best model by BIC: size 4")
    expect_equal(value, BIC(want), tolerance = 1e-10)
    expect_equal(suppressMessages(coef(fit)), coef(want), tolerance = 1e-10)
    expect_equal(suppressMessages(predict(fit, ts[1:5, ])), predict(want, ts[1:5, ]),
                 tolerance = 1e-10)
    expect_equal(deviance(suppressMessages(refit(fit))), deviance(want), tolerance = 1e-10)
    expect_identical(attr(terms(suppressMessages(refit(fit))), "term.labels"),
                     c("Class", "Sex", "Age"))
    # print() and summary() say which model is marked and how the search found it; the table
    # of the best one of every size does not hold it.
    expect_match(printed(fit), paste0("Best by BIC over all sizes: size 4 (df 6), BIC 120.87 ",
                                      "(found by a search by BIC over all sizes"), fixed = TRUE)
    expect_match(printed(summary(fit)), "found by a search by BIC over all sizes")
  }
  fit <- bestSubsets(fm, ts, progress = FALSE)
  expect_true(is.na(fit$marked$row))
  expect_match(printed(fit), "not among the best 1 of its size: Class Sex Age")
  expect_true(is.na(summary(fit)$best))
  # The plot circles the marked model.
  pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_silent(plot(fit))
})

test_that("columns and terms of one column each mark the table's best by BIC, without a search", {
  plain <- bestSubsets(Fertility ~ ., swiss, progress = FALSE)
  expect_identical(plain$marked$foundBy, "table")
  expect_identical(plain$marked$row, summary(plain)$best)
  expect_identical(plain$marked$row, which.min(as.data.frame(plain)$bic))
  expect_match(printed(plain), "the best in the table, as every model of a size has the same number")
})
