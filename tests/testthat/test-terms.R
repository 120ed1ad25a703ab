# bestSubsets(select = "terms"): models of whole terms, with marginality (hierarchy), against
# brute force with lm() over every subset of terms.

termData <- function(n = 72, seed = 31) {
  set.seed(seed)
  d <- data.frame(g = factor(sample(c("a", "b", "c"), n, TRUE)),
                  h = factor(sample(c("lo", "hi"), n, TRUE)), u = rnorm(n), v = rnorm(n),
                  w = runif(n, 1, 3))
  d$y <- with(d, 1 + 1.5 * (g == "b") - (g == "c") * u + 0.8 * (h == "hi") * v + 0.6 * u^2 +
                0.4 * v + rnorm(n))
  d
}

# Formulas with a factor and a number interacting, a three-way interaction, poly() and I().
termFormulas <- list(
  "factor by number" = y ~ g * u + v,
  "three-way" = y ~ g * h * u,
  "poly and I" = y ~ g + poly(u, 2) + I(v^2) + v
)

test_that("the best models of whole terms are those of lm() over every subset of terms", {
  d <- termData()
  for (name in names(termFormulas)) {
    f <- termFormulas[[name]]
    for (hierarchy in c(TRUE, FALSE)) {
      label <- paste(name, if (hierarchy) "with" else "without", "hierarchy")
      oracle <- allTermFits(f, d, hierarchy)
      fit <- bestSubsets(f, d, nbest = 2, hierarchy = hierarchy, progress = FALSE)
      expectPerSize(fit, oracle, 2)
      expect_identical(fit$models$df, oracle$df[match(modelKeys(fit), oracle$key)],
                       label = label)
      expect_identical(colnames(inclusion(fit)), c("(Intercept)", attr(terms(f), "term.labels")))
      for (criterion in list("AIC", "BIC", 3)) {
        fit <- bestSubsets(f, d, nbest = 4, criterion = criterion, hierarchy = hierarchy,
                           progress = FALSE)
        values <- switch(as.character(criterion), AIC = oracle$aic, BIC = oracle$bic,
                         oracle$aic + (3 - 2) * (oracle$df + 1))
        expectByCriterion(fit, oracle, values, 4)
      }
      fit <- bestSubsets(f, d, nbest = 3, criterion = "Cp", hierarchy = hierarchy,
                         progress = FALSE)
      expectByCriterion(fit, oracle, oracle$cp, 3)
    }
  }
})

test_that("weights, include and exclude take terms; excluding a term excludes those holding it", {
  d <- termData()
  f <- y ~ g * u + v
  oracle <- allTermFits(f, d, weights = d$w, forced = "g")
  fit <- bestSubsets(f, d, weights = w, include = "g", nbest = 2, progress = FALSE)
  expectPerSize(fit, oracle, 2)
  expect_identical(fit$units$forced, c("(Intercept)", "g"))
  fit <- bestSubsets(f, d, weights = w, exclude = "u", progress = FALSE)
  expect_identical(colnames(inclusion(fit)), c("(Intercept)", "g", "v"))
  expect_identical(fit$units$excluded, c("u", "g:u"))
  expectPerSize(fit, allTermFits(f, d, weights = d$w, exclude = c("u", "g:u")), 1)
  # Terms by number: the candidate terms in formula order.
  expect_identical(bestSubsets(f, d, include = 1, progress = FALSE)$units$forced,
                   c("(Intercept)", "g"))
  # Without hierarchy an interaction may be forced alone.
  fit <- bestSubsets(f, d, include = "g:u", hierarchy = FALSE, progress = FALSE)
  expectPerSize(fit, allTermFits(f, d, hierarchy = FALSE, forced = "g:u"), 1)
})

