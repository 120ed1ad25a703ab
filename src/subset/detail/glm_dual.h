#ifndef VESKAL_SUBSET_DETAIL_GLM_DUAL_H
#define VESKAL_SUBSET_DETAIL_GLM_DUAL_H

#include <algorithm>
#include <cmath>

#include "subset/detail/glm_data.h"
#include "subset/detail/glm_family.h"
#include "subset/detail/kernels/glm_products.h"

namespace vesk::subset::detail {

// The dual of the GLM fit. For every a with X_S' W (a - y) = 0 (W the prior weights),
//   D(a) = sum_i w_i (a_i - y_i) o_i - sum_i w_i b*(a_i)
// is at most P(beta) for every beta over the columns S and so over every subset of S (Fenchel:
// w b(eta) >= w (a eta - b*(a)), and the terms in X beta vanish). 2 (D(a) - P_sat) is then a
// certified lower bound on the deviance of S and of every subset of it. -Inf where a leaves
// the domain. logs is scratch of 2 n entries (the logs of the conjugate, taken over all
// rows at once).
inline double glmDualValue(const GlmData& data, const GlmProducts& products, const double* a,
                           double* logs) {
  const int n = data.n;
  const bool poisson = data.family == GlmFamily::Poisson;
  // logs[i] = log a_i and, for the binomial, logs[n + i] = log(1 - a_i); a log of 1 (0)
  // stands in where the factor before it is 0.
  for (int i = 0; i < n; ++i) {
    if (a[i] < 0 || (!poisson && a[i] > 1)) return -kGlmInf;
    logs[i] = a[i] > 0 ? a[i] : 1.0;
    if (!poisson) logs[n + i] = a[i] < 1 ? 1.0 - a[i] : 1.0;
  }
  products.log(poisson ? n : 2 * n, logs, logs);
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double conjugate =
        poisson ? a[i] * logs[i] - a[i] : a[i] * logs[i] + (1.0 - a[i]) * logs[n + i];
    sum += data.weight[i] * ((a[i] - data.y[i]) * data.offset[i] - conjugate);
  }
  return sum;
}

// D and its first two derivatives along a(t) = a0 + t (a1 - a0) (GlmProducts::dualAlong).
inline GlmDualSlope glmDualAlong(const GlmData& data, const GlmProducts& products,
                                 const double* a0, const double* a1, double t) {
  return products.dualAlong(data.family == GlmFamily::Poisson, data.n, a0, a1, t, data.weight,
                            data.y, data.offset);
}

// The best dual value on the segment from the feasible a0 (dual value d0) towards a1, both
// satisfying the constraint of the subset: a few safeguarded Newton steps on the concave
// function of t in [0, 1], kept inside the domain. Never below d0.
inline double glmDualOnSegment(const GlmData& data, const GlmProducts& products,
                               const double* a0, double d0, const double* a1, int steps) {
  double room = 1.0;
  for (int i = 0; i < data.n; ++i)
    room = std::min(room, glmDomainStep(data.family, a0[i], a1[i] - a0[i]));
  const double right = room >= 1.0 ? 1.0 : 0.999 * room;
  double best = d0;
  double t = right;
  if (!(t > 0)) return best;
  for (int step = 0; step < steps; ++step) {
    const GlmDualSlope q = glmDualAlong(data, products, a0, a1, t);
    if (std::isfinite(q.value)) best = std::max(best, q.value);
    if (!(q.curvature < 0)) break;
    if (q.slope >= 0 && t >= right) break;
    const double next = std::min(std::max(t - q.slope / q.curvature, 0.0), right);
    if (std::fabs(next - t) < 1e-9) break;
    t = next;
  }
  return best;
}

}  // namespace vesk::subset::detail

#endif
