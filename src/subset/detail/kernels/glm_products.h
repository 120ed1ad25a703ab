#ifndef VESKAL_SUBSET_DETAIL_KERNELS_GLM_PRODUCTS_H
#define VESKAL_SUBSET_DETAIL_KERNELS_GLM_PRODUCTS_H

#include "subset/detail/kernels/lane_set.h"

namespace vesk::subset::detail {

// The dual value of a GLM fit and its first two derivatives along a segment (glm_dual.h).
struct GlmDualSlope {
  double value;
  double slope;
  double curvature;
};

// The row loops of the GLM fits: products over tall column-major matrices (n rows, m columns
// of leading dimension n) and exp and log over arrays. Two builds of each: the default target
// (products one pass over the rows per four columns, exp and log of the C library), and AVX2
// with fused multiply-adds (glm_products_avx2.cpp), chosen once, when the processor has both.
// The AVX2 exp and log are polynomial, within 1 ulp of the exact values for the arguments
// the fits pass (exp of [-708, 709], log of positive normal numbers); elsewhere, and for NaN,
// they give what the C library gives.
class GlmProducts {
 public:
  // The widest build that lanes and the processor allow (LaneSet::Avx2 needs FMA as well).
  explicit GlmProducts(LaneSet lanes = chosenLaneSet());

  bool wide() const { return wide_; }

  // c (lower triangle, m x m, leading dimension m) = a' diag(d) a.
  void crossprodLower(int n, int m, const double* a, const double* d, double* c) const;
  // y (m) = a' x.
  void transposedTimes(int n, int m, const double* a, const double* x, double* y) const;
  // y (n) = a x.
  void times(int n, int m, const double* a, const double* x, double* y) const;
  // out[i] = exp(x[i]) and out[i] = log(x[i]), i < n; out may be x.
  void exp(int n, const double* x, double* out) const;
  void log(int n, const double* x, double* out) const;
  // The dual value D (glm_dual.h) of the binomial (poisson false) or the Poisson and its
  // first two derivatives in t at a(t) = a0 + t (a1 - a0), rows weighing w with response y
  // and offset o; the value -Inf where a(t) leaves the domain. The logs are taken of a(t)
  // moved inside [1e-300, 1 - 1e-16] for the binomial, which can only lower D.
  GlmDualSlope dualAlong(bool poisson, int n, const double* a0, const double* a1, double t,
                         const double* w, const double* y, const double* o) const;

 private:
  bool wide_;
};

#if defined(VESKAL_LANES_AVX2)
// The AVX2 and FMA builds (glm_products_avx2.cpp); only for a processor with both.
void glmCrossprodLowerAvx2(int n, int m, const double* a, const double* d, double* c);
void glmTransposedTimesAvx2(int n, int m, const double* a, const double* x, double* y);
void glmTimesAvx2(int n, int m, const double* a, const double* x, double* y);
void glmExpAvx2(int n, const double* x, double* out);
void glmLogAvx2(int n, const double* x, double* out);
GlmDualSlope glmDualAlongAvx2(bool poisson, int n, const double* a0, const double* a1, double t,
                              const double* w, const double* y, const double* o);
#endif

}  // namespace vesk::subset::detail

#endif
