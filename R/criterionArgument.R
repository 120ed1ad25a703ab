# The criterion argument: its check, the penalty per coefficient it stands for, and the
# criterion the native search computes the values of.

# The criterion: its name (NULL for the best subsets of every size, "AIC", "BIC", "Cp",
# "adjR2", or "criterion" for a penalty given as a number) and that number.
checkCriterion <- function(criterion) {
  if (is.null(criterion)) return(list(name = NULL, value = 0))
  if (is.character(criterion) && length(criterion) == 1L && !is.na(criterion)) {
    names <- c(AIC = "AIC", BIC = "BIC", CP = "Cp", ADJR2 = "adjR2")
    name <- names[toupper(criterion)]
    if (!is.na(name)) return(list(name = unname(name), value = NA_real_))
  } else if (is.numeric(criterion) && length(criterion) == 1L && is.finite(criterion) &&
             criterion > 0) {
    return(list(name = "criterion", value = as.numeric(criterion)))
  }
  fail("`criterion` must be NULL, \"AIC\", \"BIC\", \"Cp\", \"adjR2\" or a positive number ",
       "(the penalty per parameter), not ", showValue(criterion), ".")
}

# The penalty per coefficient of a checked criterion, the one the native search ranks by: 0 for
# the best subsets of every size; 2 for Mallows' Cp, RSS / sigma^2 - n + 2 df; 1 for adjusted
# R2, whose RSS / (n - df) charges each coefficient one residual degree of freedom.
criterionPenalty <- function(criterion, nobs) {
  switch(if (is.null(criterion$name)) "none" else criterion$name,
         none = 0, Cp = 2, adjR2 = 1, AIC = 2, BIC = log(nobs), criterion$value)
}

# The criterion whose value the native search gives each model of its table, and by which it
# ranks them in a search by criterion: `name` ("AIC", "BIC", "criterion", "Cp" or "adjR2") with
# its `penalty` per coefficient, in the form the native code computes (see runNative()): an
# information criterion -2 log L + penalty (df + 1), shown with the weights' term
# sum(log(w)) / 2 of logLik.lm() and as -Inf for a perfect fit (an RSS of at most zeroRss); Cp
# as RSS / sigma^2 - n + 2 df, with sigma^2 the residual variance of the model of every
# searched column; adjusted R2 ranked as 1 - adjusted R2, RSS / (s2 (n - df)), with s2 the
# total sum of squares over its degrees of freedom. `fit` holds nobs, tss, rssFull, dfFull,
# sumLogWeights, zeroRss and intercept (see searchReduced()).
tableCriterion <- function(name, penalty, fit) {
  scale <- switch(name, Cp = fit$rssFull / fit$dfFull,
                  adjR2 = fit$tss / (fit$nobs - if (fit$intercept) 1L else 0L), 1)
  list(form = if (name %in% c("Cp", "adjR2")) name else "information",
       penalty = as.double(penalty), scale = as.double(scale),
       sumLogWeights = as.double(fit$sumLogWeights), zeroRss = as.double(fit$zeroRss))
}
