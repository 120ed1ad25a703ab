# bestSubsets() refuses bad input with a message that names the argument and the value.

d <- mtcars
x <- as.matrix(mtcars[, -1])
y <- mtcars$mpg

test_that("bad input gets a clear error before any search", {
  withNA <- d
  withNA$wt[3] <- NA
  withInf <- d
  withInf$hp[c(2, 5)] <- Inf
  constant <- d
  constant$mpg <- 7
  aliased <- d
  aliased$wt2 <- 2 * d$wt
  huge <- x
  huge[, "wt"] <- huge[, "wt"] * 1e307
  allMissing <- d
  allMissing$gone <- NA_real_
  cases <- list(
    # the response
    list(quote(bestSubsets(factor(cyl) ~ ., d)), "response `factor\\(cyl\\)` must be numeric, not a factor"),
    list(quote(bestSubsets(as.character(cyl) ~ ., d)), "must be numeric, not of type character"),
    list(quote(bestSubsets(I(cyl > 4) ~ wt, d)), "must be numeric, not of type logical"),
    list(quote(bestSubsets(cbind(mpg, cyl) ~ ., d)), "single vector, not a matrix with 2 columns"),
    list(quote(bestSubsets(~ wt, d)), "`formula` must have a response"),
    list(quote(bestSubsets(mpg ~ ., constant)), "`mpg` is constant \\(every value is 7\\)"),
    list(quote(bestSubsets(x, rep(2, 32))), "`y` is constant"),
    list(quote(bestSubsets(x, letters[1:32])), "`y` must be numeric, not of type character"),
    list(quote(bestSubsets(x, y[-1])), "`y` has 31 values but the design has 32 rows"),
    list(quote(bestSubsets(x)), "`y`, the response, is missing"),
    list(quote(bestSubsets(x, cbind(y, y))), "`y` must be a single vector, not a matrix with 2 columns"),
    list(quote(bestSubsets(x, y * 1e155)), "the response `y` is too large to fit: its \\(weighted\\) sum of squares exceeds the largest double"),
    list(quote(bestSubsets(huge, y)), "the design column \"wt\" is too large to fit"),
    list(quote(bestSubsets(mpg ~ ., allMissing)), "the variable \"gone\" is NA in every one of the 32 rows"),
    list(quote(bestSubsets(mpg ~ ., d, subset = mpg > 100)), "`subset` selects no row"),
    # the data
    list(quote(bestSubsets(mpg ~ ., withNA, na.action = na.pass)), "\"wt\" \\(1 value\\) holds NA, NaN or Inf"),
    list(quote(bestSubsets(mpg ~ ., withInf)), "\"hp\" \\(2 values\\) holds NA, NaN or Inf"),
    list(quote(bestSubsets(wt ~ ., withNA, na.action = na.pass)), "response `wt` has 1 value that is NA"),
    list(quote(bestSubsets(mpg ~ ., d[1:8, ])), "8 observations for 11 design columns"),
    list(quote(bestSubsets(x[1:3, 1:2], y[1:3])), "3 observations for 3 design columns"),
    list(quote(bestSubsets(mpg ~ 0, d)), "no column to search over"),
    list(quote(bestSubsets(matrix(numeric(0), 32, 0), y, intercept = FALSE)), "no column to search over"),
    list(quote(bestSubsets(x[, 1:2], y, intercept = FALSE, exclude = 1:2)), "no column to search over: the design has only excluded columns"),
    list(quote(bestSubsets(matrix(0, 32, 2), y, intercept = FALSE)), "every design column is zero"),
    list(quote(bestSubsets(matrix("a", 32, 2), y)), "`x` must be a numeric matrix, not a matrix of type character"),
    list(quote(bestSubsets(list(1, 2), y)), "`x` must be a model formula or a numeric matrix"),
    list(quote(bestSubsets(ToothGrowth[, -1], ToothGrowth$len)), "numeric columns only.*\"supp\""),
    list(quote(bestSubsets(cbind(x, wt = 1), y)), "duplicated column names: \"wt\""),
    list(quote(bestSubsets(cbind(`(Intercept)` = 1, x), y)), "column named \"\\(Intercept\\)\""),
    list(quote(bestSubsets(mpg ~ wt + offset(hp), d)), "`formula` has an offset"),
    list(quote(bestSubsets(mpg ~ wt, d, offset = hp)), "`offset` is not supported"),
    list(quote(bestSubsets(mpg ~ wt, d, nbets = 2)), "unknown argument: `nbets`"),
    # weights
    list(quote(bestSubsets(x, y, weights = c(-1, rep(1, 31)))), "`weights` must not be negative, not -1"),
    list(quote(bestSubsets(mpg ~ ., d, weights = rep(c(-2, 1), 16))), "`weights` must not be negative"),
    list(quote(bestSubsets(x, y, weights = rep(1, 5))), "`weights` has 5 values but there are 32 observations"),
    list(quote(bestSubsets(x, y, weights = rep("a", 32))), "`weights` must be a numeric vector"),
    list(quote(bestSubsets(x, y, weights = c(Inf, rep(1, 31)))), "`weights` must be finite"),
    list(quote(bestSubsets(x, y, weights = c(rep(0, 25), rep(1, 7)))), "7 observations with positive weight for 11 design columns"),
    # nbest
    list(quote(bestSubsets(x, y, nbest = 0)), "`nbest` must be a positive whole number, not 0"),
    list(quote(bestSubsets(x, y, nbest = 2.5)), "`nbest` must be a positive whole number, not 2.5"),
    list(quote(bestSubsets(x, y, nbest = NA)), "`nbest` must be a positive whole number, not NA"),
    list(quote(bestSubsets(x, y, nbest = c(1, 2))), "`nbest` must be a positive whole number, not c\\(1, 2\\)"),
    list(quote(bestSubsets(x, y, nbest = "3")), "`nbest` must be a positive whole number, not \"3\""),
    # include and exclude
    list(quote(bestSubsets(x, y, include = "weight")), "`include` names unknown column \"weight\"; the candidate columns are \"cyl\""),
    list(quote(bestSubsets(x, y, exclude = c("wt", "foo", "bar"))), "`exclude` names unknown columns \"foo\", \"bar\""),
    list(quote(bestSubsets(x, y, include = 11)), "`include` names unknown column number 11: the candidate columns are numbered 1 to 10"),
    list(quote(bestSubsets(x, y, exclude = 0)), "unknown column number 0"),
    list(quote(bestSubsets(x, y, include = c("wt", "wt"))), "`include` names the same column more than once: \"wt\""),
    list(quote(bestSubsets(x, y, include = c(5, 5))), "more than once: \"wt\""),
    list(quote(bestSubsets(x, y, include = "wt", exclude = 5)), "`include` and `exclude` both name \"wt\""),
    list(quote(bestSubsets(x, y, include = TRUE)), "`include` must be names or numbers"),
    list(quote(bestSubsets(mpg ~ ., d, exclude = "(Intercept)")), "`exclude` cannot leave out \"\\(Intercept\\)\""),
    list(quote(bestSubsets(mpg ~ ., aliased, include = c("wt", "wt2"))), "`include` forces \"wt\", \"wt2\" into every subset, but these columns are linearly dependent \\(lm\\(\\) would alias \"wt2\"\\)"),
    # the search
    list(quote(bestSubsets(x, y, method = "fast")), "`method` must be one of \"dca\", .*, not \"fast\""),
    list(quote(bestSubsets(x, y, method = "xbba")), "not \"xbba\""),
    list(quote(bestSubsets(x, y, method = c("dca", "bba"))), "`method` must be one of"),
    list(quote(bestSubsets(x, y, radius = -1)), "`radius` must be a non-negative whole number, not -1"),
    list(quote(bestSubsets(x, y, radius = 0.5)), "`radius` must be a non-negative whole number"),
    list(quote(bestSubsets(x, y, method = "hbba", tolerance = 0.9)), "`tolerance` must be at least 1 .* not 0.9"),
    list(quote(bestSubsets(x, y, method = "hbba", tolerance = c(1, NA))), "`tolerance` must be a number or one number per size"),
    list(quote(bestSubsets(x, y, method = "hbba", tolerance = c(1, 2))), "one per size searched \\(10 sizes: 2 to 11\\), not 2 numbers"),
    list(quote(bestSubsets(x, y, method = "hbba", tolerance = c(1, 2), criterion = "AIC")), "`tolerance` must be a single number with a criterion"),
    list(quote(bestSubsets(x, y, criterion = "Mallows")), "`criterion` must be NULL, \"AIC\", \"BIC\", \"Cp\", \"adjR2\" or a positive number .* not \"Mallows\""),
    list(quote(bestSubsets(x, y, criterion = 0)), "`criterion` must be .* not 0"),
    list(quote(bestSubsets(x, y, criterion = -2)), "not -2"),
    list(quote(bestSubsets(x, y, progress = "yes")), "`progress` must be TRUE or FALSE, not \"yes\""),
    list(quote(bestSubsets(x, y, threads = 0)), "`threads` must be a whole number from 1 to 1024, not 0"),
    list(quote(bestSubsets(x, y, threads = 2.5)), "`threads` must be a whole number from 1 to 1024, not 2.5"),
    list(quote(bestSubsets(x, y, threads = NA)), "`threads` must be a whole number"),
    list(quote(bestSubsets(x, y, threads = c(1, 2))), "`threads` must be a whole number"),
    list(quote(bestSubsets(x, y, threads = "all")), "`threads` must be a whole number .* not \"all\""),
    list(quote(bestSubsets(x, y, intercept = NA)), "`intercept` must be TRUE or FALSE, not NA")
  )
  for (case in cases) {
    expect_error(suppressWarnings(eval(case[[1]])), case[[2]], label = deparse1(case[[1]]))
  }
})

