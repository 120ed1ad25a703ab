# Results free of the data's units: a design and its response scaled together give the same
# models, the RSS scaled with the response's square, for every method and thread count; what no
# double holds is refused with status 1 and a clear error.

methods <- c("bba", "pbba", "xbba1", "xbba2", "dca", "hbba")
scales <- c(1e-150, 1e-85, 1e-80, 1e80, 1e150)

# The design of the issue's reproducer, on which the bounds of today's search cut the best
# subsets at 1e-85 and 1e80.
set.seed(101)
X <- matrix(rnorm(480), 60, dimnames = list(NULL, paste0("x", 1:8)))
y <- drop(X %*% rnorm(8)) + 3 * rnorm(60)

# Brute force by qr() on the data as given: every model of the intercept and some columns of
# x, its key (as modelKeys() gives it), size, RSS and BIC (as BIC(lm()) gives it).
scaledOracle <- function(x, y) {
  n <- nrow(x)
  chosen <- unlist(lapply(0:ncol(x), function(k) utils::combn(colnames(x), k, simplify = FALSE)),
                   recursive = FALSE)
  rss <- vapply(chosen, function(columns) {
    sum(qr.resid(qr(cbind(1, x[, columns, drop = FALSE])), y)^2)
  }, numeric(1))
  size <- lengths(chosen) + 1
  data.frame(key = vapply(chosen, function(columns) paste(c("(Intercept)", columns),
                                                          collapse = " "), ""),
             size = size, rss = rss,
             bic = n * (log(2 * pi * rss / n) + 1) + log(n) * (size + 1))
}

# The table of every size against the oracle: the nbest smallest RSS of each size, each the
# RSS of its own model (ties may come in any order).
expectSmallest <- function(fit, oracle, nbest, label) {
  best <- do.call(rbind, lapply(split(oracle, oracle$size), function(o) {
    utils::head(o[order(o$rss), ], nbest)
  }))
  expect_equal(fit$models$size, best$size, label = label)
  expect_equal(fit$models$rss, best$rss, tolerance = 1e-9, label = label)
  expect_equal(fit$models$rss, oracle$rss[match(modelKeys(fit), oracle$key)],
               tolerance = 1e-9, label = label)
}

test_that("a rescaled design gives the rescaled table of brute force, by every method", {
  upToThree <- lapply(methods, function(method) {
    bestSubsets(X, y, method = method, nmax = 3, progress = FALSE)$models$rss
  })
  for (s in scales) {
    oracle <- scaledOracle(X * s, y * s)
    for (m in seq_along(methods)) {
      method <- methods[m]
      label <- paste(method, "at", format(s))
      fit <- bestSubsets(X * s, y * s, method = method, nbest = 2, progress = FALSE)
      expectSmallest(fit, oracle, nbest = 2, label)
      small <- bestSubsets(X * s, y * s, method = method, nmax = 3, progress = FALSE)
      expect_equal(small$models$rss / s^2, upToThree[[m]], tolerance = 1e-9,
                   label = paste(label, "up to size 3"))
      byBic <- bestSubsets(X * s, y * s, method = method, criterion = "BIC", nbest = 3,
                           progress = FALSE)
      expect_equal(modelKeys(byBic), oracle$key[order(oracle$bic)[1:3]], label = label)
      expect_equal(byBic$models$criterion, sort(oracle$bic)[1:3], tolerance = 1e-9,
                   label = label)
    }
  }
})

test_that("several threads give the rescaled table of the unscaled search", {
  set.seed(7)
  wide <- matrix(rnorm(40 * 14), 40, dimnames = list(NULL, paste0("x", 1:14)))
  wide[, 2] <- wide[, 2] + 0.7 * wide[, 1]
  response <- drop(wide %*% (rnorm(14) * rbinom(14, 1, 0.5))) + rnorm(40)
  for (method in methods) {
    reference <- bestSubsets(wide, response, method = method, threads = 1, progress = FALSE)
    for (s in c(1e-150, 1e150)) {
      for (criterion in list(NULL, "AIC", "Cp", "adjR2")) {
        fit <- bestSubsets(wide * s, response * s, method = method, threads = 2,
                           criterion = criterion, nbest = 2, progress = FALSE)
        expected <- bestSubsets(wide, response, method = method, threads = 1,
                                criterion = criterion, nbest = 2, progress = FALSE)
        label <- paste(method, "at", format(s), "by", if (is.null(criterion)) "size" else
          criterion)
        expect_identical(unname(fit$inclusion), unname(expected$inclusion), label = label)
        expect_equal(fit$models$rss / s^2, expected$models$rss, tolerance = 1e-9,
                     label = label)
      }
      fit <- bestSubsets(wide * s, response * s, method = method, threads = 2,
                         progress = FALSE)
      expect_identical(unname(fit$inclusion), unname(reference$inclusion))
      # Each model's RSS is the one lm.fit() gives it on the scaled data.
      scaledX <- wide * s
      scaledY <- response * s
      own <- vapply(seq_len(nrow(fit$inclusion)), function(i) {
        columns <- setdiff(colnames(fit$inclusion)[fit$inclusion[i, ]], "(Intercept)")
        sum(lm.fit(cbind(1, scaledX[, columns, drop = FALSE]), scaledY)$residuals^2)
      }, numeric(1))
      expect_equal(fit$models$rss, own, tolerance = 1e-9)
    }
  }
})

