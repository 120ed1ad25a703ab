// The row loops of the GLM fits in AVX2 with fused multiply-adds: this file alone is compiled
// for that target, and its functions are called only after a run-time check of the processor
// (GlmProducts). Unlike the least-squares kernels, these need not give the bits of the scalar
// code: a fit's results count to its certified gap, far above rounding.

#include "subset/detail/kernels/glm_products.h"

#if defined(VESKAL_LANES_AVX2)

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include <immintrin.h>

#include "subset/detail/kernels/glm_blocks.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace vesk::subset::detail {

namespace {

// Adds the upper half to the lower, then the two remaining lanes: 1, 2, 3, 4 becomes 4, 6 and then
// 10.
inline double sum4(__m256d v) {
  __m128d lo = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(lo, _mm_unpackhi_pd(lo, lo)));
}

double dot(int n, const double* x, const double* y) {
  // Two independent sums let one multiply-add start before the previous one has finished; a single
  // sum would make each wait for the last. The order of addition, and so the rounding, differs
  // from that of a plain loop.
  __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
  int r = 0;
  for (; r + 8 <= n; r += 8) {
    s0 = _mm256_fmadd_pd(_mm256_loadu_pd(x + r), _mm256_loadu_pd(y + r), s0);
    s1 = _mm256_fmadd_pd(_mm256_loadu_pd(x + r + 4), _mm256_loadu_pd(y + r + 4), s1);
  }
  double s = sum4(_mm256_add_pd(s0, s1));
  // Up to seven rows remain: with n = 19 the vector loop covers rows 0 to 15 and this one rows 16
  // to 18.
  for (; r < n; ++r) s += x[r] * y[r];
  return s;
}

double weightedDot(int n, const double* x, const double* y, const double* d) {
  __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
  int r = 0;
  for (; r + 8 <= n; r += 8) {
    s0 = _mm256_fmadd_pd(_mm256_mul_pd(_mm256_loadu_pd(x + r), _mm256_loadu_pd(d + r)),
                         _mm256_loadu_pd(y + r), s0);
    s1 = _mm256_fmadd_pd(_mm256_mul_pd(_mm256_loadu_pd(x + r + 4), _mm256_loadu_pd(d + r + 4)),
                         _mm256_loadu_pd(y + r + 4), s1);
  }
  double s = sum4(_mm256_add_pd(s0, s1));
  for (; r < n; ++r) s += x[r] * d[r] * y[r];
  return s;
}

// The 2 x 4 block of a' diag(d) a of columns i, i+1 by j .. j+3 into acc[p][q].
void crossprodBlock(int n, int ld, const double* a, const double* d, int i, int j,
                    double (&acc)[2][4]) {
  const double* x0 = a + std::size_t(i) * ld;
  const double* x1 = x0 + ld;
  const double* y0 = a + std::size_t(j) * ld;
  const double *y1 = y0 + ld, *y2 = y1 + ld, *y3 = y2 + ld;
  // Eight sums and the p and q vectors of a step fit in the sixteen AVX registers, which is why
  // the block is 2 x 4 here; a 4 x 4 block would need sixteen registers for the sums alone.
  __m256d s00 = _mm256_setzero_pd(), s01 = s00, s02 = s00, s03 = s00;
  __m256d s10 = s00, s11 = s00, s12 = s00, s13 = s00;
  int r = 0;
  for (; r + 4 <= n; r += 4) {
    const __m256d dr = _mm256_loadu_pd(d + r);
    const __m256d p0 = _mm256_mul_pd(_mm256_loadu_pd(x0 + r), dr);
    const __m256d p1 = _mm256_mul_pd(_mm256_loadu_pd(x1 + r), dr);
    const __m256d q0 = _mm256_loadu_pd(y0 + r), q1 = _mm256_loadu_pd(y1 + r);
    const __m256d q2 = _mm256_loadu_pd(y2 + r), q3 = _mm256_loadu_pd(y3 + r);
    s00 = _mm256_fmadd_pd(p0, q0, s00), s01 = _mm256_fmadd_pd(p0, q1, s01);
    s02 = _mm256_fmadd_pd(p0, q2, s02), s03 = _mm256_fmadd_pd(p0, q3, s03);
    s10 = _mm256_fmadd_pd(p1, q0, s10), s11 = _mm256_fmadd_pd(p1, q1, s11);
    s12 = _mm256_fmadd_pd(p1, q2, s12), s13 = _mm256_fmadd_pd(p1, q3, s13);
  }
  // Assigns rather than adds, so the remaining rows have to be added after this point.
  acc[0][0] = sum4(s00), acc[0][1] = sum4(s01), acc[0][2] = sum4(s02), acc[0][3] = sum4(s03);
  acc[1][0] = sum4(s10), acc[1][1] = sum4(s11), acc[1][2] = sum4(s12), acc[1][3] = sum4(s13);
  for (; r < n; ++r) {
    const double q[4] = {y0[r], y1[r], y2[r], y3[r]};
    const double p0 = x0[r] * d[r], p1 = x1[r] * d[r];
    for (int c = 0; c < 4; ++c) acc[0][c] += p0 * q[c], acc[1][c] += p1 * q[c];
  }
}

