# The native entry R_veskal, called through .C, checked against brute-force enumeration of
# every subset with qr().

exact_methods <- c("dca", "bba", "pbba", "xbba1", "xbba2", "hbba")
preordered <- c("pbba", "xbba1", "xbba2")

nbest_grid <- function(nvar, mark) {
  free <- nvar - mark
  unique(c(1L, 3L, as.integer(choose(free, floor(free / 2)) + 2)))
}

radius_grid <- function(nvar, mark) unique(c(-1L, 0L, 1L, 3L, nvar - mark))

test_that("a two-variable example has the hand-computed tables", {
  z <- cbind(c(1, 0, 0), c(0, 1, 0), c(1, 2, 3))
  for (method in exact_methods) {
    res <- veskal_native(method, z, mark = 0L, nbest = 2L, aic_fill = -7)
    expect_identical(res$status, 0L, label = method)
    expect_equal(res$rss, c(10, 13, 9, double_xmax), tolerance = 1e-12, label = method)
    expect_equal(res$inclusion, rbind(c(0L, 1L), c(1L, 0L), c(1L, 1L), c(0L, 0L)),
                 label = method)
    expect_true(all(res$aic == -7), label = method)
  }
  expect_identical(veskal_native("dca", z, nbest = 2L)$nodeCount, 2L)
  expect_lte(veskal_native("bba", z, nbest = 2L)$nodeCount, 2L)

  for (method in exact_methods) {
    res <- veskal_native(method, z, mark = 0L, nbest = 2L, penalty = 2)
    expect_identical(res$status, 0L, label = method)
    expect_equal(res$rss, c(10, 13), tolerance = 1e-12, label = method)
    expect_equal(res$aic, c(16.1255496122, 16.9126424056), tolerance = 1e-10, label = method)
    expect_equal(res$inclusion, rbind(c(0L, 1L), c(1L, 0L)), label = method)
  }
  expect_identical(veskal_native("dca", z, nbest = 2L, penalty = 2)$nodeCount, 2L)
})

test_that("every method finds the best subsets of every size exactly", {
  for (nvar in 2:10) {
    z <- native_data(nobs = 30 + nvar, nvar = nvar, seed = 100 + nvar)
    rss_all <- brute_rss(z)
    problems <- character(0)
    for (mark in 0:(nvar - 1)) {
      dca_nodes <- as.integer(2^(nvar - mark - 1))
      for (nbest in nbest_grid(nvar, mark)) {
        bba_nodes <- integer(0)
        for (radius in radius_grid(nvar, mark)) {
          ctx <- sprintf("nvar %d mark %d nbest %d radius %d", nvar, mark, nbest, radius)
          nodes <- integer(0)
          for (method in exact_methods) {
            res <- veskal_native(method, z, mark = mark, nbest = nbest, radius = radius,
                                 rss_fill = -7, inc_fill = 42L, aic_fill = -7)
            problems <- c(problems, tag_problems(per_size_problems(res, rss_all, rss_fill = -7,
                                                          inc_fill = 42L, aic_fill = -7),
                                        paste(method, ctx)))
            nodes[method] <- res$nodeCount
          }
          if (nodes[["dca"]] != dca_nodes)
            problems <- c(problems, sprintf("dca %s: %d nodes, want %d", ctx, nodes[["dca"]],
                                            dca_nodes))
          if (nodes[["bba"]] < 1L || nodes[["bba"]] > dca_nodes)
            problems <- c(problems, sprintf("bba %s: %d nodes, dca needs %d", ctx,
                                            nodes[["bba"]], dca_nodes))
          if (radius >= nvar - mark) {
            for (method in preordered)
              if (nodes[[method]] != nodes[["bba"]])
                problems <- c(problems, sprintf("%s %s: %d nodes, bba %d", method, ctx,
                                                nodes[[method]], nodes[["bba"]]))
          }
          bba_nodes <- c(bba_nodes, nodes[["bba"]])
        }
        # bba does not read the radius
        if (any(bba_nodes != bba_nodes[1]))
          problems <- c(problems, sprintf("bba nvar %d mark %d nbest %d: nodes %s over radii",
                                          nvar, mark, nbest, paste(bba_nodes, collapse = " ")))
      }
    }
    expect_no_problems(problems, sprintf("per size, nvar %d", nvar))
  }
})

test_that("the criterion branch ranks subsets over all sizes by AIC, BIC and negative penalties", {
  for (nvar in 2:8) {
    nobs <- 30 + nvar
    z <- native_data(nobs = nobs, nvar = nvar, seed = 200 + nvar)
    rss_all <- brute_rss(z)
    for (penalty in c(2, log(nobs), -3, -10)) {
      problems <- character(0)
      for (mark in 0:(nvar - 1)) {
        nsub <- as.integer(2^(nvar - mark) - 1)
        for (nbest in unique(c(1L, 4L, nsub + 2L))) {
          for (radius in unique(c(-1L, 1L, nvar - mark))) {
            ctx <- sprintf("nvar %d mark %d nbest %d radius %d", nvar, mark, nbest, radius)
            ref <- NULL
            for (method in exact_methods) {
              res <- veskal_native(method, z, mark = mark, nbest = nbest, radius = radius,
                                   penalty = penalty)
              problems <- c(problems, tag_problems(criterion_problems(res, rss_all, penalty),
                                          paste(method, ctx)))
              if (method == "dca") {
                ref <- res
                if (res$nodeCount != as.integer(2^(nvar - mark - 1)))
                  problems <- c(problems, sprintf("dca %s: %d nodes", ctx, res$nodeCount))
              } else if (!(all(near_rel(res$aic, ref$aic)) && all(near_rel(res$rss, ref$rss)))) {
                problems <- c(problems, sprintf("%s %s: table differs from dca", method, ctx))
              }
            }
          }
        }
      }
      expect_no_problems(problems, sprintf("criterion, nvar %d penalty %.4f", nvar, penalty))
    }
  }
})