test_that("an nbest whose tables need too much memory is refused with the amount", {
  set.seed(1)
  big <- matrix(rnorm(100 * 30), 100, 30)
  # The amounts are what the native search reports for one thread: 30 sizes of 1e7 slots of
  # 136 bytes each (heap entry, RSS, 31 variables), 40.8 GB, or 1e8 slots of 148 bytes, 14.8 GB;
  # and the R result, 1008 bytes a model over 31 units: 147,313,874 models (1e7 of every size
  # that has as many), 148 GB, or 1e8 + 1, 101 GB.
  expect_error(bestSubsets(big, rnorm(100), nbest = 1e7, progress = FALSE),
               "`nbest` = 1e\\+07 needs about 189 GB for the search tables and the result of 31 columns \\(30 to choose from\\); at most 2.15 GB is allowed: choose a smaller nbest")
  expect_error(bestSubsets(big, rnorm(100), nbest = 1e8, criterion = "AIC", progress = FALSE),
               "`nbest` = 1e\\+08 needs about 116 GB")
  # An nbest beyond the number of subsets costs nothing: only the ranks that exist are kept.
  fit <- bestSubsets(x[, 1:4], y, nbest = 1e9, progress = FALSE)
  expect_equal(as.vector(table(fit$models$size)), choose(4, 0:4))
})

