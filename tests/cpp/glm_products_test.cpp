// The row loops of the GLM fits: both builds (the default target and, where the processor has
// them, AVX2 with FMA) against plain loops in long double, on every shape of the blocking
// (rows and columns not multiples of the blocks), and exp and log within 1 ulp of the exact
// values, with the C library's answers at the edges (0, subnormals, infinities, NaN, the
// ends of the polynomial ranges).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "subset/detail/kernels/glm_products.h"

namespace {

using vesk::subset::detail::GlmProducts;
using vesk::subset::detail::LaneSet;

// The scalar build is in the list on every machine. The wide one joins only if the object reports
// wide() after asking for Avx2, so without those lanes each test loops once instead of checking
// the scalar code twice.
std::vector<GlmProducts> builds() {
  std::vector<GlmProducts> all{GlmProducts(LaneSet::Scalar)};
  GlmProducts wide(LaneSet::Avx2);
  if (wide.wide()) all.push_back(wide);
  return all;
}

// The row counts take in fewer rows than one vector, exact multiples of 4 and 16, and one row past
// them (16 against 17), so whole blocks and their remainders both run. The random stream runs on
// across builds, so each build sees different numbers.
TEST(GlmProducts, ProductsMatchPlainLoopsOnEveryShape) {
  std::mt19937 rng(5);
  std::normal_distribution<double> normal;
  for (const GlmProducts& products : builds()) {
    for (int n : {1, 3, 4, 7, 16, 17, 33, 250, 1100}) {  // 1100: three panels of rows
      for (int m : {1, 2, 3, 4, 5, 6, 9, 13}) {
        // Matrices are stored by columns: entry (r, i) of a is a[i * n + r].
        std::vector<double> a(std::size_t(n) * m), x(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(m));
        std::vector<double> weight(static_cast<std::size_t>(n));
        for (double& v : a) v = normal(rng);
        for (double& v : x) v = normal(rng);
        for (double& v : weight) v = std::exp(normal(rng));
        for (double& v : b) v = normal(rng);
        // c starts at -1 rather than 0, so an entry of the lower triangle that is left unwritten,
        // or added to instead of set, shows up as a mismatch.
        std::vector<double> c(std::size_t(m) * m, -1.0), ax(static_cast<std::size_t>(n)), atx(static_cast<std::size_t>(m));
        products.crossprodLower(n, m, a.data(), weight.data(), c.data());
        products.times(n, m, a.data(), b.data(), ax.data());
        products.transposedTimes(n, m, a.data(), x.data(), atx.data());
        for (int i = 0; i < m; ++i) {
          long double t = 0;
          // The cast on the first factor makes the product long double as well as the sum; casting
          // the finished product would keep its rounding to double.
          for (int r = 0; r < n; ++r) t += (long double)a[std::size_t(i) * n + r] * x[std::size_t(r)];
          EXPECT_NEAR(atx[std::size_t(i)], double(t), 1e-12 * n) << n << " x " << m;
          // Only j <= i is compared, so the test asks nothing of what crossprodLower leaves above
          // the diagonal.
          for (int j = 0; j <= i; ++j) {
            long double s = 0;
            for (int r = 0; r < n; ++r)
              s += (long double)a[std::size_t(i) * n + r] * weight[std::size_t(r)] * a[std::size_t(j) * n + r];
            // Row i, column j of the m by m result sits at i + j * m: for m = 3, entry (2, 1) is
            // c[5].
            EXPECT_NEAR(c[std::size_t(i) + std::size_t(j) * m], double(s), 1e-11 * n)
                << n << " x " << m << " at " << i << ", " << j;
          }
        }
        for (int r = 0; r < n; ++r) {
          long double s = 0;
          for (int j = 0; j < m; ++j) s += (long double)a[std::size_t(j) * n + r] * b[std::size_t(j)];
          // Each entry here sums m products, not n as above, so the tolerance grows with m.
          EXPECT_NEAR(ax[std::size_t(r)], double(s), 1e-12 * m) << n << " x " << m;
        }
      }
    }
  }
}

// The largest error in ulps of the exact value's neighbourhood.
double ulps(double got, long double exact) {
  // Zero has no ulp to measure by, so an exact 0 accepts only 0 and gives infinity for anything
  // else.
  if (exact == 0) return got == 0 ? 0 : std::numeric_limits<double>::infinity();
  const double e = double(exact);
  // The ulp is the gap from |e| to the next double away from zero. At 1 that is 2^-52, so a result
  // off by 2^-53 counts as half an ulp.
  const double ulp = std::nextafter(std::fabs(e), std::numeric_limits<double>::infinity()) - std::fabs(e);
  // The error is taken against the long double value, not against e, so that rounding the
  // reference to double does not count for or against the result.
  return double(std::fabs((long double)got - exact) / ulp);
}

TEST(GlmProducts, ExpAndLogAreWithinOneUlp) {
  std::mt19937_64 rng(7);
  // From -708 to 709 exp stays a finite, normal double (about 3e-308 to 8e307), where an error in
  // ulps keeps its usual meaning. Zero and overflow are left to the edge test.
  std::uniform_real_distribution<double> wide(-708.0, 709.0), narrow(-1.0, 1.0);
  const int n = 20003;  // not a multiple of the lanes
  std::vector<double> x(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(n));
  for (const GlmProducts& products : builds()) {
    // Odd indices take the wide range and even ones [-1, 1], so neighbouring elements of one
    // vector differ greatly in size.
    for (int i = 0; i < n; ++i) x[std::size_t(i)] = i % 2 ? wide(rng) : narrow(rng);
    products.exp(n, x.data(), out.data());
    double worst = 0;
    for (int i = 0; i < n; ++i) worst = std::max(worst, ulps(out[std::size_t(i)], std::exp((long double)x[std::size_t(i)])));
    EXPECT_LE(worst, 1.0) << "exp, wide build " << products.wide();
    // log of numbers spread over the normal range and close to 1.
    for (int i = 0; i < n; ++i)
      x[std::size_t(i)] = i % 3 ? std::exp(wide(rng)) : 1.0 + 1e-6 * narrow(rng);
    // Near 1 the log is about x - 1, here at most 1e-6 in size, so an absolute error that is
    // harmless elsewhere would be many ulps.
    products.log(n, x.data(), out.data());
    worst = 0;
    for (int i = 0; i < n; ++i) worst = std::max(worst, ulps(out[std::size_t(i)], std::log((long double)x[std::size_t(i)])));
    EXPECT_LE(worst, 1.0) << "log, wide build " << products.wide();
  }
}

TEST(GlmProducts, EdgesGiveTheCLibrarysAnswers) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  // exp of -800 and -745.2 rounds to 0, 709.7 is still finite and 710 overflows to infinity.
  const std::vector<double> expEdges{-inf, -800, -745.2, -708.0, -707.9, 0, 1e-300, 709.0, 709.7,
                                     710, inf, nan, -0.0, 3.0, -3.0, 0.5};
  // Both zeros give -Inf and -1 gives NaN. The list also holds two subnormals, the smallest normal
  // and largest finite double, and the doubles nearest sqrt(2) and its reciprocal.
  const std::vector<double> logEdges{0, -0.0, tiny, 1e-310, 2.2250738585072014e-308, 1, -1, inf,
                                     nan, 1.7976931348623157e308, 0.5, 2, 1.4142135623730951,
                                     0.7071067811865476, 3, 1e-5};
  for (const GlmProducts& products : builds()) {
    std::vector<double> out(expEdges.size());
    products.exp(int(expEdges.size()), expEdges.data(), out.data());
    for (std::size_t i = 0; i < expEdges.size(); ++i) {
      const double want = std::exp(expEdges[i]);
      // NaN compares unequal to itself, so it needs its own branch before any equality check.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(out[i]));
      } else if (!std::isfinite(want) || want < std::numeric_limits<double>::min()) {
        // Infinities and results below the smallest normal double must equal the library's answer
        // exactly; an ulp bound says nothing useful there.
        EXPECT_EQ(out[i], want) << "exp(" << expEdges[i] << ")";
      } else {
        EXPECT_LE(ulps(out[i], std::exp((long double)expEdges[i])), 1.0) << expEdges[i];
      }
    }
    out.assign(logEdges.size(), 0);
    products.log(int(logEdges.size()), logEdges.data(), out.data());
    for (std::size_t i = 0; i < logEdges.size(); ++i) {
      const double want = std::log(logEdges[i]);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(out[i])) << "log(" << logEdges[i] << ")";
      } else if (!std::isfinite(want) || want == 0) {
        // log(1) must be exactly 0, as must the infinities, since ulps() has no scale at either.
        EXPECT_EQ(out[i], want) << "log(" << logEdges[i] << ")";
      } else {
        EXPECT_LE(ulps(out[i], std::log((long double)logEdges[i])), 1.0) << logEdges[i];
      }
    }
  }
}