test_that("hbba stays within its factor of the best RSS of every size", {
  set.seed(7)
  for (nvar in 3:10) {
    z <- native_data(nobs = 30 + nvar, nvar = nvar, seed = 300 + nvar)
    rss_all <- brute_rss(z)
    problems <- character(0)
    for (mark in 0:(nvar - 2)) {
      for (trial in 1:2) {
        factors <- runif(nvar, 1, 1.6)
        for (nbest in c(1L, 3L)) {
          for (radius in unique(c(-1L, 0L, 2L, nvar - mark))) {
            ctx <- sprintf("hbba nvar %d mark %d nbest %d radius %d factors %s", nvar, mark,
                           nbest, radius, paste(format(factors, digits = 3), collapse = " "))
            res <- veskal_native("hbba", z, mark = mark, nbest = nbest, radius = radius,
                                 tolerance = factors)
            problems <- c(problems,
                          tag_problems(per_size_problems(res, rss_all, factors = factors), ctx))
            if (res$nodeCount < 1L || res$nodeCount > 2^(nvar - mark - 1))
              problems <- c(problems, sprintf("%s: %d nodes", ctx, res$nodeCount))
          }
        }
      }
    }
    expect_no_problems(problems, sprintf("hbba, nvar %d", nvar))
  }
})

test_that("inclusion rows name variables by their which numbers and follow ldInclusion", {
  for (nvar in c(3L, 6L)) {
    z <- native_data(nobs = 35, nvar = nvar, seed = 400 + nvar)
    rss_all <- brute_rss(z)
    which <- rev(seq_len(nvar) - 1L)
    for (mark in c(0L, 1L)) {
      for (method in exact_methods) {
        label <- sprintf("%s nvar %d mark %d", method, nvar, mark)
        res <- veskal_native(method, z, mark = mark, nbest = 3L, which = which)
        back <- res
        back$inclusion <- res$inclusion[, which + 1L, drop = FALSE]
        expect_no_problems(per_size_problems(back, rss_all), paste(label, "reversed which"))

        res <- veskal_native(method, z, mark = mark, nbest = 3L, penalty = 2, which = which)
        back <- res
        back$inclusion <- res$inclusion[, which + 1L, drop = FALSE]
        expect_no_problems(criterion_problems(back, rss_all, 2), paste(label, "reversed which"))

        ld <- nvar + 3L
        res <- veskal_native(method, z, mark = mark, nbest = 3L, ld_inclusion = ld)
        expect_true(all(res$inclusion[, (nvar + 1):ld] == 0L), info = paste(label, "padding"))
        res$inclusion <- res$inclusion[, seq_len(nvar), drop = FALSE]
        expect_no_problems(per_size_problems(res, rss_all), paste(label, "ldInclusion", ld))

        res <- veskal_native(method, z, mark = mark, nbest = 3L, penalty = 2, ld_inclusion = ld)
        expect_true(all(res$inclusion[, (nvar + 1):ld] == 0L), info = paste(label, "padding"))
        res$inclusion <- res$inclusion[, seq_len(nvar), drop = FALSE]
        expect_no_problems(criterion_problems(res, rss_all, 2), paste(label, "ldInclusion", ld))
      }
    }
  }
})

test_that("unknown method names leave every output untouched", {
  z <- native_data(nobs = 30, nvar = 4, seed = 500)
  unknown <- c("DCA", "Dca", "dca ", "dcaa", "dc", "d", "", "bb", "BBA", "bba ", "bbax",
               "pbb", "pbba2", "PBBA", "hbb", "hbba ", "HBBA", "xbb", "XBBA1", " dca")
  for (penalty in c(0, 2)) {
    for (method in unknown) {
      label <- sprintf("'%s' penalty %g", method, penalty)
      res <- veskal_native(method, z, mark = 1L, nbest = 2L, penalty = penalty,
                           rss_fill = -7, aic_fill = -7, inc_fill = 42L, inc_fill_all = TRUE,
                           node_fill = 42L)
      expect_identical(res$status, 1L, label = label)
      expect_identical(res$nodeCount, 42L, label = label)
      expect_true(all(res$rss == -7) && all(res$aic == -7) && all(res$inclusion == 42L),
                  info = label)
    }
  }
})

test_that("xbba names other than xbba1 and xbba2 report status 1 and node count -1", {
  z <- native_data(nobs = 30, nvar = 4, seed = 501)
  for (penalty in c(0, 2)) {
    for (method in c("xbba", "xbba3", "xbba0", "xbba1 ", "xbba2x", "xbba12", "xbbax")) {
      label <- sprintf("'%s' penalty %g", method, penalty)
      res <- veskal_native(method, z, mark = 0L, nbest = 2L, penalty = penalty,
                           rss_fill = -7, aic_fill = -7, inc_fill = 42L, inc_fill_all = TRUE,
                           node_fill = 42L)
      expect_identical(res$status, 1L, label = label)
      expect_identical(res$nodeCount, -1L, label = label)
      expect_true(all(res$rss == -7) && all(res$aic == -7) && all(res$inclusion == 42L),
                  info = label)
    }
  }
})

test_that("the penalty picks the branch: -0 is per size; NaN is refused", {
  nvar <- 5L
  z <- native_data(nobs = 32, nvar = nvar, seed = 600)
  rss_all <- brute_rss(z)
  for (method in exact_methods) {
    res <- veskal_native(method, z, mark = 1L, nbest = 3L, penalty = -0.0,
                         rss_fill = -7, aic_fill = -7, inc_fill = 42L)
    expect_true(res$per_size)
    expect_no_problems(per_size_problems(res, rss_all, rss_fill = -7, inc_fill = 42L,
                                         aic_fill = -7), paste(method, "penalty -0"))

    # No subset has a criterion value to rank by.
    res <- veskal_native(method, z, mark = 1L, nbest = 3L, penalty = NaN, rss_fill = -7,
                         aic_fill = -7, inc_fill = 42L, inc_fill_all = TRUE, node_fill = 42L)
    expect_identical(res$status, 1L, label = paste(method, "penalty NaN"))
    expect_identical(res$nodeCount, 42L, label = paste(method, "penalty NaN"))
    expect_true(all(res$rss == -7) && all(res$aic == -7) && all(res$inclusion == 42L),
                info = paste(method, "penalty NaN"))
  }
})

