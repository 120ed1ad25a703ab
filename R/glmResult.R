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
  saturated <- response$saturated
  models <- list2DF(list(size = as.integer(found$size), df = as.integer(found$df),
                         rank = as.integer(found$rank), deviance = found$deviance))
  if (!is.null(criterion$name)) models$criterion <- found$criterion
  models$gap <- found$gap
  models$flag <- flagText(found$flags, family$family)
  core <- resultCore(call, models, found$inclusion, found$marked, design, chosen, blocks,
                     names, criterion, found$penalty, found$search, aliased = character(0),
                     redundant = character(0), implied = blocks$implied,
                     coding = termCoding(design, blocks$labels, names))
  object <- c(
    core,
    list(family = family, nobs = found$nobs, saturated = saturated,
         offset = if (any(offset != 0)) offset),
    design$source
  )
  structure(object, class = c("bestSubsetsGlm", class, "bestSubsets"))
}