test_that("a search of subtrees on futures gives the rescaled table, cuts shared between them", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  set.seed(7)
  wide <- matrix(rnorm(40 * 16), 40)
  response <- drop(wide %*% (rnorm(16) * rbinom(16, 1, 0.5))) + rnorm(40)
  for (criterion in list(NULL, "BIC")) {
    expected <- bestSubsets(wide, response, nbest = 2, criterion = criterion, progress = FALSE)
    for (s in c(1e-85, 1e80)) {
      fit <- bestSubsets(wide * s, response * s, nbest = 2, criterion = criterion,
                         distribute = TRUE, progress = FALSE)
      expect_identical(unname(fit$inclusion), unname(expected$inclusion), label = format(s))
      expect_equal(fit$models$rss / s^2, expected$models$rss, tolerance = 1e-9,
                   label = format(s))
    }
  }
})

test_that("the native entry gives the rescaled table and refuses what no double holds", {
  z <- native_data(nobs = 30, nvar = 6, seed = 22)
  for (method in methods) {
    for (penalty in c(0, log(30))) {
      reference <- veskal_native(method, z, nbest = 2, penalty = penalty)
      # Ranks no subset fills (size 6 has one) hold the largest double at every scale.
      filled <- reference$rss != double_xmax
      for (s in c(1e-85, 1e80, 1e-150, 1e150)) {
        out <- veskal_native(method, z * s, nbest = 2, penalty = penalty)
        label <- paste(method, "penalty", penalty, "at", format(s))
        expect_identical(out$status, 0L, label = label)
        expect_identical(out$inclusion, reference$inclusion, label = label)
        expect_identical(out$rss == double_xmax, !filled, label = label)
        expect_equal(out$rss[filled] / s^2, reference$rss[filled], tolerance = 1e-9,
                     label = label)
        if (penalty != 0) {
          expect_equal(out$aic[filled], reference$aic[filled] + 30 * log(s^2),
                       tolerance = 1e-9, label = label)
        }
      }
      # Squares that overflow or underflow a double: status 1, nothing written.
      for (s in c(1e160, 1e-160)) {
        out <- veskal_native(method, z * s, nbest = 2, penalty = penalty, rss_fill = -7,
                             node_fill = 42L)
        label <- paste(method, "penalty", penalty, "at", format(s))
        expect_identical(out$status, 1L, label = label)
        expect_true(all(out$rss == -7), label = label)
      }
    }
  }
})

test_that("design columns of any scale a double holds give the same models", {
  reference <- bestSubsets(X, y, nbest = 2, progress = FALSE)
  for (s in c(1e-160, 1e160, 1e300)) {
    fit <- bestSubsets(X * s, y, nbest = 2, progress = FALSE)
    expect_identical(fit$inclusion, reference$inclusion, label = format(s))
    expect_equal(fit$models$rss, reference$models$rss, tolerance = 1e-9, label = format(s))
    expect_equal(coef(fit, size = 3)[-1] * s, coef(reference, size = 3)[-1], tolerance = 1e-9,
                 label = format(s))
  }
})

test_that("data whose RSS no double holds get a clear error", {
  expect_error(bestSubsets(X * 1e160, y * 1e160, progress = FALSE), "divide it by a power of ten")
  expect_error(bestSubsets(X * 1e-160, y * 1e-160, progress = FALSE),
               "response is too small in scale to fit: .* multiply it by a power of ten")
})

test_that("one huge weight is no perfect fit: the criteria are those of lm()", {
  d <- data.frame(y = y, X)
  for (weight in c(1e12, 1e30)) {
    w <- rep(1, 60)
    w[1] <- weight
    fit <- quiet(bestSubsets(y ~ ., d, weights = w, criterion = "BIC", nbest = 3,
                             progress = FALSE))
    expect_false(fit$perfectFit)
    chosen <- vapply(seq_len(nrow(fit$inclusion)), function(i) {
      terms <- setdiff(colnames(fit$inclusion)[fit$inclusion[i, ]], "(Intercept)")
      rhs <- if (length(terms) == 0L) quote(1) else
        Reduce(function(a, b) call("+", a, b), lapply(terms, as.name))
      BIC(lm(eval(call("~", quote(y), rhs)), data = d, weights = w))
    }, numeric(1))
    expect_true(all(is.finite(fit$models$criterion)), label = format(weight))
    expect_equal(fit$models$criterion, chosen, tolerance = 1e-9, label = format(weight))
  }
})

test_that("a wrongly typed .C call is an R error and the session goes on", {
  z <- native_data(nobs = 20, nvar = 4, seed = 5)
  args <- list(method = "bba", nobs = 20L, ldInclusion = 4L, nvar = 4L, mark = 0L,
               nbest = 1L, radius = 1L, which = 0:3, z = as.double(z), subsetRss = double(4),
               subsetAic = double(4), inclusion = integer(16), penalty = 0,
               tolerance = rep(1, 4), nodeCount = 0L, status = -1L)
  wrong <- list(method = 5L, nobs = 20, z = as.integer(round(z)), subsetRss = integer(4),
                inclusion = logical(16), penalty = 0L, status = -1)
  for (name in names(wrong)) {
    bad <- args
    bad[[name]] <- wrong[[name]]
    expect_error(do.call(.C, c(list("R_veskal"), bad, list(PACKAGE = "veskal"))),
                 "wrong type for argument", label = name)
  }
  out <- do.call(.C, c(list("R_veskal"), args, list(PACKAGE = "veskal")))
  expect_identical(out$status, 0L)
})