test_that("cuts count every size a subtree holds, full or not (nbest 20 and 40 on 8 and 9 variables)", {
  # With nbest 20 the sizes with fewer than 20 subsets keep room for ever, while their
  # neighbours fill up: a cut that looked at size j + 1 alone lost subsets here.
  for (nvar in 8:9) for (nbest in c(20L, 40L)) for (seed in 1:3) {
    z <- native_data(30L, nvar, seed = 500L + 10L * nvar + seed)
    rss_all <- brute_rss(z)
    for (method in c("bba", "pbba", "xbba1", "xbba2")) {
      res <- veskal_native(method, z, nbest = nbest, radius = 0L)
      expect_no_problems(per_size_problems(res, rss_all),
                         sprintf("%s, nvar %d, nbest %d, seed %d", method, nvar, nbest, seed))
    }
  }
})

# The 16 arguments of R_veskal for a valid per-size call on z, with the outputs prefilled by
# sentinels; `change` replaces any of them.
raw_arguments <- function(z, change = list()) {
  nvar <- ncol(z) - 1L
  args <- list(method = "xbba2", nobs = nrow(z), ldInclusion = nvar, nvar = nvar, mark = 0L,
               nbest = 2L, radius = 1L, which = seq_len(nvar) - 1L, z = as.double(z),
               subsetRss = rep(-7, 2 * nvar), subsetAic = rep(-7, 2 * nvar),
               inclusion = rep(42L, 2 * nvar * nvar), penalty = 0, tolerance = rep(1, nvar),
               nodeCount = 42L, status = -1L)
  args[names(change)] <- change
  args
}

call_raw <- function(args) {
  do.call(.C, c(list("R_veskal"), args, list(NAOK = TRUE, PACKAGE = "veskal")))
}

test_that("arguments that break the search's preconditions give status 1 and nothing written", {
  z <- native_data(nobs = 20, nvar = 4, seed = 700)
  bad_z <- function(value) { z[3, 2] <- value; as.double(z) }
  cases <- list(
    "mark = nvar" = list(mark = 4L),
    "mark = -1" = list(mark = -1L),
    "nvar = 0" = list(nvar = 0L),
    "nvar = -3" = list(nvar = -3L),
    "nbest = 0" = list(nbest = 0L),
    "nbest = -1" = list(nbest = -1L),
    "nobs = nvar" = list(nobs = 4L),
    "nobs = 0" = list(nobs = 0L),
    "ldInclusion < nvar" = list(ldInclusion = 3L),
    "which entry too large" = list(which = c(0L, 1L, 2L, 4L)),
    "which entry negative" = list(which = c(0L, -1L, 2L, 3L)),
    "NaN in z" = list(z = bad_z(NaN)),
    "NA in z" = list(z = bad_z(NA_real_)),
    "Inf in z" = list(z = bad_z(Inf)),
    "-Inf in the response" = list(z = replace(as.double(z), 100, -Inf)),
    "NaN penalty" = list(penalty = NaN),
    "Inf penalty" = list(penalty = Inf),
    "hbba tolerance below 1" = list(method = "hbba", tolerance = c(1, 0.5, 1, 1)),
    "hbba tolerance NaN" = list(method = "hbba", tolerance = c(1, 1, NaN, 1)),
    "hbba criterion tolerance Inf" = list(method = "hbba", penalty = 2, tolerance = c(Inf, 1, 1, 1))
  )
  for (method in c("xbba2", "dca", "hbba", "xbba7")) for (label in names(cases)) {
    change <- cases[[label]]
    if (is.null(change$method)) change$method <- method
    for (branch in c("per size", "criterion")) {
      # The criterion branch reads the first tolerance only.
      if (branch == "criterion" && startsWith(label, "hbba tolerance")) next
      if (branch == "criterion" && is.null(change$penalty)) change$penalty <- 2
      out <- call_raw(raw_arguments(z, change))
      info <- paste(change$method, branch, label)
      expect_identical(out$status, 1L, info = info)
      expect_identical(out$nodeCount, 42L, info = info)
      expect_true(all(out$subsetRss == -7) && all(out$subsetAic == -7) &&
                    all(out$inclusion == 42L), info = info)
    }
  }
  # The same calls with the values put right search as usual.
  ok <- call_raw(raw_arguments(z, list(method = "hbba", tolerance = c(1, 1, 1, 1))))
  expect_identical(ok$status, 0L)
  # Only hbba reads the tolerances, and only those of the sizes it searches.
  expect_identical(call_raw(raw_arguments(z, list(tolerance = rep(NaN, 4))))$status, 0L)
  expect_identical(call_raw(raw_arguments(z, list(method = "hbba", mark = 3L,
                                                  tolerance = rep(NaN, 4))))$status, 0L)
})

# The .Call entry on the factor of a small data set, with `change` replacing any argument.
factor_call <- function(change = list()) {
  set.seed(701)
  x <- matrix(rnorm(40 * 5), 40, 5)
  y <- x[, 1] - x[, 3] + rnorm(40)
  args <- list(factor = qr.R(qr(cbind(1, x, y))), nobs = 40L, mark = 1L, nbest = 2L,
               method = "xbba2", radius = 1L, penalty = 0, tolerance = rep(1, 6),
               progress = FALSE, threads = 1L, initialCuts = NULL, widths = NULL,
               needs = NULL, sizeRange = NULL, criterion = NULL)
  args[names(change)] <- change
  do.call(.Call, c(list("R_veskal_factor"), unname(args), list(PACKAGE = "veskal")))
}