// exp of four arguments in [-708, 709]: x = k log 2 + r, |r| <= log(2) / 2, exp(r) by the
// rational form 1 + 2r / (R(r) - r) with R a minimax polynomial in r^2 (the classic
// Remez-fitted coefficients), then scaled by 2^k through the exponent bits.
inline __m256d exp4(__m256d x) {
  const __m256d ln2Hi = _mm256_set1_pd(6.93147180369123816490e-01);
  const __m256d ln2Lo = _mm256_set1_pd(1.90821492927058770002e-10);
  // k is x / log 2 rounded to the nearest integer: x = 1 gives 1.44, so k = 1 and r = 0.307. Over
  // [-708, 709] k runs from -1021 to 1023.
  const __m256d k = _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(1.44269504088896338700e+00)),
                                    _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d hi = _mm256_fnmadd_pd(k, ln2Hi, x);  // exact: k ln2Hi has few bits
  const __m256d lo = _mm256_mul_pd(k, ln2Lo);
  // hi and lo stay separate after this subtraction because r has been rounded; the final sum uses
  // the two parts again to keep the bits lost here.
  const __m256d r = _mm256_sub_pd(hi, lo);
  const __m256d t = _mm256_mul_pd(r, r);
  __m256d poly = _mm256_set1_pd(4.13813679705723846039e-08);
  poly = _mm256_fmadd_pd(poly, t, _mm256_set1_pd(-1.65339022054652515390e-06));
  poly = _mm256_fmadd_pd(poly, t, _mm256_set1_pd(6.61375632143793436117e-05));
  poly = _mm256_fmadd_pd(poly, t, _mm256_set1_pd(-2.77777777770155933842e-03));
  poly = _mm256_fmadd_pd(poly, t, _mm256_set1_pd(1.66666666666666019037e-01));
  // c = r - r^2 P(r^2), from which exp(r) = 1 + r + r c / (2 - c). With |r| at most 0.347, |c|
  // stays below 0.4, so the divisor never comes near zero.
  const __m256d c = _mm256_fnmadd_pd(t, poly, r);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d ratio = _mm256_div_pd(_mm256_mul_pd(r, c), _mm256_sub_pd(_mm256_set1_pd(2.0), c));
  // Equals 1 + hi - lo + ratio, with the small terms combined first and 1 added last, so that
  // their low bits are not rounded away early.
  const __m256d y = _mm256_sub_pd(one, _mm256_sub_pd(_mm256_sub_pd(lo, ratio), hi));
  // AVX2 has no direct conversion from double to 64-bit integers, so k goes through 32 bits, which
  // its small range allows.
  const __m256i k64 = _mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(k));
  // Builds 2^k from its exponent field: k = 1 gives 1024 in the field, the double 2. The fields
  // for k = -1021 and 1023 are 2 and 2046, both of normal numbers; this is why the arguments must
  // stay in range.
  const __m256i bits = _mm256_slli_epi64(_mm256_add_epi64(k64, _mm256_set1_epi64x(1023)), 52);
  return _mm256_mul_pd(y, _mm256_castsi256_pd(bits));
}

