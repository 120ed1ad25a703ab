# The criterion argument: its check, the penalty per coefficient it stands for, and the form
# in which the native search ranks by Cp or adjusted R2.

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

# The form in which the native search ranks by Cp or adjusted R2, NULL for an information
# criterion (-2 log L + penalty (df + 1)): Cp as RSS / sigma^2 - n + 2 df, with sigma^2 the
# residual variance of the model of every searched column; adjusted R2 as 1 - adjusted R2,
# RSS / (s2 (n - df)), with s2 the total sum of squares over its degrees of freedom. Both are
# exact over every model's own df, as the information criteria are. `fit` holds nobs, tss,
# rssFull, dfFull and intercept (see searchReduced()).
criterionForm <- function(name, fit) {
  switch(name,
         Cp = list(form = "Cp", scale = fit$rssFull / fit$dfFull),
         adjR2 = list(form = "adjR2",
                      scale = fit$tss / (fit$nobs - if (fit$intercept) 1L else 0L)))
}