test_that("the factor entry refuses bad arguments with status 1, naming the argument", {
  good <- factor_call()
  expect_identical(good$status, 0L)
  nan_factor <- good_factor <- qr.R(qr(cbind(1, matrix(rnorm(200), 40), rnorm(40))))
  nan_factor[2, 5] <- NaN
  cases <- list(
    list(list(factor = nan_factor), "`factor` must be finite"),
    list(list(factor = replace(good_factor, 7 * 6 + 1, Inf)), "`factor` must be finite"),
    list(list(factor = good_factor[1:6, ]), "`factor` must be a square double matrix"),
    list(list(factor = 1:9), "`factor` must be a square double matrix"),
    list(list(factor = matrix(1, 1, 1)), "`factor` must have at least two columns"),
    list(list(nobs = 6L), "`nobs` must exceed"),
    list(list(nobs = NA_integer_), "`nobs` must be a whole number"),
    list(list(mark = 7L), "`mark` must lie in"),
    list(list(mark = -1L), "`mark` must lie in"),
    list(list(nbest = 0L), "`nbest` must be at least 1"),
    list(list(nbest = 1:2), "`nbest` must be a whole number"),
    list(list(nbest = structure(2L, guard = 2L)), "the `guard` of `nbest` must be"),
    list(list(nbest = structure(2L, guard = -1L)), "the `guard` of `nbest` must be"),
    list(list(nbest = structure(2L, guard = NA)), "the `guard` of `nbest` must be"),
    list(list(radius = "1"), "`radius` must be a whole number"),
    list(list(method = NA_character_), "`method` must be a string"),
    list(list(method = "xbba"), "`method` is not the name of a search method"),
    list(list(penalty = NaN), "`penalty` must be finite"),
    list(list(penalty = -Inf), "`penalty` must be finite"),
    list(list(penalty = 2L), "`penalty` must be a number"),
    list(list(tolerance = rep(1, 5)), "`tolerance` must be a double vector"),
    list(list(method = "hbba", tolerance = c(1, 1, 0.9, 1, 1, 1)),
         "`tolerance` must be finite and at least 1"),
    list(list(method = "hbba", penalty = 2, tolerance = c(NaN, rep(1, 5))),
         "`tolerance` must be finite and at least 1"),
    list(list(progress = NA), "`progress` must be TRUE or FALSE"),
    list(list(threads = 0L), "`threads` must be a whole number, at least 1"),
    list(list(initialCuts = c(1, NaN, 1, 1, 1)), "`initialCuts` must not be NaN"),
    list(list(initialCuts = rep(1, 4)), "`initialCuts` must have one value per size searched"),
    list(list(initialCuts = rep(1, 6)), "`initialCuts` must have one value per size searched"),
    list(list(initialCuts = rep(1L, 5)), "`initialCuts` must be NULL or a double vector"),
    list(list(penalty = 2, initialCuts = c(1, 1)), "`initialCuts` must be one value by criterion"),
    list(list(penalty = 2, initialCuts = NA_real_), "`initialCuts` must not be NaN"),
    list(list(penalty = 2, criterion = "Cp"), "`criterion` must be NULL or list("),
    list(list(penalty = 2, criterion = list("cp", 2, 1, 0, 0)), "`criterion` must be NULL or list("),
    list(list(penalty = 2, criterion = list("Cp", 2, 1)), "`criterion` must be NULL or list("),
    list(list(penalty = 2, criterion = list("Cp", 2, 1L, 0, 0)),
         "`criterion` must hold finite numbers"),
    list(list(criterion = list("information", 2, 1, NaN, 0)),
         "`criterion` must hold finite numbers"),
    list(list(penalty = 1, criterion = list("adjR2", 1, Inf, 0, 0)),
         "`criterion` must hold finite numbers"),
    list(list(penalty = 2, criterion = list("Cp", 2, 0, 0, 0)),
         "`criterion` must have a positive scale"),
    list(list(criterion = list("information", 2, 1, 0, -1)),
         "`criterion` must have a zeroRss of at least 0"),
    list(list(penalty = 2, criterion = list("information", log(40), 1, 0, 0)),
         "`penalty` must be 0 (every size) or the penalty of `criterion`")
  )
  for (case in cases) {
    out <- factor_call(case[[1]])
    info <- paste(names(case[[1]]), case[[2]])
    expect_identical(out$status, 1L, info = info)
    expect_match(out$problem, case[[2]], fixed = TRUE, info = info)
    expect_null(out$rss, info = info)
  }
})

test_that("initial cuts of +Inf change nothing; cuts at the table's own values keep its models", {
  fields <- c("size", "rank", "rss", "aic", "inclusion", "nodes")
  for (penalty in c(0, log(40))) {
    sizes <- if (penalty == 0) 5L else 1L
    uncut <- factor_call(list(penalty = penalty))
    infinite <- factor_call(list(penalty = penalty, initialCuts = rep(Inf, sizes)))
    expect_identical(infinite[fields], uncut[fields], info = paste("penalty", penalty))
    # The worst kept value of every size (or by the criterion) as the cut: the same table.
    own <- if (penalty == 0) {
      vapply(2:6, function(s) max(uncut$rss[uncut$size == s]), 0)
    } else {
      max(uncut$aic)
    }
    cut <- factor_call(list(penalty = penalty, initialCuts = own))
    expect_identical(cut[fields[-6]], uncut[fields[-6]], info = paste("penalty", penalty))
    expect_lte(cut$nodes, uncut$nodes)
  }
})

test_that("the factor entry refuses more threads than the machine has cores, which R never asks", {
  one <- factor_call()
  cores <- max(1L, parallel::detectCores())
  many <- factor_call(list(threads = cores + 1L))
  expect_identical(many$status, 1L)
  expect_match(many$problem, "`threads` must be at most the cores of this machine", fixed = TRUE)
  expect_null(many$rss)
  # Every core: the table of one thread.
  all <- factor_call(list(threads = cores))
  expect_identical(all$status, 0L)
  expect_identical(all[c("size", "rank", "rss", "inclusion", "df")],
                   one[c("size", "rank", "rss", "inclusion", "df")])
  # R caps the threads it asks for at the cores.
  set.seed(3)
  x <- matrix(rnorm(200 * 14), 200, 14)
  fit <- bestSubsets(x, x[, 1] + rnorm(200), threads = 1024L, progress = FALSE)
  expect_lte(fit$search$threads, veskal:::availableCores())
})