test_that("nmin and nmax keep the sizes between them, for terms and for columns", {
  d <- termData()
  f <- y ~ g * h * u
  oracle <- allTermFits(f, d)
  fit <- bestSubsets(f, d, nbest = 2, nmin = 3, nmax = 5, progress = FALSE)
  expectPerSize(fit, oracle[oracle$size >= 3 & oracle$size <= 5, ], 2)
  expect_identical(fit$search$sizeRange, c(3L, 5L))
  fit <- bestSubsets(f, d, nbest = 3, nmax = 3, criterion = "BIC", progress = FALSE)
  small <- oracle[oracle$size <= 3, ]
  expectByCriterion(fit, small, small$bic, 3)

  s <- simulated(60, 6, seed = 12)
  X <- cbind("(Intercept)" = 1, s$x)
  columns <- allSubsetFits(X, s$y, forced = "(Intercept)")
  fit <- bestSubsets(s$x, s$y, nbest = 2, nmin = 2, nmax = 4, progress = FALSE)
  expectPerSize(fit, columns[columns$size >= 2 & columns$size <= 4, ], 2)
  fit <- bestSubsets(y ~ ., s$data, nmin = 4, criterion = "AIC", nbest = 3, progress = FALSE)
  large <- columns[columns$size >= 4, ]
  expectByCriterion(fit, large, large$aic, 3)
})

test_that("nmin and nmax give the rows of the whole search of those sizes on any thread count", {
  s <- simulated(120, 16, seed = 13)
  whole <- bestSubsets(s$x, s$y, nbest = 3, threads = 1, progress = FALSE)
  groups <- rep(paste0("g", 1:8), each = 2)
  wholeGroups <- bestSubsets(s$x, s$y, groups = groups, nbest = 2, threads = 1,
                             progress = FALSE)
  for (threads in c(1, 3)) {
    ranged <- bestSubsets(s$x, s$y, nbest = 3, nmin = 3, nmax = 6, threads = threads,
                          progress = FALSE)
    rows <- whole$models$size >= 3 & whole$models$size <= 6
    expect_equal(ranged$models[c("size", "rank", "rss")],
                 whole$models[rows, c("size", "rank", "rss")], ignore_attr = TRUE)
    expect_identical(unname(inclusion(ranged)), unname(inclusion(whole)[rows, ]))
    ranged <- bestSubsets(s$x, s$y, groups = groups, nbest = 2, nmax = 4, threads = threads,
                          progress = FALSE)
    rows <- wholeGroups$models$size <= 4
    expect_equal(ranged$models$rss, wholeGroups$models$rss[rows])
    expect_identical(unname(inclusion(ranged)), unname(inclusion(wholeGroups)[rows, ]))
  }
})

test_that("terms with a size range give the same table on one and several threads", {
  s <- simulated(150, 13, seed = 15)
  d <- s$data
  d$g <- factor(sample(c("a", "b", "c"), nrow(d), TRUE))
  d$y <- d$y + 0.5 * (d$g == "b")
  f <- y ~ . + g:x1
  whole <- bestSubsets(f, d, nbest = 3, threads = 1, progress = FALSE)
  table <- as.data.frame(whole)
  for (threads in c(1, 3)) {
    ranged <- bestSubsets(f, d, nbest = 3, nmin = 4, nmax = 7, threads = threads,
                          progress = FALSE)
    rows <- whole$models$size >= 4 & whole$models$size <= 7
    expect_equal(ranged$models$rss, whole$models$rss[rows])
    expect_identical(unname(inclusion(ranged)), unname(inclusion(whole)[rows, ]))
    byBic <- bestSubsets(f, d, nbest = 3, nmax = 5, criterion = "BIC", threads = threads,
                         progress = FALSE)
    expect_equal(byBic$models$criterion, sort(table$bic[table$size <= 5])[1:3],
                 tolerance = 1e-9)
    if (threads > 1 && veskal:::availableCores() > 1L) expect_gt(ranged$search$threads, 1L)
  }
})

