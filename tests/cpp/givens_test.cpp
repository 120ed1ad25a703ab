// Plane rotations (subset/detail/kernels/givens.h) and the LAPACK wrappers
// (subset/detail/kernels/lapack.h).

#include "subset/detail/kernels/givens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "subset/detail/kernels/lapack.h"
#include "test_support.h"

namespace {

using vesk::subset::detail::annihilatePair;
using vesk::subset::detail::Givens;
using vesk::subset::detail::Lapack;
using vesk::subset::detail::rotInPlace;
using vesk::test::Matrix;
using vesk::test::Rng;

// ---------------------------------------------------------------------------------------------
// Givens::gen
// ---------------------------------------------------------------------------------------------

struct GenCase {
  // Becomes the suffix of the test name, so it must be unique in the table and made of letters,
  // digits or underscores.
  const char* name;
  double x, y;
  // The expected cosine, sine and radius. The radius is never negative, so the signs of x and y go
  // into c and s: (-4, 3) gives r = 5, c = -0.8 and s = 0.6.
  double c, s, r;
};

class GivensGen : public ::testing::TestWithParam<GenCase> {};

TEST_P(GivensGen, MatchesTableAndAnnihilates) {
  const GenCase& k = GetParam();
  Givens<double> g{};
  g.gen(k.x, k.y);
  const double tol = 4 * std::numeric_limits<double>::epsilon();
  EXPECT_NEAR(g.c, k.c, tol);
  EXPECT_NEAR(g.s, k.s, tol);
  // The bound is relative for radii above 1 and absolute below.
  EXPECT_NEAR(g.r, k.r, tol * std::max(1.0, k.r));
  EXPECT_GE(g.r, 0.0);
  EXPECT_TRUE(std::isfinite(g.r));
  // Exact signs and zeros of the special cases.
  if (k.s == 0.0) {
    EXPECT_EQ(g.s, 0.0);
  }
  if (k.c == 0.0) {
    EXPECT_EQ(g.c, 0.0);
  }
  if (k.s == 0.0 || k.c == 0.0) {
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign bits are compared separately. For these
    // axis-aligned pairs no rounding is needed, and r must match exactly.
    EXPECT_EQ(std::signbit(g.c), std::signbit(k.c));
    EXPECT_EQ(std::signbit(g.s), std::signbit(k.s));
    EXPECT_EQ(g.r, k.r);
  }
  // The rotation takes (x, y) to (r, 0), relative to the operands' size.
  const double scale = std::max(std::fabs(k.x), std::fabs(k.y));
  // A zero pair has no size to be relative to, and the huge pairs are held to the table values
  // alone. For the tiny pair this is the check that binds r, because its tolerance scales down to
  // the operands, about 4e-300.
  if (scale > 0 && scale < 1e200) {
    EXPECT_NEAR(g.c * k.x + g.s * k.y, g.r, tol * scale);
    EXPECT_NEAR(g.c * k.y - g.s * k.x, 0.0, tol * scale);
  }
}

const double kR2 = std::sqrt(0.5);

// Squaring 1e300 overflows and squaring 3e-300 underflows to zero, so the huge and tiny rows fail
// for a radius taken as a plain sqrt(x*x + y*y). For a zero pair the rotation is the identity, or
// has c = -1 when x is negative zero.
INSTANTIATE_TEST_SUITE_P(
    Table, GivensGen,
    ::testing::Values(GenCase{"x3y4", 3, 4, 0.6, 0.8, 5}, GenCase{"xm4y3", -4, 3, -0.8, 0.6, 5},
                      GenCase{"x4ym4", 4, -4, kR2, -kR2, 4 * std::sqrt(2.0)},
                      GenCase{"xm5y0", -5, 0, -1, 0, 5}, GenCase{"x5ym0", 5, -0.0, 1, 0, 5},
                      GenCase{"x0ym2", 0, -2, 0, -1, 2}, GenCase{"xm0y2", -0.0, 2, 0, 1, 2},
                      GenCase{"x0y0", 0, 0, 1, 0, 0}, GenCase{"xm0y0", -0.0, 0, -1, 0, 0},
                      GenCase{"x0ym0", 0, -0.0, 1, 0, 0},
                      GenCase{"huge", 1e300, 1e300, kR2, kR2, std::sqrt(2.0) * 1e300},
                      GenCase{"hugeMixed", -1e308, 1e308, -kR2, kR2, std::sqrt(2.0) * 1e308},
                      GenCase{"tiny", 3e-300, -4e-300, 0.6, -0.8, 5e-300}),
    [](const ::testing::TestParamInfo<GenCase>& info) { return std::string(info.param.name); });

TEST(GivensGenProperty, RandomPairsOverManyMagnitudes) {
  Rng rng(11);
  const double tol = 8 * std::numeric_limits<double>::epsilon();
  for (int t = 0; t < 4000; ++t) {
    const double ex = vesk::test::uniform(rng, -300, 300);
    // The exponents differ by up to 20 decades, beyond the roughly 16 digits of a double, so some
    // pairs have a smaller member that no longer affects r. The clamp below keeps y away from
    // overflow when ex is already near an end of its range.
    const double ey = ex + vesk::test::uniform(rng, -20, 20);
    const double x = vesk::test::normal(rng) * std::pow(10.0, ex);
    const double y =
        vesk::test::normal(rng) * std::pow(10.0, std::max(-300.0, std::min(300.0, ey)));
    Givens<double> g{};
    g.gen(x, y);
    // ASSERT stops at the first bad pair, whose values are printed, instead of reporting up to
    // 4000 failures.
    ASSERT_TRUE(std::isfinite(g.r) && std::isfinite(g.c) && std::isfinite(g.s)) << x << " " << y;
    ASSERT_GE(g.r, 0.0);
    ASSERT_NEAR(g.c * g.c + g.s * g.s, 1.0, tol);
    // Compare in scaled units so that the check itself does not overflow.
    const double scale = std::max(std::fabs(x), std::fabs(y));
    const double xs = x / scale, ys = y / scale, rs = g.r / scale;
    ASSERT_NEAR(g.c * xs + g.s * ys, rs, tol);
    ASSERT_NEAR(g.c * ys - g.s * xs, 0.0, tol);
  }
}

// ---------------------------------------------------------------------------------------------
// Givens::rot, rotInPlace, annihilatePair
// ---------------------------------------------------------------------------------------------

Givens<double> someRotation() {
  Givens<double> g{};
  // This gives r = 2.5, c = 0.6 and s = -0.8. The coefficients differ in size and sign, so
  // swapping them or flipping a sign changes the results.
  g.gen(1.5, -2.0);
  return g;
}

// The inputs and outputs each have their own stride, in elements, and n may be 0, in which case
// nothing may be written.
struct StrideCase {
  int n, incx, incy, incxo, incyo;
};

class GivensRot : public ::testing::TestWithParam<StrideCase> {};

// Element l lives at p[l * inc] for either sign of inc.
TEST_P(GivensRot, WritesRotatedPairsAtStridedPositions) {
  const StrideCase k = GetParam();
  const int span = 40;
  std::vector<double> xs(span), ys(span), xos(span, -99.0), yos(span, -98.0);
  for (int i = 0; i < span; ++i) {
    xs[i] = 0.5 + i;
    ys[i] = 1.0 / (i + 1);
  }
  // Base pointer in the middle so that negative strides stay inside the arrays.
  const int mid = span / 2;
  const double* x = xs.data() + mid;
  const double* y = ys.data() + mid;
  double* xo = xos.data() + mid;
  double* yo = yos.data() + mid;
  const Givens<double> g = someRotation();
  g.rot(k.n, x, k.incx, y, k.incy, xo, k.incxo, yo, k.incyo);

  // The expected arrays start from the same fill values as the outputs, so comparing them whole
  // also catches writes between the strided positions or outside the range.
  std::vector<double> wantX(span, -99.0), wantY(span, -98.0);
  for (int l = 0; l < k.n; ++l) {
    wantX[mid + l * k.incxo] = g.c * x[l * k.incx] + g.s * y[l * k.incy];
    wantY[mid + l * k.incyo] = g.c * y[l * k.incy] - g.s * x[l * k.incx];
  }
  EXPECT_EQ(xos, wantX);
  EXPECT_EQ(yos, wantY);
}

INSTANTIATE_TEST_SUITE_P(Strides, GivensRot,
                         ::testing::Values(StrideCase{0, 1, 1, 1, 1}, StrideCase{1, 1, 1, 1, 1},
                                           StrideCase{5, 1, 1, 1, 1}, StrideCase{4, 2, 3, 1, 2},
                                           StrideCase{5, -1, -1, -1, -1},
                                           StrideCase{3, -3, 2, 1, -4},
                                           StrideCase{4, 1, -2, -3, 3}));

TEST(GivensRotAliasing, InPlaceEqualsRotInPlace) {
  const Givens<double> g = someRotation();
  for (int inc : {1, 3, -2}) {
    std::vector<double> x(20), y(20);
    for (int i = 0; i < 20; ++i) {
      x[i] = std::sin(i + 1.0);
      y[i] = std::cos(2.0 * i);
    }
    std::vector<double> x2 = x, y2 = y;
    // The pointer passed is that of element 0 even when the stride is negative, so it starts at
    // the high end: inc = -2 visits 19, 17, down to 9. BLAS instead expects the lowest address
    // there, so a direct BLAS call would need the pointer adjusted.
    const int base = inc < 0 ? 19 : 0;
    g.rot(6, x.data() + base, inc, y.data() + base, inc, x.data() + base, inc, y.data() + base,
          inc);
    rotInPlace(g.c, g.s, 6, x2.data() + base, inc, y2.data() + base, inc);
    EXPECT_EQ(x, x2) << "inc " << inc;
    EXPECT_EQ(y, y2) << "inc " << inc;
  }
}

// xo = x - incx, yo = y: every rotated x value lands one element back, each input being read
// before the write that would overwrite it.
TEST(GivensRotAliasing, LaggingOutputShiftsWithoutLoss) {
  const Givens<double> g = someRotation();
  for (int inc : {1, 3, -1, -4}) {
    const int n = 5;
    std::vector<double> buf(40), y(40);
    for (int i = 0; i < 40; ++i) {
      buf[i] = 1.0 + i * i;
      y[i] = 0.25 * i - 3;
    }
    // The rotation overwrites its own inputs, so the expected values must come from copies taken
    // beforehand.
    const std::vector<double> buf0 = buf, y0 = y;
    const int base = 20;
    double* x = buf.data() + base;
    double* yy = y.data() + base;
    // Output l lands where input l - 1 was, which has been read one step earlier. Working from the
    // last element to the first would destroy x[l - 1] before its turn. With inc = 1 the writes go
    // to 19 to 23, and position 24 keeps its input.
    g.rot(n, x, inc, yy, inc, x - inc, inc, yy, inc);
    for (int l = 0; l < n; ++l) {
      const double a = buf0[base + l * inc];
      const double b = y0[base + l * inc];
      EXPECT_EQ(buf[base + (l - 1) * inc], g.c * a + g.s * b) << "inc " << inc << " l " << l;
      EXPECT_EQ(y[base + l * inc], g.c * b - g.s * a) << "inc " << inc << " l " << l;
    }
    // The last input element is not overwritten.
    EXPECT_EQ(buf[base + (n - 1) * inc], buf0[base + (n - 1) * inc]);
  }
}

TEST(AnnihilatePair, SingleElementWritesOnlyRadiusAndZero) {
  std::vector<double> x{-3.0, 11.0, 12.0}, y{4.0, 13.0, 14.0};
  std::vector<double> xo{-1.0, -1.0, -1.0}, yo{-2.0, -2.0, -2.0};
  annihilatePair(1, x.data(), 1, y.data(), 1, xo.data(), 1, yo.data(), 1);
  EXPECT_DOUBLE_EQ(xo[0], 5.0);
  EXPECT_EQ(yo[0], 0.0);
  // The annihilated element is stored as a positive zero, not as the rounded result of c * y - s *
  // x, which could be a small residue or a negative zero.
  EXPECT_FALSE(std::signbit(yo[0]));
  EXPECT_EQ(xo[1], -1.0);
  EXPECT_EQ(xo[2], -1.0);
  EXPECT_EQ(yo[1], -2.0);
  EXPECT_EQ(yo[2], -2.0);
  EXPECT_EQ(x, (std::vector<double>{-3.0, 11.0, 12.0}));
  EXPECT_EQ(y, (std::vector<double>{4.0, 13.0, 14.0}));
}

TEST(AnnihilatePair, RotatesTheRestByTheLeadingPair) {
  // Rows stored with stride 3 (as rows of a column-major matrix), rotated in place.
  const int n = 4, inc = 3;
  std::vector<double> x(12), y(12);
  for (int i = 0; i < 12; ++i) {
    x[i] = 0.3 * i - 1;
    y[i] = 2.0 - 0.7 * i;
  }
  const std::vector<double> x0 = x, y0 = y;
  // The reference rotation is built from the saved leading pair, since the call overwrites that
  // pair with (r, 0). The other three pairs, at 3, 6 and 9, must then be turned by exactly this
  // rotation.
  Givens<double> g{};
  g.gen(x0[0], y0[0]);
  annihilatePair(n, x.data(), inc, y.data(), inc, x.data(), inc, y.data(), inc);
  EXPECT_EQ(x[0], g.r);
  EXPECT_EQ(y[0], 0.0);
  for (int l = 1; l < n; ++l) {
    EXPECT_EQ(x[l * inc], g.c * x0[l * inc] + g.s * y0[l * inc]);
    EXPECT_EQ(y[l * inc], g.c * y0[l * inc] - g.s * x0[l * inc]);
  }
  // Elements between the strided ones are not touched.
  for (int i = 0; i < 12; ++i)
    if (i % inc != 0 || i / inc >= n) {
      EXPECT_EQ(x[i], x0[i]);
      EXPECT_EQ(y[i], y0[i]);
    }
}

// ---------------------------------------------------------------------------------------------
// Lapack<double>
// ---------------------------------------------------------------------------------------------

TEST(LapackGeqrf, UpperTriangularInputIsLeftUnchanged) {
  for (int rows : {4, 7}) {
    const int cols = 4;
    Matrix a(rows, cols, rows + 2, 0.0);
    // The diagonal is 2, -3, 4, -5. A Householder step whose column is already zero below the
    // diagonal is the identity, so the negative entries keep their sign. Callers cannot count on a
    // nonnegative diagonal here, as they can on the radius of a Givens rotation.
    for (int j = 0; j < cols; ++j)
      for (int i = 0; i <= j; ++i)
        a(i, j) = (i == j ? (j % 2 ? -1.0 : 1.0) * (j + 2) : 0.5 * (i - j) + 0.1);
    const Matrix before = a;
    Lapack<double>::geqrf(rows, cols, a.data(), a.ld);
    // The whole storage is compared, including the two padding rows that the leading dimension
    // adds.
    EXPECT_EQ(a.a, before.a) << rows << " rows";
  }
}

TEST(LapackGeqrf, NegativeOneByOneIsLeftUnchanged) {
  double a = -2.5;
  Lapack<double>::geqrf(1, 1, &a, 1);
  EXPECT_EQ(a, -2.5);
}

// R^T R = A^T A for the minimal-workspace call, the caller-workspace call, and a factor wide
// enough that the scratch does not fit the fixed buffer.
TEST(LapackGeqrf, FactorReproducesCrossProducts) {
  struct Shape {
    int rows, cols;
    bool callerWork;
  };
  for (const Shape sh :
       {Shape{9, 5, false}, Shape{9, 5, true}, Shape{6, 6, false}, Shape{12, 1100, false}}) {
    // The generator adds a column to the number asked for, hence cols - 1. The leading dimension
    // of rows + 1 leaves one spare row, which serves as a guard at the end of the test.
    Matrix a = vesk::test::randomData(sh.rows, sh.cols - 1, 5u + sh.cols, sh.rows + 1);
    Matrix r = a;
    if (sh.callerWork) {
      // There is one reflector scalar for each of the min(rows, cols) steps. LAPACK needs at least
      // cols elements of workspace, and four times that leaves room for blocking.
      std::vector<double> tau(static_cast<std::size_t>(std::min(sh.rows, sh.cols))),
          work(static_cast<std::size_t>(4 * sh.cols));
      Lapack<double>::geqrf(sh.rows, sh.cols, r.data(), r.ld, tau.data(), work.data(),
                            int(work.size()));
    } else {
      Lapack<double>::geqrf(sh.rows, sh.cols, r.data(), r.ld);
    }
    EXPECT_EQ(Lapack<double>::info, 0);
    // Compare a band of columns to keep the wide case cheap.
    std::vector<int> cols;
    // For 1100 columns this picks 0, 97, up to 1067, and the last column is then added so that the
    // far end of the factor is covered too.
    for (int j = 0; j < sh.cols; j += (sh.cols > 50 ? 97 : 1)) cols.push_back(j);
    cols.push_back(sh.cols - 1);
    const int rrows = std::min(sh.rows, sh.cols);
    // Q is orthogonal and drops out of the cross products, so they agree whatever sign each row of
    // R has. This avoids comparing R itself with a reference.
    const auto ga = vesk::test::gram(a.data(), sh.rows, a.ld, cols, false);
    // R is upper trapezoidal: rows 0 .. min(m, n)-1, upper part only.
    const auto gr = vesk::test::gram(r.data(), rrows, r.ld, cols, true);
    EXPECT_LT(vesk::test::gramDistance(ga, gr, cols.size()), 1e-12) << sh.rows << "x" << sh.cols;
    // Rows below the leading dimension's used part are not touched.
    for (int j = 0; j < sh.cols; ++j) EXPECT_EQ(r(sh.rows, j), a(sh.rows, j));
  }
}

TEST(LapackLacpy, CopiesWholeMatrixOrUpperPart) {
  Matrix a(5, 4, 6);
  // Each stored element gets a different value, so an element copied from the wrong place shows.
  // The three leading dimensions, 6, 7 and 5, also differ, which catches one being used for
  // another.
  for (std::size_t i = 0; i < a.a.size(); ++i) a.a[i] = 1.0 + double(i);
  Matrix all(5, 4, 7, -1.0), upper(5, 4, 5, -1.0);
  Lapack<double>::lacpy(5, 4, a.data(), a.ld, all.data(), all.ld);
  Lapack<double>::lacpy("U", 5, 4, a.data(), a.ld, upper.data(), upper.ld);
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(all(i, j), a(i, j));
      // Below the diagonal the target must keep its fill of -1 and not be zeroed, so a caller that
      // needs zeros there has to set them itself.
      EXPECT_EQ(upper(i, j), i <= j ? a(i, j) : -1.0);
    }
    EXPECT_EQ(all(5, j), -1.0);
    EXPECT_EQ(all(6, j), -1.0);
  }
}

}  // namespace
