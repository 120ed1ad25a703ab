#ifndef VESKAL_SUBSET_DETAIL_GLM_FAMILY_H
#define VESKAL_SUBSET_DETAIL_GLM_FAMILY_H

#include <algorithm>
#include <cmath>
#include <limits>

#include "subset/detail/kernels/glm_products.h"

namespace vesk::subset::detail {

// The exponential families of the GLM search, each with its canonical link: the logit for the
// binomial (y a proportion in [0, 1], the trials among the prior weights) and the log for the
// Poisson. The fit of a subset minimises the primal
//   P(beta) = sum_i w_i (b(eta_i) - y_i eta_i),  eta = X beta + offset,
// b the cumulant; its deviance is 2 (P - P_sat). The convex conjugate b* of the cumulant gives
// the dual value that certifies a lower bound (see glm_dual.h).
enum class GlmFamily { Binomial = 0, Poisson = 1 };

constexpr double kGlmInf = std::numeric_limits<double>::infinity();

// b(eta): log(1 + e^eta) without overflow, or e^eta. log rather than log1p: the sums of these
// terms need absolute, not relative, accuracy (an error of 1e-16 per row), at half the cost.
inline double glmCumulant(GlmFamily family, double eta) {
  if (family == GlmFamily::Poisson) return std::exp(eta);
  return eta > 0 ? eta + std::log(1.0 + std::exp(-eta)) : std::log(1.0 + std::exp(eta));
}

// b'(eta), the mean.
inline double glmMean(GlmFamily family, double eta) {
  if (family == GlmFamily::Poisson) return std::exp(eta);
  return 1.0 / (1.0 + std::exp(-eta));
}

// mu[i] = b'(eta[i]) for i < n, the exps taken over all rows at once; mu may be eta.
inline void glmMeans(GlmFamily family, const GlmProducts& products, int n, const double* eta,
                     double* mu) {
  if (family == GlmFamily::Poisson) {
    products.exp(n, eta, mu);
    return;
  }
  for (int i = 0; i < n; ++i) mu[i] = -eta[i];
  products.exp(n, mu, mu);
  for (int i = 0; i < n; ++i) mu[i] = 1.0 / (1.0 + mu[i]);
}

// sum_i w_i (b(eta_i) - y_i eta_i), the primal of glm_family's fits at eta; scratch holds n
// entries.
inline double glmPrimal(GlmFamily family, const GlmProducts& products, int n, const double* eta,
                        const double* y, const double* weight, double* scratch) {
  double sum = 0;
  if (family == GlmFamily::Poisson) {
    products.exp(n, eta, scratch);
    for (int i = 0; i < n; ++i) sum += weight[i] * (scratch[i] - y[i] * eta[i]);
    return sum;
  }
  // log(1 + e^eta) = max(eta, 0) + log(1 + e^-|eta|), as glmCumulant.
  for (int i = 0; i < n; ++i) scratch[i] = -std::fabs(eta[i]);
  products.exp(n, scratch, scratch);
  for (int i = 0; i < n; ++i) scratch[i] += 1.0;
  products.log(n, scratch, scratch);
  for (int i = 0; i < n; ++i)
    sum += weight[i] * (std::max(eta[i], 0.0) + scratch[i] - y[i] * eta[i]);
  return sum;
}

// b''(eta) as a function of the mean, the variance function.
inline double glmVariance(GlmFamily family, double mu) {
  return family == GlmFamily::Poisson ? mu : mu * (1.0 - mu);
}

inline double xLogX(double a) { return a > 0 ? a * std::log(a) : 0.0; }

// b*(a): a log a + (1 - a) log(1 - a) on [0, 1], or a log a - a on [0, inf); +Inf outside.
inline double glmConjugate(GlmFamily family, double a) {
  if (family == GlmFamily::Poisson) return a < 0 ? kGlmInf : xLogX(a) - a;
  if (a < 0 || a > 1) return kGlmInf;
  return xLogX(a) + xLogX(1.0 - a);
}

// The largest step t >= 0 with a + t d inside the domain of b* (the closure), +Inf if none.
inline double glmDomainStep(GlmFamily family, double a, double d) {
  if (d < 0) return -a / d;
  if (d > 0 && family == GlmFamily::Binomial) return (1.0 - a) / d;
  return kGlmInf;
}

}  // namespace vesk::subset::detail

#endif