// log of four positive normal numbers: x = 2^k m, m in [sqrt(2)/2, sqrt(2)), f = m - 1,
// s = f / (2 + f), log(1 + f) = f - f^2/2 + s (f^2/2 + R(s^2)) with R a minimax polynomial
// (the classic Remez-fitted coefficients).
inline __m256d log4(__m256d x) {
  const __m256i bits = _mm256_castpd_si256(x);
  // The sign bit of a positive x is zero, so the shift leaves the exponent field alone; a negative
  // x would leave its sign in the field.
  const __m256i field = _mm256_srli_epi64(bits, 52);
  // 2^52 + e as a double, minus 2^52 + 1023: the exponent e - 1023, exactly.
  __m256d k = _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_or_si256(field, _mm256_set1_epi64x(0x4330000000000000LL))),
      _mm256_set1_pd(4503599627370496.0 + 1023.0));
  // Keeps the fraction bits and sets the exponent to zero, so m is in [1, 2): x = 6 gives m = 1.5
  // and k = 2.
  __m256d m = _mm256_castsi256_pd(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL)),
                      _mm256_set1_epi64x(0x3FF0000000000000LL)));
  // Halves an m above sqrt(2) and raises k to match: 6 becomes 0.75 * 2^3. This matters just below
  // 1: for x = 0.99 it turns k = -1, m = 1.98 into k = 0, m = 0.99, where otherwise -log 2 and log
  // 1.98 would nearly cancel and lose accuracy.
  const __m256d above = _mm256_cmp_pd(m, _mm256_set1_pd(1.41421356237309504880), _CMP_GT_OQ);
  m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), above);
  k = _mm256_add_pd(k, _mm256_and_pd(above, _mm256_set1_pd(1.0)));
  const __m256d f = _mm256_sub_pd(m, _mm256_set1_pd(1.0));  // exact (Sterbenz)
  const __m256d s = _mm256_div_pd(f, _mm256_add_pd(_mm256_set1_pd(2.0), f));
  const __m256d z = _mm256_mul_pd(s, s);
  const __m256d w = _mm256_mul_pd(z, z);
  // R is split into two polynomials in w = s^4 that can be evaluated side by side: t1 holds the
  // even powers of z = s^2, and t2 the odd ones.
  __m256d t1 = _mm256_fmadd_pd(w, _mm256_set1_pd(1.531383769920937332e-01),
                               _mm256_set1_pd(2.222219843214978396e-01));
  t1 = _mm256_mul_pd(w, _mm256_fmadd_pd(w, t1, _mm256_set1_pd(3.999999999940941908e-01)));
  __m256d t2 = _mm256_fmadd_pd(w, _mm256_set1_pd(1.479819860511658591e-01),
                               _mm256_set1_pd(1.818357216161805012e-01));
  t2 = _mm256_fmadd_pd(w, t2, _mm256_set1_pd(2.857142874366239149e-01));
  t2 = _mm256_mul_pd(z, _mm256_fmadd_pd(w, t2, _mm256_set1_pd(6.666666666666735130e-01)));
  const __m256d rr = _mm256_add_pd(t1, t2);
  const __m256d hfsq = _mm256_mul_pd(_mm256_set1_pd(0.5), _mm256_mul_pd(f, f));
  const __m256d inner =
      _mm256_fmadd_pd(k, _mm256_set1_pd(1.90821492927058770002e-10),
                      _mm256_mul_pd(s, _mm256_add_pd(hfsq, rr)));
  // Adds k log 2 in two parts, the low one already in inner, and the large k ln2Hi last. At x = 1
  // both k and f are zero, so the result is exactly 0.
  return _mm256_fmsub_pd(k, _mm256_set1_pd(6.93147180369123816490e-01),
                         _mm256_sub_pd(_mm256_sub_pd(hfsq, inner), f));
}