test_that("the factor entry refuses bad units, needs and size ranges with status 1", {
  # The factor has 6 candidate columns: the intercept (forced) and 5 more.
  cases <- list(
    list(list(widths = c(1, 2, 3)), "`widths` must be NULL or an integer vector"),
    list(list(widths = c(1L, 2L, 2L)), "`widths` must sum to the number of candidate columns"),
    list(list(widths = c(1L, 2L, 0L, 3L)), "`widths` must be whole numbers, each at least 1"),
    list(list(widths = c(1L, NA, 3L)), "`widths` must be whole numbers, each at least 1"),
    list(list(widths = 6L, mark = 2L), "`mark` must lie in 0 .. units"),
    list(list(widths = c(1L, 2L, 3L), needs = list(NULL, 3L)),
         "`needs` must be NULL or a list with one integer vector per unit"),
    list(list(widths = c(1L, 2L, 3L), needs = c(1L, 2L, 3L)),
         "`needs` must be NULL or a list with one integer vector per unit"),
    list(list(widths = c(1L, 2L, 3L), needs = list(NULL, 3, NULL)),
         "`needs` must hold integer vectors of unit numbers"),
    list(list(widths = c(1L, 2L, 3L), needs = list(NULL, 4L, NULL)),
         "every unit in `needs` must lie in 1 .. units"),
    list(list(widths = c(1L, 2L, 3L), needs = list(NULL, NULL, 0L)),
         "every unit in `needs` must lie in 1 .. units"),
    list(list(widths = c(1L, 2L, 3L), needs = list(NULL, 2L, NULL)),
         "no unit in `needs` may need itself"),
    list(list(widths = c(1L, 2L, 3L), needs = list(2L, NULL, NULL)),
         "a forced unit must not need a free one"),
    list(list(needs = list(NULL, NULL, 7L, NULL, NULL, NULL)),
         "every unit in `needs` must lie in 1 .. units"),
    list(list(sizeRange = c(2, 4)), "`sizeRange` must be NULL or integer(2)"),
    list(list(sizeRange = 2L), "`sizeRange` must be NULL or integer(2)"),
    list(list(sizeRange = c(4L, 3L)), "`sizeRange` must not have its smallest size above"),
    list(list(sizeRange = c(NA, 3L)), "`sizeRange` must hold two sizes, at least 0"),
    list(list(sizeRange = c(-1L, 3L)), "`sizeRange` must hold two sizes, at least 0"),
    list(list(sizeRange = c(2L, NA)), "`sizeRange` must hold two sizes, at least 0"),
    list(list(widths = c(1L, 2L, 3L), tolerance = c(1, 1)), "`tolerance` must be a double vector"),
    list(list(widths = c(1L, 2L, 3L), initialCuts = rep(1, 5)),
         "`initialCuts` must have one value per size searched")
  )
  for (case in cases) {
    out <- factor_call(case[[1]])
    info <- paste(names(case[[1]]), case[[2]])
    expect_identical(out$status, 1L, info = info)
    expect_match(out$problem, case[[2]], fixed = TRUE, info = info)
  }
})

# The data of factor_call(), and the lm() fit of the model of each row of an entry's table
# (its inclusion over units of the given widths).
factor_call_data <- function() {
  set.seed(701)
  x <- matrix(rnorm(40 * 5), 40, 5)
  list(X = cbind(1, x), y = x[, 1] - x[, 3] + rnorm(40))
}
row_fits <- function(out, widths = rep(1L, 6)) {
  d <- factor_call_data()
  unitOf <- rep(seq_along(widths), widths)
  lapply(seq_along(out$size), function(i) {
    lm(d$y ~ 0 + d$X[, out$inclusion[i, unitOf], drop = FALSE])
  })
}

test_that("requests with nothing to choose give the one model kept, or none, without a search", {
  full <- lm(factor_call_data()$y ~ 0 + factor_call_data()$X)
  intercept <- lm(factor_call_data()$y ~ 1)
  rss <- function(fit) sum(residuals(fit)^2)
  # change, the size of the one model (0: none), its RSS and its df.
  cases <- list(
    list(list(mark = 6L), 6L, rss(full), 6L),
    list(list(mark = 6L, sizeRange = c(1L, 5L)), 0L),
    list(list(widths = 6L), 1L, rss(full), 6L),
    list(list(widths = 6L, mark = 0L), 1L, rss(full), 6L),
    list(list(widths = 6L, mark = 0L, sizeRange = c(2L, 3L)), 0L),
    list(list(sizeRange = c(1L, 1L)), 1L, rss(intercept), 1L),
    list(list(sizeRange = c(0L, 1L), penalty = 2), 1L, rss(intercept), 1L),
    list(list(sizeRange = c(7L, 9L)), 0L),
    list(list(mark = 0L, sizeRange = c(0L, 0L)), 0L),
    list(list(factor = qr.R(qr(cbind(1, factor_call_data()$y))), tolerance = 1), 1L,
         rss(intercept), 1L),
    list(list(factor = qr.R(qr(cbind(1, factor_call_data()$y))), mark = 0L, tolerance = 1),
         1L, rss(intercept), 1L)
  )
  for (case in cases) {
    info <- paste(deparse(case[[1]][setdiff(names(case[[1]]), "factor")]), collapse = "")
    out <- factor_call(case[[1]])
    expect_identical(out$status, 0L, info = info)
    expect_false(out$searched, info = info)
    expect_identical(out$nodes, 0, info = info)
    expect_identical(length(out$size), as.integer(case[[2]] > 0L), info = info)
    if (case[[2]] == 0L) next
    expect_identical(out$size, case[[2]], info = info)
    expect_identical(out$rank, 1L, info = info)
    expect_identical(out$df, case[[4]], info = info)
    expect_equal(out$rss, case[[3]], tolerance = 1e-12, info = info)
    expect_true(all(out$inclusion[1, seq_len(ncol(out$inclusion)) <= case[[2]]]), info = info)
  }
  # By criterion the one model has its criterion values.
  one <- factor_call(list(mark = 6L, penalty = 2, criterion = list("information", 2, 1, 0.7, 0)))
  expect_equal(one$aic, AIC(full), tolerance = 1e-12)
  expect_equal(one$criterion, AIC(full) - 0.7, tolerance = 1e-12)
  # Size ranges reaching below the forced units or beyond the units search the sizes within.
  same <- list(list(list(sizeRange = c(0L, 3L)), list(sizeRange = c(1L, 3L))),
               list(list(sizeRange = c(2L, 9L)), list(sizeRange = c(2L, 6L))),
               list(list(widths = c(1L, 2L, 3L), sizeRange = c(2L, 4L)),
                    list(widths = c(1L, 2L, 3L), sizeRange = c(2L, 3L))))
  for (pair in same) {
    out <- factor_call(pair[[1]])
    expect_identical(out$status, 0L)
    expect_true(out$searched)
    expect_identical(out, factor_call(pair[[2]]))
  }
})

