# Models of terms coded as lm() codes the formula of their terms: interactions without their
# margins, formulas without intercept, releveled factors; refit and predict on raw rows.

codingData <- function(n = 60, seed = 7) {
  set.seed(seed)
  d <- data.frame(a = factor(sample(c("p", "q"), n, TRUE)),
                  b = factor(sample(c("r", "s", "t"), n, TRUE)),
                  e = factor(sample(c("k1", "k2", "k3", "k4", "k5"), n, TRUE)),
                  u = rnorm(n), v = rnorm(n))
  d$y <- with(d, 1 + (a == "q") * u + 0.7 * (b == "t") - 0.5 * (e == "k3") * v + 0.4 * u +
                rnorm(n))
  d
}

# Formulas whose models the whole formula's design codes otherwise than lm() codes them.
codingFormulas <- list(
  "numeric by 3 levels, margin absent" = y ~ a + u + b:u,
  "numeric by 5 levels and two factors" = y ~ u + e:u + a:b + v,
  "factor by factor, margins present" = y ~ a * b + v,
  "poly() by a factor, margin absent" = y ~ a + poly(u, 2) + poly(u, 2):b,
  "no intercept, two factors" = y ~ a + b + u - 1,
  "no intercept, factors only" = y ~ a + b + e - 1,
  "no intercept, 5 levels and an interaction" = y ~ e + a + a:u + v - 1
)

test_that("every model of terms has the RSS and df of lm() on the formula of its terms", {
  d <- codingData()
  for (name in names(codingFormulas)) {
    f <- codingFormulas[[name]]
    for (hierarchy in c(TRUE, FALSE)) {
      label <- paste(name, if (hierarchy) "with" else "without", "hierarchy")
      oracle <- allTermFits(f, d, hierarchy)
      # (y ~ a:b codes every cell beside the intercept, which the search warns of.)
      fit <- quiet(bestSubsets(f, d, nbest = 40, hierarchy = hierarchy, progress = FALSE))
      expectPerSize(fit, oracle, 40)
      expect_identical(fit$models$df, oracle$df[match(modelKeys(fit), oracle$key)],
                       label = label)
      # The model marked after a search of every size is the best by BIC.
      expect_equal(suppressMessages(BIC(fit)), min(oracle$bic), label = label)
      fit <- quiet(bestSubsets(f, d, nbest = 3, criterion = "BIC", hierarchy = hierarchy,
                               progress = FALSE))
      expectByCriterion(fit, oracle, oracle$bic, 3)
      # The result does not depend on the reference levels.
      releveled <- transform(d, b = relevel(b, "t"), e = relevel(e, "k4"), a = relevel(a, "q"))
      again <- quiet(bestSubsets(f, releveled, nbest = 3, criterion = "BIC",
                                 hierarchy = hierarchy, progress = FALSE))
      expect_equal(again$models$rss, fit$models$rss, tolerance = 1e-10, label = label)
      expect_identical(modelKeys(again), modelKeys(fit), label = label)
    }
  }
})

test_that("the reproducers: birthwt with age:race, crabs without intercept", {
  skip_if_not_installed("MASS")
  d <- transform(MASS::birthwt, race = factor(race, labels = c("white", "black", "other")))
  f <- bwt ~ age + lwt + race + smoke + ui + age:race
  fit <- bestSubsets(f, d, hierarchy = FALSE, progress = FALSE)
  best <- lm(bwt ~ ui + age:race, d)
  expect_equal(deviance(fit, size = 3), deviance(best))
  r <- refit(fit, size = 3)
  expect_equal(formula(r), bwt ~ ui + age:race, ignore_attr = TRUE)
  expect_equal(predict(fit, d[1:3, ], size = 3), predict(best, d[1:3, ]))
  expect_equal(coef(fit, size = 3), coef(best))
  expect_equal(fitted(fit, size = 3), fitted(best))
  d$race <- relevel(d$race, "black")
  expect_equal(deviance(bestSubsets(f, d, hierarchy = FALSE, progress = FALSE), size = 3),
               deviance(best))

  crabs <- MASS::crabs
  fit <- bestSubsets(CW ~ sp + sex + FL - 1, crabs, nbest = 3, progress = FALSE)
  row <- which(modelKeys(fit) == "sex FL")
  expect_equal(fit$models$rss[row], deviance(lm(CW ~ sex + FL - 1, crabs)))
  expect_identical(fit$models$df[row], 3L)
  expect_equal(coef(fit, size = 2, rank = fit$models$rank[row]),
               coef(lm(CW ~ sex + FL - 1, crabs)))
  shown <- paste(capture.output(print(fit)), collapse = " ")
  expect_no_match(shown, "intercept counting")
  expect_match(shown, "size df rank")
})

