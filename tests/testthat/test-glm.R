# bestSubsets() with family = binomial() or poisson(): brute force with glm() over every
# subset, the flags of degenerate fits, the refit as a glm, and the refusals.

simulatedGlm <- function(n, p, seed, family) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  X[, 2] <- X[, 2] + 0.6 * X[, 1]
  eta <- 0.2 + 0.9 * X[, 1] - 0.7 * X[, 3] + 0.4 * X[, 5]
  y <- if (family == "binomial") rbinom(n, 1, plogis(eta)) else rpois(n, exp(0.5 * eta))
  list(X = X, y = y)
}

test_that("logistic and Poisson searches of columns agree with glm() over every subset", {
  cases <- list(
    list(family = binomial(), seed = 1, weights = FALSE, offset = FALSE),
    list(family = poisson(), seed = 2, weights = TRUE, offset = TRUE),
    list(family = binomial(), seed = 3, weights = TRUE, offset = TRUE)
  )
  for (case in cases) {
    d <- simulatedGlm(90, 6, case$seed, case$family$family)
    w <- if (case$weights) runif(90, 0.5, 2)
    o <- if (case$offset) rnorm(90, sd = 0.3)
    if (case$family$family == "binomial" && case$weights) w <- round(w * 3) + 1
    oracle <- allGlmFits(glmOfColumns(as.data.frame(d$X), d$y, case$family, w, o),
                         colnames(d$X))
    for (nbest in c(1, 3)) {
      fit <- bestSubsets(d$X, d$y, family = case$family, weights = w, offset = o, nbest = nbest)
      expectGlmPerSize(fit, oracle, nbest)
      expect_lte(max(fit$models$gap), 1e-10 * (1 + max(fit$models$deviance)))
    }
    for (criterion in c("AIC", "BIC")) {
      fit <- bestSubsets(d$X, d$y, family = case$family, weights = w, offset = o, nbest = 3,
                         criterion = criterion)
      expectGlmByCriterion(fit, oracle, tolower(criterion), 3)
      every <- bestSubsets(d$X, d$y, family = case$family, weights = w, offset = o, nbest = 3,
                           criterion = criterion, method = "dca")
      shown <- c("size", "df", "rank", "deviance", "criterion")
      expect_equal(every$models[shown], fit$models[shown], tolerance = 1e-9)
      expect_identical(every$inclusion, fit$inclusion)
    }
  }
})

test_that("terms with a factor, cbind trials and interactions under marginality agree with glm()", {
  data(birthwt, package = "MASS")
  bw <- within(birthwt, {
    race <- factor(race)
    bwt <- NULL
  })
  labels <- c("age", "lwt", "race", "smoke", "ptl", "ht", "ui")
  byTerms <- function(data, response, family, offset = NULL) {
    function(chosen) {
      formula <- stats::reformulate(if (length(chosen) > 0L) chosen else "1", response)
      glm(formula, family = family, data = data, offset = offset)
    }
  }
  oracle <- allGlmFits(byTerms(bw, "low", binomial()), labels)
  fit <- bestSubsets(low ~ age + lwt + race + smoke + ptl + ht + ui, bw, family = binomial(),
                     nbest = 3)
  expectGlmPerSize(fit, oracle, 3)
  fit <- bestSubsets(low ~ age + lwt + race + smoke + ptl + ht + ui, bw, family = "binomial",
                     criterion = "AIC", nbest = 3)
  expectGlmByCriterion(fit, oracle, "aic", 3)

  # Trials as cbind(successes, failures), and the same as proportions with weights.
  set.seed(4)
  n <- 60
  trials <- data.frame(a = rnorm(n), b = rnorm(n), c = rnorm(n), g = gl(3, 20))
  trials$m <- sample(1:8, n, replace = TRUE)
  trials$s <- rbinom(n, trials$m, plogis(0.5 * trials$a - 0.4 * as.integer(trials$g)))
  trials$f <- trials$m - trials$s
  trials$prop <- trials$s / trials$m
  oracle <- allGlmFits(byTerms(trials, "cbind(s, f)", binomial()), c("a", "b", "c", "g"))
  counted <- bestSubsets(cbind(s, f) ~ a + b + c + g, trials, family = binomial(), nbest = 2)
  expectGlmPerSize(counted, oracle, 2)
  proportions <- bestSubsets(prop ~ a + b + c + g, trials, weights = m, family = binomial(),
                             nbest = 2)
  expect_equal(proportions$models$deviance, counted$models$deviance, tolerance = 1e-9)

  # a * b under marginality: a:b comes with a and b; an offset term of the formula.
  needs <- list(a = character(0), b = character(0), c = character(0), g = character(0),
                "a:b" = c("a", "b"))
  trials$exposure <- runif(n, 1, 3)
  trials$count <- rpois(n, trials$exposure * exp(0.3 * trials$a * trials$b))
  oracle <- allGlmFits(byTerms(trials, "count", poisson(), log(trials$exposure)),
                       c("a", "b", "c", "g", "a:b"), needs)
  fit <- bestSubsets(count ~ a * b + c + g + offset(log(exposure)), trials, family = poisson(),
                     nbest = 2)
  expectGlmPerSize(fit, oracle, 2)
})