test_that("the factor entry's criterion values equal lm()'s AIC, BIC, Cp and adjusted R2", {
  d <- factor_call_data()
  full <- lm(d$y ~ 0 + d$X)
  sigma2 <- sum(residuals(full)^2) / (40 - 6)
  tss <- sum((d$y - mean(d$y))^2)
  logWeights <- 1.3
  # criterion, the value lm() gives a fit, and the penalty of a search by the criterion.
  criteria <- list(
    list(list("information", 2, 1, logWeights, 0), function(f) AIC(f) - logWeights, 2),
    list(list("information", log(40), 1, logWeights, 0), function(f) BIC(f) - logWeights, log(40)),
    list(list("Cp", 2, sigma2, 0, 0),
         function(f) sum(residuals(f)^2) / sigma2 - 40 + 2 * length(coef(f)), 2),
    # summary.lm() of a formula without intercept would not centre its R2.
    list(list("adjR2", 1, tss / 39, 0, 0),
         function(f) 1 - sum(residuals(f)^2) / tss * 39 / (40 - length(coef(f))), 1)
  )
  for (criterion in criteria) {
    for (penalty in c(0, criterion[[3]])) {
      for (widths in list(NULL, c(1L, 2L, 3L))) {
        info <- paste(criterion[[1]][[1]], "penalty", penalty, "units", length(widths))
        out <- factor_call(list(penalty = penalty, criterion = criterion[[1]], widths = widths,
                                nbest = 3L))
        expect_identical(out$status, 0L, info = info)
        fits <- row_fits(out, if (is.null(widths)) rep(1L, 6) else widths)
        want <- vapply(fits, criterion[[2]], 0)
        expect_equal(out$criterion, want, tolerance = 1e-10, info = info)
        # The ranking values order a search by criterion.
        if (penalty != 0) expect_identical(order(out$aic), seq_along(out$aic), info = info)
      }
    }
  }
  # A perfect fit by an information criterion: -Inf, as AIC(lm) of RSS 0.
  zero <- factor_call(list(criterion = list("information", 2, 1, 0, 1e300)))
  expect_true(all(zero$aic == -Inf) && all(zero$criterion == -Inf))
})

test_that("widths of one column each are the column search: same tables and node counts", {
  fields <- c("size", "rank", "rss", "aic", "inclusion", "nodes", "df")
  for (method in c("dca", "bba", "pbba", "xbba1", "xbba2")) {
    for (penalty in c(0, 2)) {
      info <- paste(method, penalty)
      plain <- factor_call(list(method = method, penalty = penalty))
      ones <- factor_call(list(method = method, penalty = penalty, widths = rep(1L, 6)))
      expect_identical(ones[fields], plain[fields], info = info)
      expect_identical(plain$df, plain$size, info = info)
    }
  }
})

# A design of terms: a forced intercept, a three-level factor (2 columns), a number, their
# interaction (2 columns) and a second number; the interaction needs both its terms.
terms_design <- function(seed = 702) {
  set.seed(seed)
  n <- 60
  f <- factor(sample(c("a", "b", "c"), n, replace = TRUE))
  x <- rnorm(n)
  z <- rnorm(n)
  y <- as.numeric(f) * 0.5 + x - 0.7 * x * (f == "b") + 0.3 * z + rnorm(n)
  fx <- model.matrix(~ f)[, -1]
  list(x = cbind(1, fx, x, fx * x, z), y = y, widths = c(1L, 2L, 1L, 2L, 1L),
       needs = list(integer(0), integer(0), integer(0), c(2L, 3L), integer(0)))
}

# Every admissible subset of the terms (intercept kept) with its RSS from qr() and its
# number of columns.
terms_brute_force <- function(d, hierarchy) {
  units <- length(d$widths)
  start <- cumsum(c(0L, d$widths))
  out <- list()
  for (bits in 1:(2^(units - 1) - 1)) {
    chosen <- c(1L, 1L + which(bitwAnd(bits, 2^(seq_len(units - 1) - 1)) > 0))
    admissible <- all(unlist(d$needs[chosen]) %in% chosen)
    if (hierarchy && !admissible) next
    cols <- unlist(lapply(chosen, function(u) (start[u] + 1):start[u + 1]))
    rss <- sum(qr.resid(qr(d$x[, cols, drop = FALSE]), d$y)^2)
    out[[length(out) + 1]] <- list(units = chosen, size = length(chosen), rss = rss,
                                   coefficients = length(cols))
  }
  out
}