// Input and output are the same array, so a loop that reads an element again after writing its
// result would fail. Seven elements make one vector of four and a remainder of three.
TEST(GlmProducts, ExpAndLogWorkInPlace) {
  for (const GlmProducts& products : builds()) {
    std::vector<double> x{0.25, 1, 2, 3, 4, 5, 6};
    products.log(int(x.size()), x.data(), x.data());
    products.exp(int(x.size()), x.data(), x.data());
    const std::vector<double> want{0.25, 1, 2, 3, 4, 5, 6};
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], want[i], 4e-16 * want[i]);
  }
}

}  // namespace

namespace {

// D(a(t)) and its derivatives in long double, straight from their definitions, with the
// binomial's logs taken of the point moved inside [1e-300, 1 - 1e-16].
vesk::subset::detail::GlmDualSlope dualByDefinition(bool poisson, const std::vector<double>& a0,
                                                    const std::vector<double>& a1, double t,
                                                    const std::vector<double>& w,
                                                    const std::vector<double>& y,
                                                    const std::vector<double>& o) {
  long double value = 0, slope = 0, curvature = 0;
  for (std::size_t i = 0; i < a0.size(); ++i) {
    const long double d = (long double)a1[i] - a0[i];
    const double a = a0[i] + t * (a1[i] - a0[i]);
    // A mean below 0, or above 1 for the binomial, makes the whole dual -Inf with zero
    // derivatives, whatever the other rows hold. The Poisson has no upper end.
    if (a < 0 || (!poisson && a > 1)) return {-std::numeric_limits<double>::infinity(), 0, 0};
    value += w[i] * (a - y[i]) * (long double)o[i];
    slope += w[i] * d * o[i];
    if (poisson) {
      // At a = 0 the term a log a - a is 0, so value needs nothing more. The slope takes -745 for
      // log 0 and the curvature 1e300 for 1 / a, which keeps both finite; a row that stays at 0
      // has d = 0 and adds nothing to either.
      if (a == 0) {
        slope += w[i] * 745.0L * d;
        curvature -= w[i] * 1e300L * d * d;
        continue;
      }
      value -= w[i] * (a * std::log((long double)a) - a);
      slope -= w[i] * std::log((long double)a) * d;
      // The derivatives of a log a - a are log a and 1 / a: with a = 2 and w = d = 1, slope loses
      // log 2 and curvature 0.5.
      curvature -= w[i] * d * d / a;
    } else {
      const long double inside = std::min(std::max((long double)a, 1e-300L), 1.0L - 1e-16L);
      const long double la = std::log(inside), lb = std::log(1 - inside);
      // The weights a and 1 - a stay unclamped, so at a = 0 or 1 the large log is multiplied by 0
      // and the entropy term is practically 0.
      value -= w[i] * (a * la + (1 - (long double)a) * lb);
      slope -= w[i] * (la - lb) * d;
      // The second derivative of the binomial term is 1 / (a (1 - a)): at a = 0.5 curvature loses
      // 4 w d^2, while the slope's two logs cancel.
      curvature -= w[i] * d * d / (inside * (1 - inside));
    }
  }
  return {double(value), double(slope), double(curvature)};
}

TEST(GlmProducts, DualAlongASegmentMatchesItsDefinition) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const GlmProducts& products : builds()) {
    for (bool poisson : {false, true}) {
      for (int n : {1, 5, 8, 203}) {
        const std::size_t rows = static_cast<std::size_t>(n);
        std::vector<double> a0(rows), a1(rows), w(rows), y(rows), o(rows);
        for (int i = 0; i < n; ++i) {
          const double scale = poisson ? 6.0 : 1.0;
          // Starting means lie in 0.05 to 0.95 for the binomial and 0.05 to 5.45 for the Poisson,
          // so every point between the two ends is inside the domain before the edge rows are set.
          a0[std::size_t(i)] = 0.05 + 0.9 * scale * unit(rng);
          a1[std::size_t(i)] = 0.05 + 0.9 * scale * unit(rng);
          w[std::size_t(i)] = 0.5 + unit(rng);
          y[std::size_t(i)] = poisson ? std::floor(scale * unit(rng)) : double(unit(rng) < 0.5);
          o[std::size_t(i)] = unit(rng) - 0.5;
        }
        // Rows at the ends of the domain (and a subnormal mean for the Poisson).
        a0[0] = a1[0] = 0;
        if (n > 1) a0[1] = 0;  // at the boundary when t = 0, moving inside
        if (n > 4) a0[4] = a1[4] = poisson ? 1e-310 : 1.0;
        for (double t : {0.0, 0.3, 1.0}) {
          const auto got = products.dualAlong(poisson, n, a0.data(), a1.data(), t, w.data(),
                                              y.data(), o.data());
          const auto want = dualByDefinition(poisson, a0, a1, t, w, y, o);
          const double size = 1.0 + n;
          EXPECT_NEAR(got.value, want.value, 1e-13 * size) << poisson << " n " << n << " t " << t;
          EXPECT_NEAR(got.slope, want.slope, 1e-12 * size) << poisson << " n " << n << " t " << t;
          // The tolerance is relative because row 1 at t = 0 sits on the boundary while moving,
          // which brings the curvature to the order of 1e300.
          EXPECT_NEAR(got.curvature, want.curvature, 1e-12 * std::fabs(want.curvature) + 1e-12)
              << poisson << " n " << n << " t " << t;
        }
        // A point outside the domain anywhere gives -Inf.
        for (int at : {0, n - 1}) {
          // Only one row leaves the domain, at t = 1. For n = 203 the last row is in the remainder
          // after fifty vectors of four, and the first is in a whole vector, so both paths must
          // notice it.
          std::vector<double> bad = a1;
          bad[std::size_t(at)] = poisson ? -0.5 : 1.5;
          const auto got = products.dualAlong(poisson, n, a0.data(), bad.data(), 1.0, w.data(),
                                              y.data(), o.data());
          EXPECT_EQ(got.value, -std::numeric_limits<double>::infinity()) << poisson << " " << at;
        }
      }
    }
  }
}

}  // namespace