test_that("groups of matrix columns are searched as units", {
  s <- simulated(50, 6, seed = 14)
  groups <- c("a", "b", "a", "c", "c", "d")
  fit <- bestSubsets(s$x, s$y, groups = groups, nbest = 2, progress = FALSE)
  expect_identical(colnames(inclusion(fit)), c("(Intercept)", "a", "b", "c", "d"))
  for (row in which(fit$models$size > 1L)) {
    columns <- names(coef(fit, size = fit$models$size[row], rank = fit$models$rank[row]))
    expect_equal(fit$models$rss[row],
                 deviance(lm(s$y ~ s$x[, setdiff(columns, "(Intercept)")])), tolerance = 1e-9)
  }
  chosen <- lapply(unique(groups), function(g) which(groups == g))
  rss <- vapply(seq_along(chosen), function(g) deviance(lm(s$y ~ s$x[, chosen[[g]]])), 0)
  expect_equal(fit$models$rss[fit$models$size == 2 & fit$models$rank == 1], min(rss))
  expect_identical(fit$models$df, as.integer(inclusion(fit) %*% c(1, 2, 1, 2, 1)))
})

test_that("every method finds the tables of the exhaustive search on terms", {
  d <- termData()
  for (f in termFormulas) {
    for (criterion in list(NULL, "BIC")) {
      want <- bestSubsets(f, d, nbest = 2, criterion = criterion, method = "dca",
                          progress = FALSE)
      for (method in setdiff(searchMethods, "dca")) {
        got <- bestSubsets(f, d, nbest = 2, criterion = criterion, method = method,
                           progress = FALSE)
        expect_equal(got$models, want$models, label = method)
        expect_identical(inclusion(got), inclusion(want), label = method)
      }
    }
  }
})

test_that("refit() is lm() on the formula of the chosen terms: predict, update, anova, drop1", {
  d <- termData()
  newdata <- termData(n = 6, seed = 32)
  for (f in termFormulas) {
    fit <- bestSubsets(f, d, nbest = 2, progress = FALSE)
    for (row in seq_len(nrow(fit$models))) {
      model <- refit(fit, size = fit$models$size[row], rank = fit$models$rank[row])
      labels <- colnames(inclusion(fit))[inclusion(fit)[row, ]][-1L]
      direct <- lm(formulaOfTerms(f, labels), d)
      expect_equal(predict(model, newdata), predict(direct, newdata), tolerance = 1e-9)
      expect_equal(deviance(model), fit$models$rss[row], tolerance = 1e-9)
      expect_equal(coef(model), coef(fit, size = fit$models$size[row],
                                     rank = fit$models$rank[row]), tolerance = 1e-9)
    }
  }
  fit <- bestSubsets(y ~ g * u + v, d, nbest = 2, progress = FALSE)
  row <- which(fit$models$size == 4 & inclusion(fit)[, "g:u"])
  model <- refit(fit, size = 4, rank = fit$models$rank[row])
  expect_identical(attr(terms(model), "term.labels"), c("g", "u", "g:u"))
  expect_equal(deviance(update(model, . ~ . - g:u)), deviance(lm(y ~ g + u, d)))
  expect_identical(rownames(anova(model)), c("g", "u", "g:u", "Residuals"))
  expect_identical(rownames(drop1(model)), c("<none>", "g:u"))
})

test_that("a numeric formula without interactions gives the models of the column search", {
  terms <- bestSubsets(Fertility ~ ., swiss, nbest = 2, progress = FALSE)
  columns <- bestSubsets(Fertility ~ ., swiss, nbest = 2, select = "columns", progress = FALSE)
  expect_identical(terms$models, columns$models)
  expect_identical(inclusion(terms), inclusion(columns))
  expect_identical(terms$search$nodes, columns$search$nodes)
})