test_that("the entry's search over terms equals brute force, with and without needs", {
  d <- terms_design()
  factor <- qr.R(qr(cbind(d$x, d$y)))
  units <- length(d$widths)
  for (hierarchy in c(FALSE, TRUE)) for (method in c("dca", "bba", "xbba2")) {
    for (range in list(NULL, c(2L, 3L), c(1L, 2L))) {
      info <- paste(hierarchy, method, paste(range, collapse = ":"))
      all <- terms_brute_force(d, hierarchy)
      if (!is.null(range)) all <- Filter(function(s) s$size >= range[1] && s$size <= range[2], all)
      out <- factor_call(list(factor = factor, nobs = 60L, method = method, nbest = 1L,
                              tolerance = rep(1, units), widths = d$widths,
                              needs = if (hierarchy) d$needs, sizeRange = range))
      expect_identical(out$status, 0L, info = info)
      expect_identical(ncol(out$inclusion), units, info = info)
      # Per size: the best of every size (the forced model first when the range holds it).
      keeps_forced <- is.null(range) || range[1] == 1L
      sizes <- sort(unique(vapply(all, `[[`, 0L, "size")))
      best <- lapply(sizes, function(s) {
        of <- Filter(function(x) x$size == s, all)
        of[[which.min(vapply(of, `[[`, 0, "rss"))]]
      })
      searched <- out$size > 1L
      expect_identical(keeps_forced, any(!searched), info = info)
      expect_identical(out$size[searched], sizes, info = info)
      expect_equal(out$rss[searched], vapply(best, `[[`, 0, "rss"), tolerance = 1e-10, info = info)
      expect_identical(out$df[searched], vapply(best, `[[`, 0L, "coefficients"),
                       info = info)
      for (i in seq_along(best)) {
        expect_identical(which(out$inclusion[which(searched)[i], ]), best[[i]]$units, info = info)
      }
      # By criterion (BIC), the penalty charged per column.
      crit <- factor_call(list(factor = factor, nobs = 60L, method = method, nbest = 3L,
                               penalty = log(60), tolerance = rep(1, units), widths = d$widths,
                               needs = if (hierarchy) d$needs, sizeRange = range))
      with_forced <- if (keeps_forced) {
        c(all, list(list(units = 1L, size = 1L, coefficients = 1L,
                         rss = sum(qr.resid(qr(d$x[, 1, drop = FALSE]), d$y)^2))))
      } else {
        all
      }
      value <- vapply(with_forced, function(s) {
        60 * (log(2 * pi * s$rss / 60) + 1) + log(60) * (s$coefficients + 1)
      }, 0)
      top <- order(value)[1:3]
      expect_equal(crit$aic, value[top], tolerance = 1e-10, info = info)
      expect_identical(crit$df, vapply(with_forced[top], `[[`, 0L, "coefficients"),
                       info = info)
    }
  }
})

# The factor entry with a small largest size over many columns, where the exact methods build
# the subsets by adding columns; VESKAL_DROPPING_TREE keeps the dropping tree for comparison.
small_sizes_call <- function(x, y, method, sizeRange, nbest = 1L, penalty = 0, threads = 1L) {
  .Call("R_veskal_factor", qr.R(qr(cbind(1, x, y))), nrow(x), 1L, as.integer(nbest), method,
        1L, as.double(penalty), rep(1, ncol(x) + 1L), FALSE, as.integer(threads), NULL, NULL,
        NULL, as.integer(sizeRange), NULL, PACKAGE = "veskal")
}

test_that("small sizes out of many columns equal brute force with lm() and the dropping tree", {
  set.seed(733)
  n <- 60
  x <- matrix(rnorm(n * 16), n, 16)
  x[, 9] <- x[, 8] + rnorm(n, sd = 1e-4)  # a near-collinear pair
  y <- x[, 2] - 0.6 * x[, 8] + 0.3 * x[, 11] + rnorm(n)
  colnames(x) <- paste0("x", 1:16)
  frame <- data.frame(x, y = y)
  # Every subset of one to three predictors, fitted by lm() with the intercept.
  fits <- list()
  for (k in 1:3) {
    for (v in asplit(combn(16, k), 2)) {
      fit <- lm(reformulate(colnames(x)[v], "y"), data = frame)
      fits[[length(fits) + 1L]] <- list(size = k + 1L, vars = as.integer(v), rss = deviance(fit))
    }
  }
  for (method in c("bba", "pbba", "xbba1", "xbba2")) {
    out <- small_sizes_call(x, y, method, c(2L, 4L), nbest = 2L)
    expect_identical(out$status, 0L, info = method)
    for (s in 2:4) {
      of <- Filter(function(f) f$size == s, fits)
      rss <- vapply(of, `[[`, 0, "rss")
      best <- of[order(rss)[1:2]]
      rows <- which(out$size == s)
      expect_equal(out$rss[rows], vapply(best, `[[`, 0, "rss"), tolerance = 1e-10, info = method)
      for (r in 1:2) {
        expect_identical(which(out$inclusion[rows[r], -1]), best[[r]]$vars, info = method)
      }
    }
    # The dropping tree, kept by the environment variable, keeps the same models.
    for (penalty in c(0, log(n))) {
      Sys.setenv(VESKAL_DROPPING_TREE = "1")
      tree <- small_sizes_call(x, y, method, c(2L, 4L), nbest = 2L, penalty = penalty)
      Sys.unsetenv("VESKAL_DROPPING_TREE")
      adding <- small_sizes_call(x, y, method, c(2L, 4L), nbest = 2L, penalty = penalty)
      info <- paste(method, penalty)
      expect_identical(adding$inclusion, tree$inclusion, info = info)
      expect_equal(adding$rss, tree$rss, tolerance = 1e-10, info = info)
      expect_false(identical(adding$nodes, tree$nodes), info = info)
    }
  }
})

test_that("the best 1 to 4 of 60 correlated predictors equal leaps", {
  skip_if_not_installed("leaps")
  set.seed(734)
  n <- 300
  p <- 60
  x <- matrix(0, n, p)
  x[, 1] <- rnorm(n)
  for (j in 2:p) x[, j] <- 0.5 * x[, j - 1] + sqrt(1 - 0.25) * rnorm(n)
  y <- drop(x %*% (rnorm(p) * (runif(p) < 0.2))) + rnorm(n)
  peer <- summary(leaps::regsubsets(x, y, nvmax = 4, method = "exhaustive",
                                          really.big = TRUE))
  for (threads in c(1L, 2L)) {
    out <- small_sizes_call(x, y, "xbba2", c(2L, 5L), threads = threads)
    expect_identical(out$status, 0L)
    expect_equal(out$rss[order(out$size)], peer$rss, tolerance = 1e-9)
    for (k in 1:4) {
      expect_identical(which(out$inclusion[out$size == k + 1L, -1]), unname(which(peer$which[k, -1])))
    }
  }
})

