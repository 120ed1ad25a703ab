# Logistic and Poisson models of terms coded as glm() codes the formula of their terms:
# interactions without their margins, formulas without intercept; against glm() over every
# subset of the terms.

# Every model of terms of f (by label) that the search may choose, fitted by glm() on the
# formula of its terms: under hierarchy only those in which every term comes with each term
# whose variables it holds. Keys as modelKeys() gives them; size counts the terms (and the
# intercept), df the coefficients glm() estimates.
allGlmTermFits <- function(f, data, family, hierarchy, weights = NULL) {
  data$.w <- if (is.null(weights)) rep(1, nrow(data)) else weights
  mt <- terms(f, data = data)
  labels <- attr(mt, "term.labels")
  holds <- attr(mt, "factors") > 0
  intercept <- attr(mt, "intercept") == 1L
  chosen <- unlist(lapply(0:length(labels), function(k) combn(labels, k, simplify = FALSE)),
                   recursive = FALSE)
  rows <- lapply(chosen, function(extra) {
    keep <- which(labels %in% extra)
    if (hierarchy && !isMarginal(keep, holds)) return(NULL)
    if (length(keep) == 0L && !intercept) return(NULL)
    fit <- suppressWarnings(glm(formulaOfTerms(f, labels[keep]), family, data, weights = .w))
    data.frame(key = paste(c(if (intercept) "(Intercept)", labels[keep]), collapse = " "),
               size = length(keep) + intercept, df = fit$rank, deviance = deviance(fit),
               aic = AIC(fit), bic = BIC(fit), stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

glmCodingData <- function(n = 80, seed = 8) {
  set.seed(seed)
  d <- data.frame(a = factor(sample(c("p", "q"), n, TRUE)),
                  b = factor(sample(c("r", "s", "t"), n, TRUE)),
                  u = rnorm(n), v = rnorm(n))
  eta <- with(d, 0.3 + (a == "q") * u - 0.8 * (b == "t") + 0.5 * u * (b == "s") + 0.3 * v)
  d$yb <- rbinom(n, 1, plogis(eta))
  d$yc <- rpois(n, exp(0.5 + eta / 2))
  d
}

glmCodingCases <- list(
  "logistic, numeric by 3 levels, margin absent" = list(f = yb ~ a + u + b:u,
                                                        family = binomial()),
  "logistic, no intercept, two factors" = list(f = yb ~ a + b + u - 1, family = binomial()),
  "Poisson, interactions without margins" = list(f = yc ~ u + b:u + a:v + v,
                                                 family = poisson())
)

test_that("every model of terms has the deviance and df of glm() on the formula of its terms", {
  d <- glmCodingData()
  for (name in names(glmCodingCases)) {
    case <- glmCodingCases[[name]]
    for (hierarchy in c(TRUE, FALSE)) {
      label <- paste(name, if (hierarchy) "with" else "without", "hierarchy")
      oracle <- allGlmTermFits(case$f, d, case$family, hierarchy)
      fit <- suppressWarnings(bestSubsets(case$f, d, family = case$family, nbest = 3,
                                          hierarchy = hierarchy))
      expectGlmPerSize(fit, oracle, 3)
      expect_identical(fit$models$df, oracle$df[match(modelKeys(fit), oracle$key)],
                       label = label)
      expect_equal(suppressMessages(BIC(fit)), min(oracle$bic), tolerance = 1e-7,
                   label = label)
      byBic <- suppressWarnings(bestSubsets(case$f, d, family = case$family, nbest = 3,
                                            criterion = "BIC", hierarchy = hierarchy))
      expectGlmByCriterion(byBic, oracle, "bic", 3)
      # A size range, and a forced term: the oracle's models of those sizes, or holding it.
      ranged <- suppressWarnings(bestSubsets(case$f, d, family = case$family, nbest = 2,
                                             nmin = 2, nmax = 3, hierarchy = hierarchy))
      expectGlmPerSize(ranged, oracle[oracle$size %in% 2:3, ], 2)
      forced <- attr(terms(case$f), "term.labels")[1L]
      holding <- vapply(strsplit(oracle$key, " "), function(k) forced %in% k, NA)
      withForced <- suppressWarnings(bestSubsets(case$f, d, family = case$family, nbest = 2,
                                                 include = forced, hierarchy = hierarchy))
      expectGlmPerSize(withForced, oracle[holding, ], 2)
      # The refit of the best model of size 2 is glm() on the formula of its terms.
      key <- modelKeys(fit)[fit$models$size == 2L & fit$models$rank == 1L]
      terms <- setdiff(strsplit(key, " ")[[1L]], "(Intercept)")
      direct <- glm(formulaOfTerms(case$f, terms), case$family, d)
      expect_equal(deviance(refit(fit, size = 2)), deviance(direct), tolerance = 1e-7,
                   label = label)
      expect_equal(unname(predict(fit, d[1:4, ], size = 2, type = "response")),
                   unname(predict(direct, d[1:4, ], type = "response")), tolerance = 1e-6,
                   label = label)
    }
  }
})

test_that("folds of recoded terms give the held-out deviance of a glm() loop over the terms", {
  d <- glmCodingData()
  foldid <- rep_len(1:4, nrow(d))
  for (name in names(glmCodingCases)[1:2]) {
    case <- glmCodingCases[[name]]
    cv <- suppressWarnings(cvBestSubsets(case$f, d, family = case$family, hierarchy = FALSE,
                                         foldid = foldid))
    losses <- sapply(1:4, function(k) {
      train <- d[foldid != k, ]
      held <- d[foldid == k, ]
      oracle <- allGlmTermFits(case$f, train, case$family, FALSE)
      vapply(cv$table$size, function(size) {
        ofSize <- oracle[oracle$size == size, ]
        terms <- setdiff(strsplit(ofSize$key[which.min(ofSize$deviance)], " ")[[1L]],
                         "(Intercept)")
        model <- suppressWarnings(glm(formulaOfTerms(case$f, terms), case$family, train))
        mu <- predict(model, held, type = "response")
        sum(case$family$dev.resids(held[[all.vars(case$f)[1L]]], mu, rep(1, nrow(held))))
      }, 0)
    })
    expect_equal(cv$table$error, rowSums(losses) / nrow(d), tolerance = 1e-6, label = name)
  }
})