// std::exp and std::log are overloaded; these wrappers give mapInRange one function of a fixed
// signature as its template argument.
double libraryExp(double x) { return std::exp(x); }
double libraryLog(double x) { return std::log(x); }

// out = f(x) by fours where all four lie in [low, high], else (and for NaN) by the C library's
// function one by one.
template <__m256d (*four)(__m256d), double (*one)(double)>
void mapInRange(int n, const double* x, double* out, double low, double high) {
  const __m256d lo = _mm256_set1_pd(low), hi = _mm256_set1_pd(high);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    // The four values are read before any is written, so out may be x itself, though not a shifted
    // overlap of it.
    const __m256d v = _mm256_loadu_pd(x + i);
    const __m256d inside =
        _mm256_and_pd(_mm256_cmp_pd(v, lo, _CMP_GE_OQ), _mm256_cmp_pd(v, hi, _CMP_LE_OQ));
    // A single lane out of range sends all four to the library. The ordered comparisons are false
    // for NaN, so NaN takes that path too.
    if (_mm256_movemask_pd(inside) == 0xF) {
      _mm256_storeu_pd(out + i, four(v));
    } else {
      for (int l = 0; l < 4; ++l) out[i + l] = one(x[i + l]);
    }
  }
  // The last one to three elements go to the library even when in range, so the last bit of a
  // result can depend on the element's position in the array.
  for (; i < n; ++i) out[i] = one(x[i]);
}

}  // namespace

void glmCrossprodLowerAvx2(int n, int m, const double* a, const double* d, double* c) {
  // The 2 and 4 must match the shape of acc in this target's crossprodBlock.
  crossprodLowerByBlocks<2, 4>(n, m, a, d, c, crossprodBlock, weightedDot);
}

void glmTransposedTimesAvx2(int n, int m, const double* a, const double* x, double* y) {
  int c = 0;
  for (; c + 4 <= m; c += 4) {
    const double* a0 = a + std::size_t(c) * n;
    const double *a1 = a0 + n, *a2 = a1 + n, *a3 = a2 + n;
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    // Two sums per column, s for the first four rows of each step and t for the next four, keep
    // the multiply-adds from waiting on each other.
    __m256d t0 = s0, t1 = s0, t2 = s0, t3 = s0;
    int r = 0;
    for (; r + 8 <= n; r += 8) {
      const __m256d v = _mm256_loadu_pd(x + r), u = _mm256_loadu_pd(x + r + 4);
      s0 = _mm256_fmadd_pd(_mm256_loadu_pd(a0 + r), v, s0);
      s1 = _mm256_fmadd_pd(_mm256_loadu_pd(a1 + r), v, s1);
      s2 = _mm256_fmadd_pd(_mm256_loadu_pd(a2 + r), v, s2);
      s3 = _mm256_fmadd_pd(_mm256_loadu_pd(a3 + r), v, s3);
      t0 = _mm256_fmadd_pd(_mm256_loadu_pd(a0 + r + 4), u, t0);
      t1 = _mm256_fmadd_pd(_mm256_loadu_pd(a1 + r + 4), u, t1);
      t2 = _mm256_fmadd_pd(_mm256_loadu_pd(a2 + r + 4), u, t2);
      t3 = _mm256_fmadd_pd(_mm256_loadu_pd(a3 + r + 4), u, t3);
    }
    double y0 = sum4(_mm256_add_pd(s0, t0)), y1 = sum4(_mm256_add_pd(s1, t1));
    double y2 = sum4(_mm256_add_pd(s2, t2)), y3 = sum4(_mm256_add_pd(s3, t3));
    for (; r < n; ++r) y0 += a0[r] * x[r], y1 += a1[r] * x[r], y2 += a2[r] * x[r], y3 += a3[r] * x[r];
    y[c] = y0, y[c + 1] = y1, y[c + 2] = y2, y[c + 3] = y3;
  }
  for (; c < m; ++c) y[c] = dot(n, a + std::size_t(c) * n, x);
}

