#ifndef VESKAL_SUBSET_DETAIL_LOG_LIK_H
#define VESKAL_SUBSET_DETAIL_LOG_LIK_H

#include <cmath>

namespace vesk::subset::detail {

// The maximised Gaussian log-likelihood of a least-squares fit to nobs observations:
// value(rss) = -(nobs / 2) * (ln(2 pi rss / nobs) + 1), the one place the search computes it
// (Criteria::Aic holds one for every penalty and form). logNobs is filled by whoever fills the
// record and is not recomputed (the scaled search shifts it by the scale of its RSS).
template <class T>
struct LogLik {
  int nobs;
  T logNobs;

  T value(T rss) const {
    constexpr T kLog2Pi = T(1.8378770664093453);
    return (std::log(rss) + (kLog2Pi - logNobs) + T(1)) * (T(-0.5) * T(nobs));
  }
};

}  // namespace vesk::subset::detail

#endif