test_that("include, exclude, nmin and nmax keep the subsets glm() brute force keeps", {
  d <- simulatedGlm(100, 6, 10, "binomial")
  columns <- setdiff(colnames(d$X), "x4")
  oracle <- allGlmFits(glmOfColumns(as.data.frame(d$X), d$y, binomial()), columns)
  oracle <- oracle[grepl("x2", oracle$key) & oracle$size >= 3 & oracle$size <= 5, ]
  fit <- bestSubsets(d$X, d$y, family = binomial(), include = "x2", exclude = "x4", nmin = 3,
                     nmax = 5, nbest = 2)
  expectGlmPerSize(fit, oracle, 2)
  fit <- bestSubsets(d$X, d$y, family = binomial(), include = "x2", exclude = "x4", nmin = 3,
                     nmax = 5, nbest = 2, criterion = "BIC")
  expectGlmByCriterion(fit, oracle, "bic", 2)
})

test_that("threads give one table", {
  d <- simulatedGlm(150, 11, 5, "binomial")
  one <- bestSubsets(d$X, d$y, family = binomial(), nbest = 3, threads = 1)
  three <- bestSubsets(d$X, d$y, family = binomial(), nbest = 3, threads = 3)
  expect_identical(three$models, one$models)
  expect_identical(three$inclusion, one$inclusion)
  aic1 <- bestSubsets(d$X, d$y, family = binomial(), criterion = "AIC", nbest = 5, threads = 1)
  aic3 <- bestSubsets(d$X, d$y, family = binomial(), criterion = "AIC", nbest = 5, threads = 3)
  expect_identical(aic3$models, aic1$models)
})

test_that("separation and a group of zero counts are flagged and searched exactly", {
  set.seed(6)
  n <- 40
  X <- matrix(rnorm(n * 4), n, dimnames = list(NULL, paste0("x", 1:4)))
  y <- as.numeric(X[, 1] > 0)
  fit <- bestSubsets(X, y, family = binomial(), nbest = 2)
  withX1 <- fit$inclusion[, "x1"]
  expect_true(all(grepl("separation", fit$models$flag[withX1])))
  # The infimum is 0: the table is within its certified gap of it, and of glm()'s values.
  expect_true(all(fit$models$deviance[withX1] <= 1e-6))
  oracle <- allGlmFits(glmOfColumns(as.data.frame(X), y, binomial()), colnames(X))
  expectGlmPerSize(fit, oracle, 2, tolerance = 1e-6)

  g <- factor(rep(c("a", "b", "c", "d"), each = 10))
  counts <- rpois(n, 3)
  counts[g == "d"] <- 0
  data <- data.frame(counts, g, u = rnorm(n), v = rnorm(n))
  fit <- bestSubsets(counts ~ g + u + v, data, family = poisson())
  expect_true(all(grepl("zero counts", fit$models$flag[fit$inclusion[, "g"]])))
  expect_false(any(nzchar(fit$models$flag[!fit$inclusion[, "g"]])))
  best <- glm(counts ~ g, poisson, data)
  expect_equal(deviance(fit, size = 2), deviance(best), tolerance = 1e-6)
  expect_output(print(fit), "zero counts")
})

test_that("refit() is a glm whose predictions on raw rows equal glm() fitted directly", {
  data(birthwt, package = "MASS")
  bw <- within(birthwt, race <- factor(race))
  fit <- bestSubsets(low ~ age + lwt + race + smoke + ht + ui, bw, family = binomial(),
                     criterion = "BIC")
  chosen <- refit(fit, rank = 1)
  expect_s3_class(chosen, "glm")
  direct <- glm(formula(chosen), binomial(), bw)
  rows <- bw[c(3, 50, 120), ]
  expect_equal(predict(chosen, rows, type = "response"), predict(direct, rows, type = "response"))
  expect_equal(predict(fit, rows, rank = 1, type = "response"),
               predict(direct, rows, type = "response"))
  expect_equal(deviance(fit, rank = 1), deviance(direct), tolerance = 1e-9)
  expect_equal(AIC(fit, rank = 1), AIC(direct), tolerance = 1e-9)
  expect_equal(BIC(fit, rank = 1), BIC(direct), tolerance = 1e-9)
  expect_equal(as.numeric(logLik(fit, rank = 1)), as.numeric(logLik(direct)), tolerance = 1e-9)
  expect_equal(nobs(fit), nobs(direct))
  expect_equal(coef(fit, rank = 1), coef(direct))
  expect_s3_class(anova(chosen, test = "Chisq"), "anova")
  # After a search of every size the marked model is the best by BIC over all sizes, also
  # where a factor makes the models of one size differ in their coefficients.
  everySize <- bestSubsets(low ~ age + lwt + race + smoke + ht + ui, bw, family = binomial())
  expect_equal(BIC(everySize), BIC(direct), tolerance = 1e-9)

  d <- simulatedGlm(80, 5, 7, "poisson")
  o <- rnorm(80, sd = 0.2)
  m <- bestSubsets(d$X, d$y, family = poisson(), offset = o, criterion = "AIC")
  byColumns <- refit(m, rank = 1)
  direct <- glm(d$y ~ ., poisson(), as.data.frame(d$X[, names(coef(byColumns))[-1], drop = FALSE]),
                offset = o)
  expect_equal(unname(fitted(byColumns)), unname(fitted(direct)))
  expect_output(print(summary(m)), "poisson")
})