void glmTimesAvx2(int n, int m, const double* a, const double* x, double* y) {
  // Works by strips of rows instead of by columns: the sums of a strip stay in registers across
  // all m columns, and y is written once per strip. With n = 39, two strips of 16 cover rows 0 to
  // 31, one of 4 covers rows 32 to 35, and rows 36 to 38 are done singly. With m = 0 y is set to
  // zero.
  int r = 0;
  for (; r + 16 <= n; r += 16) {
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    for (int c = 0; c < m; ++c) {
      const double* col = a + std::size_t(c) * n + r;
      const __m256d b = _mm256_broadcast_sd(x + c);
      s0 = _mm256_fmadd_pd(_mm256_loadu_pd(col), b, s0);
      s1 = _mm256_fmadd_pd(_mm256_loadu_pd(col + 4), b, s1);
      s2 = _mm256_fmadd_pd(_mm256_loadu_pd(col + 8), b, s2);
      s3 = _mm256_fmadd_pd(_mm256_loadu_pd(col + 12), b, s3);
    }
    _mm256_storeu_pd(y + r, s0), _mm256_storeu_pd(y + r + 4, s1);
    _mm256_storeu_pd(y + r + 8, s2), _mm256_storeu_pd(y + r + 12, s3);
  }
  for (; r + 4 <= n; r += 4) {
    __m256d s = _mm256_setzero_pd();
    for (int c = 0; c < m; ++c)
      s = _mm256_fmadd_pd(_mm256_loadu_pd(a + std::size_t(c) * n + r), _mm256_broadcast_sd(x + c), s);
    _mm256_storeu_pd(y + r, s);
  }
  for (; r < n; ++r) {
    double s = 0;
    for (int c = 0; c < m; ++c) s += a[std::size_t(c) * n + r] * x[c];
    y[r] = s;
  }
}

void glmExpAvx2(int n, const double* x, double* out) {
  // Within these limits the result is a finite normal number and k fits exp4's exponent field;
  // arguments outside, where exp can overflow or become subnormal, go to the library.
  mapInRange<exp4, libraryExp>(n, x, out, -708.0, 709.0);
}

void glmLogAvx2(int n, const double* x, double* out) {
  // From the smallest normal number to the largest finite one.
  mapInRange<log4, libraryLog>(n, x, out, 2.2250738585072014e-308, 1.7976931348623157e308);
}