test_that("the memory estimate covers the R result and every copy made while building it", {
  set.seed(3)
  X16 <- matrix(rnorm(100 * 16), 100, 16)
  fit <- bestSubsets(X16, rnorm(100), nbest = 2e4, criterion = "BIC", progress = FALSE)
  # The part of the estimate for the R result of 20,000 models of 17 units (the intercept and
  # 16 columns) holds the result several times over: the copies made while building it, and
  # their garbage (the growth of gc()'s maximum over a search of one model was about 2.5
  # times the result, which R's collections make vary from run to run).
  estimate <- veskal:::resultModels(16, 2e4, TRUE) * veskal:::resultBytesPerModel(17)
  expect_equal(nrow(fit$models), 2e4)
  expect_gte(estimate, 3 * as.numeric(object.size(fit)))
  # The issue's search: nbest = 1e7 by BIC over 30 columns returned a result of 2.8 GB from
  # native tables of 1.48 GB, the peak at 6.3 GB; it is refused before any work.
  set.seed(1)
  big <- matrix(rnorm(100 * 30), 100, 30)
  expect_gt(veskal:::searchMemoryBytes(31, 1, 1e7, TRUE, 1L), 6.3e9)
  expect_error(bestSubsets(big, rnorm(100), nbest = 1e7, criterion = "BIC", progress = FALSE),
               paste0("`nbest` = 1e\\+07 needs about 11.6 GB for the search tables and the ",
                      "result of 31 columns \\(30 to choose from\\); at most 2.15 GB is allowed"))
})

test_that("a search that fits on one thread but not on several names the threads", {
  # 30 sizes of 7e4 slots take 0.29 GB and the result of 1,533,862 models 1.55 GB; every
  # further thread keeps a table of its own.
  skip_if(veskal:::availableCores() < 2L, "one core: the search runs on one thread")
  set.seed(1)
  big <- matrix(rnorm(100 * 30), 100, 30)
  expect_error(bestSubsets(big, rnorm(100), nbest = 7e4, threads = 2, progress = FALSE),
               paste0("`nbest` = 70000 on 2 threads needs about [0-9.]+ GB for the search ",
                      "tables and the result of 31 columns \\(30 to choose from\\), a copy on every thread; at ",
                      "most 2.15 GB is allowed: use fewer threads \\(threads = 1 fits\\)"))
  # A wide design: the search state of every thread, not nbest, is what does not fit.
  wide <- matrix(rnorm(700 * 600), 700, 600)
  expect_error(bestSubsets(wide, rnorm(700), threads = 2, progress = FALSE),
               paste0("^the search on 2 threads needs about [0-9.]+ GB .*: use fewer threads ",
                      "\\(threads = 1 fits\\)\\.$"))
})

test_that("the native entry is never reached with bad input", {
  # The checks come before the data are read: a bad nbest is named even with bad data.
  expect_error(bestSubsets(matrix(NA_real_, 3, 3), 1:3, nbest = -1), "`nbest`")
  expect_error(bestSubsets(x, y, method = "none"), "`method`")
})

