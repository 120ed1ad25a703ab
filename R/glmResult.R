# The result of a logistic or Poisson search: a "bestSubsets" object of class
# c("bestSubsetsGlm", "bestSubsetsFormula" or "bestSubsetsMatrix", "bestSubsets"), whose table
# holds deviances instead of residual sums of squares. Its methods are in R/glmMethods.R.

# What the flags of a fit (bit by bit, as the native search sets them) mean, by family.
glmFlagReasons <- function(family) {
  c(if (family == "binomial") "fitted probabilities 0 or 1 (separation)" else
      "fitted means 0 (a group of zero counts)",
    "the certified gap did not close within the iteration limit",
    "a singular Hessian needed a ridge step")
}

# The reasons of every model's flags, "" for none.
flagText <- function(flags, family) {
  reasons <- glmFlagReasons(family)
  vapply(flags, function(f) {
    set <- bitwAnd(f, c(1L, 2L, 4L)) != 0L
    # On the boundary the Hessian is singular by nature: the ridge says nothing more.
    if (set[1L]) set[3L] <- FALSE
    paste(reasons[set], collapse = "; ")
  }, "")
}

# -2 log L of the saturated model, as family$aic() gives it at mu = y: -2 log L of a model is
# its deviance plus this constant.
saturatedMinusTwoLogLik <- function(response, family) {
  family$aic(response$y, response$trials, response$y, response$weights, 0)
}

newBestGlmSubsets <- function(found, chosen, design, response, offset, family, criterion,
                              call, class) {
  blocks <- countedUnits(chosen$blocks)
  names <- design$columnNames[chosen$keptAt]
  byCriterion <- !is.null(criterion$name)
  saturated <- saturatedMinusTwoLogLik(response, family)
  models <- list2DF(list(size = as.integer(found$size), df = as.integer(found$df),
                         rank = as.integer(found$rank), deviance = found$deviance))
  if (byCriterion) models$criterion <- found$deviance + saturated + found$penalty * found$df
  models$gap <- found$gap
  models$flag <- flagText(found$flags, family$family)
  labels <- modelLabels(models, byCriterion)
  rownames(models) <- labels
  inclusion <- found$inclusion
  dimnames(inclusion) <- list(labels, blocks$labels)
  marked <- found$marked
  marked$inclusion <- stats::setNames(as.logical(marked$inclusion), blocks$labels)
  marked$row <- markedModelRow(inclusion, marked$inclusion)
  marked$nodes <- NULL
  object <- c(
    list(
      call = call,
      family = family,
      models = models,
      inclusion = inclusion,
      marked = marked,
      columns = list(design = design$columnNames, searched = names,
                     forced = names[names %in% chosen$forcedNames],
                     excluded = chosen$excludedNames, aliased = character(0),
                     intercept = design$intercept),
      units = list(kind = blocks$kind, labels = blocks$labels,
                   columns = lapply(blocks$columns, function(at) names[at]),
                   needs = blocks$needs, forced = blocks$labels[blocks$forced],
                   excluded = chosen$excludedUnits, redundant = character(0),
                   implied = if (!is.null(blocks$implied)) {
                     lapply(blocks$implied, function(at) names[at])
                   },
                   coding = termCoding(design, blocks$labels, names)),
      nobs = found$nobs,
      saturated = saturated,
      criterion = criterion$name,
      penalty = found$penalty,
      search = found$search,
      response = design$responseName,
      weights = design$weights,
      offset = if (any(offset != 0)) offset
    ),
    design$source
  )
  structure(object, class = c("bestSubsetsGlm", class, "bestSubsets"))
}
