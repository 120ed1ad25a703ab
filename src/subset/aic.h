#ifndef VESKAL_SUBSET_AIC_H
#define VESKAL_SUBSET_AIC_H

#include "subset/detail/log_lik.h"

namespace vesk::subset::Criteria {

// An information criterion -2 * loglik + penalty * (size + 1), size being the number of
// variables of a subset: penalty 2 gives AIC, ln(nobs) gives BIC.
template <class T>
struct Aic {
  T penalty;
  detail::LogLik<T> loglik;

  T value(int size, T rss) const { return valueOfFit(size, fit(rss)); }

  // The two terms of value, for callers that meet one RSS at several sizes: the fit term
  // -2 * loglik (a logarithm), and the value of a size from it.
  T fit(T rss) const { return T(-2) * loglik.value(rss); }
  T valueOfFit(int size, T fitTerm) const { return fitTerm + T(size + 1) * penalty; }
};

}  // namespace vesk::subset::Criteria

#endif