// Sums w ((a - y) o - h(a)) over the rows, where h(a) is a log a - a for the Poisson and a log a +
// (1 - a) log(1 - a) for the binomial. The slope sums w d (o - h'(a)) and the curvature -w d^2
// h''(a), with d = a1 - a0.
GlmDualSlope glmDualAlongAvx2(bool poisson, int n, const double* a0, const double* a1, double t,
                              const double* w, const double* y, const double* o) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  const __m256d tt = _mm256_set1_pd(t);
  const __m256d smallestNormal = _mm256_set1_pd(2.2250738585072014e-308);
  // outside collects lanes that left the domain and is tested once after the loop; what such lanes
  // add to the sums does not matter, because the result is then replaced.
  __m256d value = zero, slope = zero, curvature = zero, outside = zero;
  GlmDualSlope byRow{0, 0, 0};  // rows added one by one
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(a1 + i), _mm256_loadu_pd(a0 + i));
    const __m256d a = _mm256_fmadd_pd(tt, d, _mm256_loadu_pd(a0 + i));
    const __m256d wi = _mm256_loadu_pd(w + i);
    const __m256d wd = _mm256_mul_pd(wi, d);
    __m256d la, lb, inverse;
    if (poisson) {
      // a log a - a with log 1 standing in at a = 0, where the slope is +Inf into the domain
      // (a large finite stand-in, as addDualRow); subnormal a row by row.
      const __m256d atZero = _mm256_cmp_pd(a, zero, _CMP_EQ_OQ);
      const __m256d safe = _mm256_blendv_pd(a, one, atZero);
      // log4 takes only positive normal numbers. A negative a also lands here, and addDualRow then
      // decides the result; a lane at zero does not, since safe is 1 there.
      if (_mm256_movemask_pd(_mm256_cmp_pd(safe, smallestNormal, _CMP_LT_OQ)) != 0) {
        for (int l = 0; l < 4; ++l)
          if (!addDualRow(true, i + l, a0, a1, t, w, y, o, byRow)) return {-kInf, 0, 0};
        // byRow already holds the complete terms of these four rows, so the vector sums below must
        // be skipped or the rows would count twice.
        continue;
      }
      la = log4(safe);
      // At a = 0 la is log 1 = 0, so the product and the term are both zero, the limit of a log a
      // - a.
      value = _mm256_fnmadd_pd(wi, _mm256_fmsub_pd(a, la, a), value);
      slope = _mm256_fnmadd_pd(wd, la, slope);
      // The line above added nothing in the lanes at zero, since la is 0 there; this supplies
      // their finite slope.
      slope = _mm256_add_pd(slope, _mm256_and_pd(atZero, _mm256_mul_pd(wd, _mm256_set1_pd(745.0))));
      // A finite value instead of 1 / 0 keeps the curvature free of NaN: a row at zero with d = 0
      // contributes 0 * 1e300 = 0, where 0 times infinity would be NaN.
      inverse = _mm256_blendv_pd(_mm256_div_pd(one, safe), _mm256_set1_pd(1e300), atZero);
    } else {
      // Tests a before it is moved inside, since afterwards the violation would no longer show.
      // Only the binomial has this upper limit.
      outside = _mm256_or_pd(outside, _mm256_cmp_pd(a, one, _CMP_GT_OQ));
      // The logs of the point moved inside, as addDualRow.
      const __m256d inside = _mm256_min_pd(_mm256_max_pd(a, _mm256_set1_pd(1e-300)),
                                           _mm256_set1_pd(1.0 - 1e-16));
      // The upper limit rounds to the largest double below 1, so rest is at least 2^-53 and log4
      // gets a positive normal number for both logs.
      const __m256d rest = _mm256_sub_pd(one, inside);
      la = log4(inside);
      lb = log4(rest);
      // Only the logs use the moved point; the weights are a and 1 - a themselves. At a = 0 this
      // gives 0 * log(1e-300) + 1 * log(1) = 0, the exact limit.
      const __m256d conjugate = _mm256_fmadd_pd(a, la, _mm256_mul_pd(_mm256_sub_pd(one, a), lb));
      value = _mm256_fnmadd_pd(wi, conjugate, value);
      slope = _mm256_fnmadd_pd(wd, _mm256_sub_pd(la, lb), slope);
      // The second derivative 1 / (a (1 - a)), which is 4 at a = 0.5; taken at the moved point, it
      // stays finite at both ends.
      inverse = _mm256_div_pd(one, _mm256_mul_pd(inside, rest));
    }
    outside = _mm256_or_pd(outside, _mm256_cmp_pd(a, zero, _CMP_LT_OQ));
    curvature = _mm256_fnmadd_pd(_mm256_mul_pd(wd, d), inverse, curvature);
    const __m256d oi = _mm256_loadu_pd(o + i);
    // The offset term is linear in a, so it adds w d o to the slope and nothing to the curvature.
    value = _mm256_fmadd_pd(_mm256_mul_pd(wi, _mm256_sub_pd(a, _mm256_loadu_pd(y + i))), oi, value);
    slope = _mm256_fmadd_pd(wd, oi, slope);
  }
  if (_mm256_movemask_pd(outside) != 0) return {-kInf, 0, 0};
  for (; i < n; ++i)
    if (!addDualRow(poisson, i, a0, a1, t, w, y, o, byRow)) return {-kInf, 0, 0};
  // Joins the vector lanes with the rows added singly, which are the last one to three and any
  // Poisson groups sent to addDualRow.
  return {sum4(value) + byRow.value, sum4(slope) + byRow.slope, sum4(curvature) + byRow.curvature};
}

}  // namespace vesk::subset::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