test_that("data near the largest double give the exact table as long as its RSS can be held", {
  set.seed(74)
  X <- matrix(rnorm(200), 40)
  y <- X[, 1] + rnorm(40)
  plain <- bestSubsets(X, y, nbest = 2, progress = FALSE)
  scaled <- bestSubsets(X, y * 1e153, nbest = 2, progress = FALSE)
  expect_false(scaled$perfectFit)
  expect_identical(modelKeys(scaled), modelKeys(plain))
  expect_equal(scaled$models$rss / 1e306, plain$models$rss, tolerance = 1e-12)
  expect_true(all(is.finite(as.data.frame(scaled)$bic)))
})

test_that("made column names never collide with given ones", {
  xs <- x[, 1:3]
  colnames(xs) <- c("x2", "", "b")
  fit <- bestSubsets(xs, y, progress = FALSE)
  expect_identical(colnames(inclusion(fit)), c("(Intercept)", "x2", "x2.1", "b"))
})

test_that("a tolerance is read by hbba only, as the help says", {
  fit <- bestSubsets(x, y, tolerance = 0.5, progress = FALSE)
  expect_equal(fit$models, bestSubsets(x, y, progress = FALSE)$models)
  expect_error(bestSubsets(x, y, method = "hbba", tolerance = 0.5), "`tolerance` must be at least 1")
})

test_that("bad terms, groups and sizes get a clear error naming the argument", {
  set.seed(3)
  td <- data.frame(g = factor(sample(c("a", "b", "c"), 40, TRUE)), u = rnorm(40),
                   v = rnorm(40), y = rnorm(40))
  cases <- list(
    list(quote(bestSubsets(mpg ~ ., d, select = "dummies")), "`select` must be \"terms\" or \"columns\", not \"dummies\""),
    list(quote(bestSubsets(mpg ~ ., d, select = "columns", hierarchy = TRUE)), "`hierarchy` applies to select = \"terms\""),
    list(quote(bestSubsets(mpg ~ ., d, hierarchy = NA)), "`hierarchy` must be TRUE or FALSE, not NA"),
    list(quote(bestSubsets(x, y, hierarchy = FALSE)), "`hierarchy` applies to the terms of a formula"),
    list(quote(bestSubsets(x, y, select = "terms")), "`select` is for the formula method"),
    list(quote(bestSubsets(mpg ~ ., d, groups = 1:10)), "`groups` is for the matrix method"),
    list(quote(bestSubsets(x, y, groups = 1:3)), "`groups` must give one label per column of `x` \\(10\\), not 1:3|not c\\(1, 2, 3\\)"),
    list(quote(bestSubsets(x, y, groups = c(NA, 2:10))), "`groups` must not hold NA: the column \"cyl\""),
    list(quote(bestSubsets(x, y, groups = list(1))), "`groups` must give one label per column"),
    list(quote(bestSubsets(x, y, nmin = 4, nmax = 2)), "`nmin` \\(4\\) must not exceed `nmax` \\(2\\)"),
    list(quote(bestSubsets(x, y, nmin = 0)), "`nmin` must be NULL or a positive whole number \\(a size\\), not 0"),
    list(quote(bestSubsets(x, y, nmax = 2.5)), "`nmax` must be NULL or a positive whole number"),
    list(quote(bestSubsets(x, y, nmax = 12)), "`nmax` is 12, but the models of this design have 1 to 11 columns"),
    list(quote(bestSubsets(x, y, include = c("wt", "hp"), nmin = 2)), "`nmin` is 2, but the models of this design have 3 to 11 columns \\(3 forced"),
    list(quote(bestSubsets(y ~ g * u + v, td, nmax = 6)), "`nmax` is 6, but the models of this design have 1 to 5 terms"),
    list(quote(bestSubsets(y ~ g * u + v, td, include = "g:u")), "`include` forces the term \"g:u\" into every model without \"g\", \"u\", which it needs"),
    list(quote(bestSubsets(y ~ g * u + v, td, include = "gb")), "`include` names unknown term \"gb\"; the candidate terms are \"g\", \"u\", \"v\", \"g:u\""),
    list(quote(bestSubsets(y ~ g * u + v, td, exclude = 5)), "unknown term number 5: the candidate terms are numbered 1 to 4"),
    list(quote(bestSubsets(y ~ g * u + v, td, distribute = TRUE)), "`distribute = TRUE` searches single columns without marginality only")
  )
  for (case in cases) {
    expect_error(suppressWarnings(eval(case[[1]])), case[[2]], label = deparse1(case[[1]]))
  }
})