test_that("bad input to a GLM search is refused naming the argument", {
  d <- simulatedGlm(40, 5, 8, "poisson")
  refusals <- list(
    list(quote(bestSubsets(d$X, (d$y + 0.5) / (max(d$y) + 1), family = binomial())), "0 and 1"),
    list(quote(bestSubsets(d$X, d$y + 2, family = binomial())), "[0, 1]"),
    list(quote(bestSubsets(d$X, -d$y, family = poisson())), "non-negative counts"),
    list(quote(bestSubsets(d$X, d$y, family = Gamma())), "Gamma"),
    list(quote(bestSubsets(d$X, d$y, family = "quasipoisson")), "family"),
    list(quote(bestSubsets(d$X, d$y > 1, family = binomial(link = "probit"))), "probit"),
    list(quote(bestSubsets(d$X, d$y, family = poisson(), offset = 1:3)), "`offset`"),
    list(quote(bestSubsets(d$X, d$y, family = poisson(), criterion = "Cp")), "criterion"),
    list(quote(bestSubsets(d$X, d$y, family = poisson(), distribute = TRUE)), "distribute"),
    list(quote(bestSubsets(d$X, d$y, offset = rep(0, 40))), "`offset`"),
    list(quote(bestSubsets(cbind(d$X, d$X[, 1]), d$y, family = poisson())), "linearly dependent")
  )
  for (refusal in refusals) expect_error(eval(refusal[[1]]), refusal[[2]], fixed = TRUE)
})

test_that("cvBestSubsets(family = binomial()) gives the held-out deviance of a hand-written loop", {
  d <- simulatedGlm(80, 5, 9, "binomial")
  foldid <- rep(1:4, length.out = 80)
  cv <- cvBestSubsets(d$X, d$y, family = binomial(), foldid = foldid)
  deviances <- sapply(1:4, function(k) {
    train <- foldid != k
    fit <- bestSubsets(d$X[train, ], d$y[train], family = binomial())
    sapply(1:6, function(size) {
      chosen <- colnames(d$X)[inclusion(fit)[fit$models$size == size, -1]]
      rows <- as.data.frame(d$X[, chosen, drop = FALSE])
      rows$y <- d$y
      training <- rows[train, , drop = FALSE]
      model <- glm(reformulate(c("1", chosen), "y"), binomial(), training)
      mu <- predict(model, rows[!train, , drop = FALSE], type = "response")
      sum(binomial()$dev.resids(d$y[!train], mu, rep(1, sum(!train))))
    })
  })
  expect_equal(cv$table$error, rowSums(deviances) / 80, tolerance = 1e-8)
  expect_s3_class(refit(cv), "glm")
  expect_error(cvBestSubsets(d$X, d$y, family = binomial(), offset = rnorm(40), folds = 3),
               "`offset` has 40 values", fixed = TRUE)
  expect_error(bestSubsets(y ~ ., rowChunks(list(data.frame(y = d$y, d$X))), family = binomial()),
               "rowChunks()", fixed = TRUE)
})

test_that("a GLM search stopped by a time limit signals R's error and the session goes on", {
  skip_on_cran()
  d <- simulatedGlm(400, 30, 11, "binomial")
  caught <- tryCatch({
    setTimeLimit(elapsed = 0.3, transient = TRUE)
    bestSubsets(d$X, d$y, family = binomial(), method = "dca", progress = FALSE, threads = 2)
    "finished"
  }, error = function(e) conditionMessage(e))
  setTimeLimit()
  expect_match(caught, "time limit")
  fit <- bestSubsets(d$X[, 1:4], d$y, family = binomial(), progress = FALSE)
  expect_identical(nrow(fit$models), 5L)
})