test_that("every method of the result shows terms", {
  d <- termData()
  fit <- bestSubsets(y ~ g * u + v, d, nbest = 2, progress = FALSE)
  out <- capture.output(print(fit))
  expect_match(out, "4 terms to choose from; size =", all = FALSE)
  expect_match(out, "^size df rank +RSS +BIC variables$", all = FALSE)
  expect_match(out, " g u g:u$", all = FALSE)
  table <- as.data.frame(fit)
  expect_identical(names(table)[1:3], c("size", "df", "rank"))
  row <- which(table$size == 4 & inclusion(fit)[, "g:u"])
  expect_identical(table$variables[row], "g u g:u")
  expect_equal(table$aic, vapply(seq_len(nrow(table)), function(row) {
    AIC(refit(fit, size = table$size[row], rank = table$rank[row]))
  }, 0), tolerance = 1e-9)
  expect_equal(logLik(fit, size = 4), logLik(refit(fit, size = 4)), tolerance = 1e-9)
  s <- capture.output(print(summary(fit)))
  expect_match(s, "^size df rank", all = FALSE)
  expect_identical(names(coef(fit, size = 4, rank = table$rank[row])),
                   c("(Intercept)", "gb", "gc", "u", "gb:u", "gc:u"))
  expect_error(coef(fit, size = 7), "the number of terms, the intercept counting as one")
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(fit), fit)
  fit <- bestSubsets(y ~ g * u + v, d, criterion = 3, progress = FALSE)
  expect_match(capture.output(print(summary(fit))), "-2 log L \\+ 3 \\(df \\+ 1\\)", all = FALSE)
})

test_that("linearly dependent terms: models of full rank only, redundant columns of a term out", {
  d <- termData()
  d$t <- d$u + d$v
  f <- y ~ g + u + v + t
  expect_warning(fit <- bestSubsets(f, d, nbest = 2, progress = FALSE), "linearly dependent")
  expectPerSize(fit, allTermFits(f, d), 2)
  # A cell of g:h without rows: its column is zero, lm() aliases it in every model holding g:h.
  e <- d[!(d$g == "c" & d$h == "lo"), ]
  expect_warning(fit <- bestSubsets(y ~ g * h, e, progress = FALSE), "\"gc:hlo\"")
  whole <- lm(y ~ g * h, e)
  expect_equal(deviance(fit, size = 4), deviance(whole), tolerance = 1e-9)
  expect_identical(fit$models$df[fit$models$size == 4], whole$rank)
  expect_true("gc:hlo" %in% fit$columns$aliased)
  model <- refit(fit, size = 4)
  expect_identical(formula(model), y ~ g + h + g:h)
  # lm() warns that predictions of a rank-deficient fit may mislead; they agree all the same.
  expect_equal(suppressWarnings(predict(model, d[1:5, ])),
               suppressWarnings(predict(whole, d[1:5, ])), tolerance = 1e-9)
})

test_that("rowChunks() and cvBestSubsets() search terms as in memory; distribute refuses them", {
  d <- termData()
  f <- y ~ g * u + v
  chunked <- bestSubsets(f, rowChunks(split(d, rep(1:3, length.out = nrow(d)))), nbest = 2,
                         progress = FALSE)
  inMemory <- bestSubsets(f, d[order(rep(1:3, length.out = nrow(d))), ], nbest = 2,
                          progress = FALSE)
  expect_equal(chunked$models, inMemory$models)
  expect_identical(inclusion(chunked), inclusion(inMemory))

  foldid <- rep_len(1:4, nrow(d))
  cv <- cvBestSubsets(f, d, foldid = foldid)
  # The fold loop by hand: the best model of terms of each size on the training rows.
  sse <- sapply(1:4, function(k) {
    train <- d[foldid != k, ]
    oracle <- allTermFits(f, train)
    vapply(sort(unique(oracle$size)), function(size) {
      ofSize <- oracle[oracle$size == size, ]
      labels <- strsplit(ofSize$key[which.min(ofSize$rss)], " ", fixed = TRUE)[[1L]][-1L]
      model <- lm(formulaOfTerms(f, labels), train)
      held <- d[foldid == k, ]
      sum((held$y - predict(model, held))^2)
    }, 0)
  })
  expect_equal(cv$table$error, rowSums(sse) / nrow(d), tolerance = 1e-9)

  expect_error(bestSubsets(f, d, distribute = TRUE, progress = FALSE),
               "`distribute = TRUE` searches single columns")
})
