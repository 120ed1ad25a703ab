# The information criteria of the package, -2 log L + penalty * parameters, in one place: AIC
# (penalty 2), BIC (log(nobs)) and any penalty per parameter, for least squares (whose
# parameters are the coefficients and the residual variance) and for GLMs (the coefficients,
# see glmInformationCriterion()).

# -2 log L + penalty * parameters.
penalisedFit <- function(minusTwoLogLik, parameters, penalty) {
  minusTwoLogLik + penalty * parameters
}

# -2 log L of a least squares fit of RSS rss on nobs observations without weights, as
# logLik.lm() gives it (log(rss) apart: 2 pi rss overflows for an RSS near the largest double).
gaussianMinusTwoLogLik <- function(rss, nobs) nobs * (log(2 * pi) + log(rss) - log(nobs) + 1)

# -2 log L + penalty (df + 1), on the scale of AIC(lm) and BIC(lm): the log-likelihood of
# logLik.lm(), with sum(log(w)) / 2 for weights; -Inf for a perfect fit.
informationCriterion <- function(rss, df, penalty, nobs, sumLogWeights, zeroRss) {
  value <- penalisedFit(gaussianMinusTwoLogLik(rss, nobs) - sumLogWeights, df + 1, penalty)
  value[rss <= zeroRss] <- -Inf
  value
}
