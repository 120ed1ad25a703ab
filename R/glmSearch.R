# The steps of a logistic or Poisson search after the design is prepared: choose the units,
# read the response as glm() does, search the design columns natively, and build the result.
# bestSubsets() methods call fitBestGlm() instead of fitBestSubsets() for such families.

# The relative gap at which a fit counts as converged (deviance - certified lower bound <=
# glmGapTolerance * (1 + deviance)), and the Newton steps a fit may take.
glmGapTolerance <- 1e-10
glmMaxIterations <- 100L

# `family` comes from checkFamily(); the rest as for fitBestSubsets().
fitBestGlm <- function(design, include, exclude, settings, criterion, call, class, family) {
  checkGlmCriterion(criterion, family)
  chosen <- chooseUnits(design, include, exclude)
  response <- glmResponse(design$y, design$weights, family, design$responseName)
  response$saturated <- saturatedMinusTwoLogLik(response, family)
  rows <- length(response$y)
  offset <- checkOffset(design$offset, rows)
  checkFinite(design)
  searched <- response$weights > 0
  if (!any(searched)) fail("there are no observations with positive weight.")
  X <- glmColumns(design, chosen$keptAt, searched)
  names <- design$columnNames[chosen$keptAt]
  checkGlmFullRank(X, names)
  found <- searchGlmUnits(X, response, offset, searched, chosen$blocks, settings, criterion,
                          family, names, design$intercept)
  found$marked <- markedGlmModel(found, X, response, offset, searched, chosen$blocks,
                                 settings, criterion, family, names, design$intercept)
  newBestGlmSubsets(found, chosen, design, response, offset, family, criterion, call, class)
}

# The criteria of least squares have no logistic or Poisson counterpart.
checkGlmCriterion <- function(criterion, family) {
  if (isTRUE(criterion$name %in% c("Cp", "adjR2"))) {
    fail("`criterion = \"", criterion$name, "\"` is for least squares; with `family` = ",
         family$family, "() choose \"AIC\", \"BIC\" or a penalty per coefficient.")
  }
  invisible()
}

# The kept design columns over the searched rows, the intercept column first when there is
# one, each scaled to a root mean square of 1 (the fits do not depend on the columns' units).
glmColumns <- function(design, keptAt, rows) {
  X <- design$x[rows, , drop = FALSE]
  if (design$addIntercept) X <- cbind(1, X)
  X <- X[, keptAt, drop = FALSE]
  scale <- sqrt(colMeans(X^2))
  scale[scale == 0] <- 1
  storage.mode(X) <- "double"
  sweep(X, 2L, scale, "/")
}

# Aliased columns have no unique fit; they are refused by name.
checkGlmFullRank <- function(X, names) {
  qrX <- qr(X, tol = aliasTolerance)
  if (qrX$rank == ncol(X)) return(invisible())
  aliased <- names[qrX$pivot[-seq_len(qrX$rank)]]
  fail("the design columns are linearly dependent (glm() would alias ", quoteNames(aliased),
       "): leave them out with `exclude`, or drop them from the data.")
}

# The native search of the units of `blocks` (forced units first) and its table, with the
# quantities the result reports. The native code keeps the sizes of `range` (NULL: every size)
# that hold a model, ranks the table and values each model by the criterion (a search of every size by
# BIC, which marks its best model), from the saturated model's -2 log L.
searchGlmDesign <- function(X, response, offset, searched, blocks, range, settings, criterion,
                            family, names, intercept) {
  nobs <- sum(searched)
  order <- c(blocks$forced, setdiff(seq_along(blocks$columns), blocks$forced))
  columns <- unlist(blocks$columns[order], use.names = FALSE)
  widths <- lengths(blocks$columns[order])
  needs <- if (!is.null(blocks$needs)) {
    lapply(blocks$needs[order], function(n) as.integer(match(n, order)))
  }
  if (all(lengths(needs) == 0L)) needs <- NULL
  forcedCount <- length(blocks$forced)
  unitCount <- length(order)
  penalty <- criterionPenalty(criterion, nobs)
  shown <- list(if (is.null(criterion$name)) log(nobs) else as.double(penalty),
                as.double(response$saturated))
  threads <- searchThreads(settings$threads, unitCount - forcedCount, minUnitsForGlmThreads)
  method <- if (identical(settings$method, "dca")) 2L else 0L
  interceptAt <- if (intercept) match(1L, columns) else 0L
  result <- .Call("R_veskal_glm", X[, columns, drop = FALSE], response$y[searched],
                  response$weights[searched], offset[searched],
                  if (family$family == "binomial") 0L else 1L,
                  as.integer(c(0L, cumsum(widths))), needs, as.integer(forcedCount),
                  as.integer(interceptAt), as.integer(min(settings$nbest, .Machine$integer.max)),
                  !is.null(criterion$name), as.double(penalty),
                  if (!is.null(range)) as.integer(range), glmGapTolerance, glmMaxIterations,
                  as.integer(threads), isTRUE(settings$progress), method, shown,
                  PACKAGE = "veskal")
  relayNativeStatus(result, threads, isTRUE(result$nbest > 1L), length(columns))
  inclusion <- matrix(FALSE, length(result$size), length(blocks$columns))
  inclusion[, order] <- result$inclusion
  list(size = result$size, df = result$df, rank = result$rank, deviance = result$deviance,
       value = result$value, criterion = result$criterion, gap = result$gap,
       flags = result$flags, inclusion = inclusion, nobs = nobs, penalty = penalty,
       search = list(method = if (!result$searched) "none" else if (method == 2L) "dca" else
                       "glm", nbest = result$nbest,
                     nodes = result$nodes, iterations = result$iterations,
                     childBounds = result$childBounds, earlyStops = result$earlyStops,
                     flaggedFits = result$flaggedFits, threads = threads,
                     tolerance = max(c(0, result$gap)), gapTolerance = glmGapTolerance,
                     sizeRange = range))
}

# The model the result marks: the best of a criterion search, or after a search of every size
# the best by BIC over all sizes. Where the free units differ in their numbers of columns, the
# best by BIC need not be among the best of its size: a search by BIC finds it.
markedGlmModel <- function(found, X, response, offset, searched, blocks, settings, criterion,
                           family, names, intercept) {
  # A search of every size carries each model's BIC (searchGlmDesign()).
  row <- if (is.null(criterion$name)) which.min(found$criterion) else 1L
  marked <- list(size = found$size[row], df = found$df[row], deviance = found$deviance[row],
                 inclusion = found$inclusion[row, ], foundBy = if (is.null(criterion$name))
                   "table" else "criterion", nodes = 0)
  free <- setdiff(seq_along(blocks$columns), blocks$forced)
  if (!is.null(criterion$name) ||
      (is.null(blocks$shared) && length(unique(lengths(blocks$columns[free]))) <= 1L)) {
    return(marked)
  }
  settings$nbest <- 1L
  best <- searchGlmUnits(X, response, offset, searched, blocks, settings,
                         list(name = "BIC", value = NA_real_), family, names, intercept)
  list(size = best$size[1L], df = best$df[1L], deviance = best$deviance[1L],
       inclusion = best$inclusion[1L, ], foundBy = "search", nodes = best$search$nodes)
}