test_that("include, exclude and nmin/nmax keep lm()'s coding", {
  d <- codingData()
  f <- y ~ a + u + b:u
  oracle <- allTermFits(f, d, hierarchy = FALSE, forced = "u:b")
  fit <- bestSubsets(f, d, include = "u:b", nbest = 10, hierarchy = FALSE, progress = FALSE)
  expectPerSize(fit, oracle, 10)
  # Leaving out `u` leaves it in the span of b:u.
  oracle <- allTermFits(f, d, hierarchy = FALSE, exclude = "u")
  fit <- bestSubsets(f, d, exclude = "u", nbest = 10, hierarchy = FALSE, progress = FALSE)
  expectPerSize(fit, oracle, 10)
  all <- allTermFits(f, d, hierarchy = FALSE)
  fit <- bestSubsets(f, d, nmin = 2, nmax = 3, nbest = 10, hierarchy = FALSE, progress = FALSE)
  expectPerSize(fit, all[all$size %in% 2:3, ], 10)
})

test_that("refit and predict of every model work on raw rows, with only the used variables", {
  d <- codingData()
  new <- codingData(n = 5, seed = 99)
  for (f in codingFormulas) {
    fit <- bestSubsets(f, d, nbest = 2, hierarchy = FALSE, progress = FALSE)
    for (row in seq_len(nrow(fit$models))) {
      size <- fit$models$size[row]
      rank <- fit$models$rank[row]
      r <- refit(fit, size = size, rank = rank)
      expect_equal(deviance(r), fit$models$rss[row])
      used <- all.vars(formula(r))[-1L]
      # lm() aliases a column of y ~ a:b and warns when it predicts from it.
      expect_equal(predict(fit, new[used], size = size, rank = rank),
                   suppressWarnings(predict(r, new)))
    }
  }
})

test_that("predict() passes interval and se.fit to predict.lm() on the refit", {
  d <- codingData()
  new <- codingData(n = 4, seed = 3)
  fit <- bestSubsets(y ~ a + u + b:u + v, d, hierarchy = FALSE, progress = FALSE)
  r <- refit(fit, size = 3)
  used <- all.vars(formula(r))[-1L]
  for (args in list(list(interval = "confidence"), list(interval = "prediction", level = 0.9),
                    list(se.fit = TRUE))) {
    expect_equal(do.call(predict, c(list(fit, new[used], size = 3), args)),
                 do.call(predict, c(list(r, new), args)))
  }
  expect_equal(predict(fit, size = 3, interval = "confidence"),
               predict(r, interval = "confidence"))

  # Columns: the refit of design columns, from new rows that lack the unused variables.
  new <- transform(d[c(3, 8, 21, 40), ], u = u + 1, v = v - 1)
  fit <- bestSubsets(y ~ e + u + v, d, select = "columns", progress = FALSE)
  row <- which(fit$models$size == 3)[1L]
  columns <- setdiff(colnames(inclusion(fit))[inclusion(fit)[row, ]], "(Intercept)")
  full <- predict(fit, new, size = 3, interval = "prediction")
  r <- refit(fit, size = 3)
  X <- model.matrix(y ~ e + u + v, new)
  frame <- setNames(as.data.frame(X[, columns, drop = FALSE]), columns)
  expect_equal(unname(full), unname(predict(r, frame, interval = "prediction")))
  needed <- intersect(c("e", "u", "v"), c(if (any(grepl("^e", columns))) "e",
                                          intersect(columns, c("u", "v"))))
  expect_equal(predict(fit, new[needed], size = 3), predict(fit, new, size = 3))

  # The matrix method: only the chosen columns by name.
  s <- simulated(40, 4, seed = 5)
  fit <- bestSubsets(s$x, s$y, progress = FALSE)
  r <- refit(fit, size = 2)
  chosen <- setdiff(names(coef(r)), "(Intercept)")
  newX <- s$x[1:3, chosen, drop = FALSE]
  expect_equal(unname(predict(fit, newX, size = 2, se.fit = TRUE)$fit),
               unname(predict(r, as.data.frame(newX), se.fit = TRUE)$fit))
})

