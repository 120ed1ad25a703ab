/*
 * Each operation tests wide_ and either hands its arguments to the AVX2 function of the same
 * purpose or falls through to a plain loop in the default target. wide_ is set once in the
 * constructor and is the only state, so the operations can be called in any order. The products
 * with a vector take four columns per pass over the rows and finish the last one to three columns
 * singly; the crossproduct passes a block kernel and a single-entry kernel to
 * crossprodLowerByBlocks.
 */
#include "subset/detail/kernels/glm_products.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "subset/detail/kernels/glm_blocks.h"

namespace vesk::subset::detail {

namespace {

// The 4 x 4 block of a' diag(d) a of columns i .. i+3 by j .. j+3.
void crossprodBlock(int n, int ld, const double* a, const double* d, int i, int j,
                    double (&acc)[4][4]) {
  // The index is widened before the multiplication: column 50000 of a matrix with 50000 rows
  // starts at element 2.5e9, beyond the range of int.
  const double* x0 = a + std::size_t(i) * ld;
  const double *x1 = x0 + ld, *x2 = x1 + ld, *x3 = x2 + ld;
  const double* y0 = a + std::size_t(j) * ld;
  const double *y1 = y0 + ld, *y2 = y1 + ld, *y3 = y2 + ld;
  for (int r = 0; r < n; ++r) {
    const double p0 = x0[r] * d[r], p1 = x1[r] * d[r], p2 = x2[r] * d[r], p3 = x3[r] * d[r];
    const double q0 = y0[r], q1 = y1[r], q2 = y2[r], q3 = y3[r];
    // These sums add to what acc already holds, so it must be zero on entry to give the block
    // itself. The AVX2 kernel differs: it overwrites acc.
    acc[0][0] += p0 * q0, acc[0][1] += p0 * q1, acc[0][2] += p0 * q2, acc[0][3] += p0 * q3;
    acc[1][0] += p1 * q0, acc[1][1] += p1 * q1, acc[1][2] += p1 * q2, acc[1][3] += p1 * q3;
    acc[2][0] += p2 * q0, acc[2][1] += p2 * q1, acc[2][2] += p2 * q2, acc[2][3] += p2 * q3;
    acc[3][0] += p3 * q0, acc[3][1] += p3 * q1, acc[3][2] += p3 * q2, acc[3][3] += p3 * q3;
  }
}

double dot(int n, const double* x, const double* y) {
  double s = 0;
  for (int r = 0; r < n; ++r) s += x[r] * y[r];
  return s;
}

double weightedDot(int n, const double* x, const double* y, const double* d) {
  double s = 0;
  for (int r = 0; r < n; ++r) s += x[r] * d[r] * y[r];
  return s;
}

// Whether the processor has the fused multiply-adds the AVX2 build uses.
bool hasFma() {
#if defined(VESKAL_LANES_AVX2)
  // Fills in the processor data that __builtin_cpu_supports reads; repeating the call does no
  // harm.
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

void crossprodLowerDefault(int n, int m, const double* a, const double* d, double* c) {
  // The template arguments must match the shape of acc in crossprodBlock, here 4 x 4.
  crossprodLowerByBlocks<4, 4>(n, m, a, d, c, crossprodBlock, weightedDot);
}

void transposedTimesDefault(int n, int m, const double* a, const double* x, double* y) {
  int c = 0;
  // With m = 10, the passes at c = 0 and c = 4 give y[0] to y[7], and the loop below gives y[8]
  // and y[9].
  for (; c + 4 <= m; c += 4) {
    const double* a0 = a + std::size_t(c) * n;
    const double *a1 = a0 + n, *a2 = a1 + n, *a3 = a2 + n;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int r = 0; r < n; ++r) {
      const double v = x[r];
      s0 += a0[r] * v, s1 += a1[r] * v, s2 += a2[r] * v, s3 += a3[r] * v;
    }
    y[c] = s0, y[c + 1] = s1, y[c + 2] = s2, y[c + 3] = s3;
  }
  for (; c < m; ++c) y[c] = dot(n, a + std::size_t(c) * n, x);
}

void timesDefault(int n, int m, const double* a, const double* x, double* y) {
  // The columns are added into y one group at a time, so it must start at zero; with m = 0 this
  // fill is the whole result. y must not overlap a or x, which are still read after y is written.
  std::fill(y, y + n, 0.0);
  int c = 0;
  for (; c + 4 <= m; c += 4) {
    const double* a0 = a + std::size_t(c) * n;
    const double *a1 = a0 + n, *a2 = a1 + n, *a3 = a2 + n;
    const double b0 = x[c], b1 = x[c + 1], b2 = x[c + 2], b3 = x[c + 3];
    for (int r = 0; r < n; ++r) y[r] += b0 * a0[r] + b1 * a1[r] + b2 * a2[r] + b3 * a3[r];
  }
  for (; c < m; ++c) {
    const double* a0 = a + std::size_t(c) * n;
    const double b = x[c];
    for (int r = 0; r < n; ++r) y[r] += b * a0[r];
  }
}

}  // namespace

GlmProducts::GlmProducts(LaneSet lanes) : wide_(lanes == LaneSet::Avx2 && hasFma()) {}

#if defined(VESKAL_LANES_AVX2)
// Expands to a test with an early return, so it fits only void members, and the default code must
// follow it. The args carry their own parentheses: (glmExp, (n, x, out)) becomes glmExpAvx2 (n, x,
// out).
#define VESKAL_GLM_DISPATCH(name, args) \
  if (wide_) {                          \
    name##Avx2 args;                    \
    return;                             \
  }
#else
#define VESKAL_GLM_DISPATCH(name, args)
#endif

void GlmProducts::crossprodLower(int n, int m, const double* a, const double* d, double* c) const {
  VESKAL_GLM_DISPATCH(glmCrossprodLower, (n, m, a, d, c))
  crossprodLowerDefault(n, m, a, d, c);
}

void GlmProducts::transposedTimes(int n, int m, const double* a, const double* x, double* y) const {
  VESKAL_GLM_DISPATCH(glmTransposedTimes, (n, m, a, x, y))
  transposedTimesDefault(n, m, a, x, y);
}

void GlmProducts::times(int n, int m, const double* a, const double* x, double* y) const {
  VESKAL_GLM_DISPATCH(glmTimes, (n, m, a, x, y))
  timesDefault(n, m, a, x, y);
}

void GlmProducts::exp(int n, const double* x, double* out) const {
  VESKAL_GLM_DISPATCH(glmExp, (n, x, out))
  for (int i = 0; i < n; ++i) out[i] = std::exp(x[i]);
}

void GlmProducts::log(int n, const double* x, double* out) const {
  VESKAL_GLM_DISPATCH(glmLog, (n, x, out))
  for (int i = 0; i < n; ++i) out[i] = std::log(x[i]);
}

GlmDualSlope GlmProducts::dualAlong(bool poisson, int n, const double* a0, const double* a1,
                                     double t, const double* w, const double* y,
                                     const double* o) const {
#if defined(VESKAL_LANES_AVX2)
  if (wide_) return glmDualAlongAvx2(poisson, n, a0, a1, t, w, y, o);
#endif
  // addDualRow adds row i to r and returns false to stop the sum; the partial sums are then
  // dropped for -Inf with zero derivatives.
  GlmDualSlope r{0, 0, 0};
  for (int i = 0; i < n; ++i)
    if (!addDualRow(poisson, i, a0, a1, t, w, y, o, r)) return {-std::numeric_limits<double>::infinity(), 0, 0};
  return r;
}

#undef VESKAL_GLM_DISPATCH

}  // namespace vesk::subset::detail
