#ifndef VESKAL_SUBSET_AIC_H
#define VESKAL_SUBSET_AIC_H

#include <cmath>
#include <limits>

namespace vesk::subset::Criteria {

// How a criterion over all sizes weighs the RSS of a model against its number of columns
// (size). Each grows with the RSS, and with the size for a positive penalty, so that a bound
// over a subtree charges the fewest columns the subtree still holds (the most for a negative
// penalty):
//  - Information: -2 loglik(rss) + penalty (size + 1), with the maximised Gaussian
//                 log-likelihood loglik(rss) = -(nobs / 2) (ln(2 pi rss / nobs) + 1) of a
//                 least-squares fit to nobs observations; penalty 2 gives AIC, ln(nobs) BIC.
//  - Cp:          rss / scale - nobs + penalty size; with scale the residual variance of the
//                 largest model and penalty 2 this is Mallows' Cp.
//  - AdjR2:       rss / (scale (nobs - penalty size)); with scale the total sum of squares
//                 over its degrees of freedom and penalty 1 this is 1 - adjusted R2, so that
//                 the smallest value is the largest adjusted R2. A size that leaves no
//                 residual degree of freedom has the value +Inf.
enum class Form { Information, Cp, AdjR2 };

// A criterion of the given form; penalty, nobs and (Cp, AdjR2) scale are its parameters.
// logNobs = ln(nobs) is filled by whoever fills the record and is not recomputed (the scaled
// search shifts it by the scale of its RSS). Named after AIC, it serves any penalty (BIC among
// them) and every form.
template <class T>
struct Aic {
  T penalty;
  int nobs;
  T logNobs;
  Form form = Form::Information;
  T scale = T(1);

  T value(int size, T rss) const { return valueOfFit(size, fit(rss)); }

  // The two terms of value, for callers that meet one RSS at several sizes: the fit term (a
  // function of the RSS alone, growing with it), and the value of a size from it.
  T fit(T rss) const {
    // -2 loglik(rss) = nobs (ln rss + ln 2 pi - ln nobs + 1).
    constexpr T kLog2Pi = T(1.8378770664093453);
    if (form == Form::Information) return (std::log(rss) + (kLog2Pi - logNobs) + T(1)) * T(nobs);
    return rss / scale;
  }
  T valueOfFit(int size, T fitTerm) const {
    switch (form) {
      case Form::Information:
        return fitTerm + T(size + 1) * penalty;
      case Form::Cp:
        return fitTerm - T(nobs) + T(size) * penalty;
      case Form::AdjR2:
        break;
    }
    const T room = T(nobs) - T(size) * penalty;
    return room > T(0) ? fitTerm / room : std::numeric_limits<T>::infinity();
  }

  // An RSS at or a little above the largest at which a subset of size columns has a value of
  // at most value: the inverse of value in the RSS, raised by far more than the rounding of
  // either way. -Inf when no RSS reaches it.
  T rssReaching(int size, T value) const {
    constexpr T kMargin = T(1e-9);
    switch (form) {
      case Form::Information: {
        const T logRatio = (value - this->value(size, T(1))) / T(nobs);
        return std::exp(logRatio) * (T(1) + kMargin);
      }
      case Form::Cp: {
        // value + nobs - penalty size cancels: its rounding is relative to the terms.
        const T terms = std::abs(value) + T(nobs) + std::abs(T(size) * penalty);
        return (value + T(nobs) - T(size) * penalty + kMargin * terms) * scale;
      }
      case Form::AdjR2:
        break;
    }
    const T room = T(nobs) - T(size) * penalty;
    if (!(room > T(0))) return -std::numeric_limits<T>::infinity();
    return value * room * scale * (T(1) + kMargin);
  }
};

}  // namespace vesk::subset::Criteria

#endif