test_that("names of 4,095 characters or more give a working fit", {
  set.seed(2)
  for (length in c(4094L, 4095L, 5000L)) {
    long <- strrep("n", length)
    d <- data.frame(y = rnorm(30), x = rnorm(30), g = gl(3, 10), z = rnorm(30))
    names(d)[2:3] <- c(long, paste0(long, "g"))
    f <- y ~ .
    fit <- suppressWarnings(bestSubsets(f, d, progress = FALSE))
    full <- suppressWarnings(lm(y ~ ., d))
    expect_equal(min(fit$models$rss), deviance(full), label = paste(length, "characters"))
    expect_equal(unname(suppressWarnings(predict(fit, d[1:3, ], size = 4))),
                 unname(suppressWarnings(predict(full, d[1:3, ]))))
    fit <- suppressWarnings(bestSubsets(f, d, select = "columns", progress = FALSE))
    expect_equal(min(fit$models$rss), deviance(full))
    expect_equal(unname(suppressWarnings(predict(fit, d[1:3, ], size = 5))),
                 unname(suppressWarnings(predict(full, d[1:3, ]))))
    expect_length(suppressWarnings(coef(fit, size = 5)), 5L)
  }
  # Beyond R's 10,000 bytes of a variable name, the refit of matrix columns cuts the name.
  x <- cbind(rnorm(30), rnorm(30))
  colnames(x) <- c(strrep("m", 10001), "b")
  y <- drop(x %*% c(1, -1)) + rnorm(30)
  fit <- bestSubsets(x, y, progress = FALSE)
  # (model.matrix() cuts the coefficient names of the refit at 4,095 bytes, with a warning.)
  r <- suppressWarnings(refit(fit, size = 3))
  direct <- suppressWarnings(lm(y ~ x))
  expect_equal(deviance(r), deviance(direct))
  expect_equal(suppressWarnings(predict(fit, x[1:2, ], size = 3, interval = "confidence")),
               suppressWarnings(predict(direct, list(x = x[1:2, ]), interval = "confidence")),
               ignore_attr = TRUE)
})

test_that("cvBestSubsets() searches every fold with lm()'s coding of the terms", {
  d <- codingData()
  foldid <- rep_len(1:4, nrow(d))
  for (f in list(y ~ a + u + b:u, y ~ a + b + u - 1)) {
    cv <- cvBestSubsets(f, d, foldid = foldid, hierarchy = FALSE)
    # The fold loop by hand: the best model of terms of each size on the training rows.
    sse <- sapply(1:4, function(k) {
      train <- d[foldid != k, ]
      oracle <- allTermFits(f, train, hierarchy = FALSE)
      vapply(sort(unique(oracle$size)), function(size) {
        ofSize <- oracle[oracle$size == size, ]
        labels <- setdiff(strsplit(ofSize$key[which.min(ofSize$rss)], " ", fixed = TRUE)[[1L]],
                          "(Intercept)")
        model <- lm(formulaOfTerms(f, labels), train)
        held <- d[foldid == k, ]
        sum((held$y - predict(model, held))^2)
      }, 0)
    })
    expect_equal(cv$table$error, rowSums(sse) / nrow(d), tolerance = 1e-9)
  }
})

test_that("a search on chunks refuses models that lm() codes otherwise than the whole formula", {
  d <- codingData()
  chunks <- rowChunks(split(d, rep(1:2, length.out = nrow(d))))
  expect_error(bestSubsets(y ~ a + u + b:u, chunks, hierarchy = FALSE, progress = FALSE),
               "on rowChunks\\(\\), the models of terms")
  expect_error(bestSubsets(y ~ a + b + u - 1, chunks, progress = FALSE), "add the intercept")
  fit <- bestSubsets(y ~ a + u + b:u, chunks, progress = FALSE)
  expect_equal(fit$models$rss, bestSubsets(y ~ a + u + b:u, d[order(rep(1:2, 30)), ],
                                           progress = FALSE)$models$rss)
})

test_that("the pieces of implied blocks give the same table on one and several threads", {
  d <- codingData(n = 80)
  set.seed(4)
  extra <- matrix(rnorm(80 * 10), 80, dimnames = list(NULL, paste0("x", 1:10)))
  d <- cbind(d, extra)
  f <- reformulate(c("a", "u", "b:u", colnames(extra)), "y")
  one <- bestSubsets(f, d, nbest = 3, hierarchy = FALSE, threads = 1, progress = FALSE)
  two <- bestSubsets(f, d, nbest = 3, hierarchy = FALSE, threads = 2, progress = FALSE)
  expect_identical(two$models, one$models)
  expect_identical(inclusion(two), inclusion(one))
  byBic <- bestSubsets(f, d, nbest = 3, hierarchy = FALSE, threads = 2, criterion = "BIC",
                       progress = FALSE)
  expect_equal(byBic$models$rss[1L], deviance(refit(byBic, rank = 1)))
  expect_equal(BIC(byBic, rank = 1), BIC(refit(byBic, rank = 1)))
})