test_that("the data's triangle is an R of the data's QR, across blocks of rows and for few rows", {
  triangle <- function(x, y, ones = FALSE, columns = seq_len(ncol(x)), rows = NULL,
                       weights = NULL) {
    .Call("R_veskal_design_triangle", x, y, ones, as.integer(columns),
          if (!is.null(rows)) as.integer(rows), weights,
          PACKAGE = "veskal")
  }
  expectQrFactor <- function(r, z, info) {
    z <- unname(z)
    expect_identical(dim(r), rep(ncol(z), 2L), info = info)
    expect_true(all(r[lower.tri(r)] == 0), info = info)
    expect_equal(crossprod(r), crossprod(z), tolerance = 1e-12, info = info)
    # The same factor as qr() up to the signs of its rows.
    reference <- qr.R(qr(z, tol = 0))
    top <- seq_len(nrow(reference))
    expect_equal(abs(r[top, , drop = FALSE]), abs(reference), tolerance = 1e-10, info = info)
    if (nrow(z) < ncol(z)) expect_true(all(r[-top, ] == 0), info = info)
  }
  set.seed(17)
  # 5,000 rows take two blocks of the native reduction; 3 rows of 5 columns leave rows zero.
  for (shape in list(c(60, 4), c(5000, 7), c(3, 5), c(1, 1))) {
    z <- matrix(rnorm(prod(shape)), shape[1], shape[2])
    out <- triangle(z[, -shape[2], drop = FALSE], z[, shape[2]])
    expect_true(out$finite)
    expectQrFactor(out$triangle, z, paste(shape, collapse = " x "))
  }
  # The intercept, chosen columns, chosen rows and weights make Z = sqrt(w) [1 X y] of those
  # rows, from double and integer columns, over two blocks of rows too.
  for (n in c(50, 6000)) {
    x <- matrix(rnorm(n * 5), n, 5)
    xi <- matrix(sample(-9:9, n * 5, replace = TRUE), n, 5)
    y <- rnorm(n)
    w <- runif(n, 0.5, 2)
    rows <- sort(sample(n, n %/% 2))
    cases <- list(
      intercept = list(args = list(x, y, TRUE), z = cbind(1, x, y)),
      columns = list(args = list(x, y, FALSE, c(4, 2)), z = cbind(x[, c(4, 2)], y)),
      integers = list(args = list(xi, 1:n, TRUE, 1:3), z = cbind(1, xi[, 1:3], 1:n)),
      weighted = list(args = list(x, y, TRUE, c(1, 3, 5), rows, w),
                      z = sqrt(w[rows]) * cbind(1, x[rows, c(1, 3, 5)], y[rows])),
      noColumns = list(args = list(x, y, TRUE, integer(0)), z = cbind(1, y)))
    for (case in names(cases)) {
      out <- do.call(triangle, cases[[case]]$args)
      expect_true(out$finite, info = case)
      expectQrFactor(out$triangle, cases[[case]]$z, paste(case, n))
    }
    # A value that is not finite in a chosen row and column, even in the second block of rows.
    for (bad in c(NA, NaN, Inf)) {
      xb <- x
      xb[n - 1, 2] <- bad
      expect_false(triangle(xb, y, TRUE)$finite, info = paste(bad, n))
      expect_true(triangle(xb, y, TRUE, c(1, 3))$finite, info = paste(bad, n))
      expect_false(triangle(xb, y, TRUE, 2, rows = c(1L, n - 1L))$finite, info = paste(bad, n))
    }
    xn <- xi
    xn[n, 1] <- NA_integer_
    expect_false(triangle(xn, y)$finite)
    # A weight that overflows a value of the row.
    expect_false(triangle(x * 1e200, y, TRUE, rows = 1:2, weights = c(1e300, rep(1, n - 1)))$finite)
  }
  x <- matrix(rnorm(6), 3, 2)
  refusals <- list(
    list(list(matrix("a", 2, 2), 1:2, TRUE, 1L), "`x` must be a double or integer matrix"),
    list(list(1:3 + 0.5, 1:3, TRUE, 1L), "`x` must be a double or integer matrix"),
    list(list(x, 1:2, TRUE, 1L), "`y` must be a double or integer vector"),
    list(list(x, 1:3, NA, 1L), "`intercept` must be TRUE or FALSE"),
    list(list(x, 1:3, TRUE, 3L), "`columns` must hold column numbers"),
    list(list(x, 1:3, TRUE, 1L, 4L), "`rows` must hold row numbers"),
    list(list(x, 1:3, TRUE, 1L, NULL, 1:3), "`weights` must be NULL or a double vector"))
  for (refusal in refusals) {
    expect_error(do.call(triangle, refusal[[1L]]), refusal[[2L]], fixed = TRUE)
  }
})

test_that("the progress line of subtrees is the native writer's, 79 characters wide", {
  line <- function(...) veskal:::progressLine(...)
  cases <- list(
    list(args = list(0.314, 2.41e9, 244, 12, 61),
         text = "[===       ] 31.4% settled | 12 of 61 subtrees | 2.41G nodes | 4m04s"),
    list(args = list(0.000031, 12345, 42, 0, 7),
         text = "[          ] 0.0031% settled | 0 of 7 subtrees | 12.3k nodes | 42s"),
    list(args = list(1, 999, 3 * 3600 + 12 * 60, 7, 7),
         text = "[==========] 100.0% settled | 7 of 7 subtrees | 999 nodes | 3h12m"))
  for (case in cases) {
    shown <- do.call(line, case$args)
    expect_identical(nchar(shown), 79L, info = case$text)
    expect_identical(sub(" +$", "", shown), case$text)
  }
  expect_error(line(NA, 1, 1, 1, 1), "`share`, `nodes`, `seconds`")
})
