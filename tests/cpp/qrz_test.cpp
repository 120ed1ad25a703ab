// Bounds and column reorderings of a triangular factor block (subset/detail/kernels/qrz.h).

#include "subset/detail/kernels/qrz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "test_support.h"

namespace {

using vesk::subset::detail::Qrz;
using vesk::test::kNaN;
using vesk::test::Matrix;

// The factor of random data of n + 4 observations (see randomFactorBlock).
Matrix randomBlock(int n, unsigned seed, int ld, double below) {
  return vesk::test::randomFactorBlock(n, n + 4, seed, ld, below);
}

std::vector<double> bounds(const Matrix& b, int n) { return vesk::test::chainBounds(b, n); }

// Bitwise equality of two doubles, NaN included.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Compares the whole storage rather than just the triangle, and by bytes, so NaN elements match
// themselves, which they would not do with ==.
bool sameBits(const Matrix& a, const Matrix& b) {
  return a.a.size() == b.a.size() &&
         std::memcmp(a.a.data(), b.a.data(), a.a.size() * sizeof(double)) == 0;
}

// Leading-subset RSS read from the last column of a factor of order n+1: sum of squares of
// rows i .. n.
double leadingRss(const Matrix& b, int n, int i) {
  // Once the first i columns have taken up rows 0 .. i-1 of the response, what remains in rows i
  // .. n is the residual. For n = 3 and i = 1, rows 1, 2 and 3 are summed.
  long double s = 0;
  for (int r = i; r <= n; ++r) s += static_cast<long double>(b(r, n)) * b(r, n);
  return double(s);
}

// ---------------------------------------------------------------------------------------------
// bounds
// ---------------------------------------------------------------------------------------------

class QrzBounds : public ::testing::TestWithParam<int> {};

TEST_P(QrzBounds, EqualResidualNormWithoutEachColumn) {
  const int n = GetParam();
  for (unsigned seed = 1; seed <= 5; ++seed) {
    // NaN is passed as the value below the diagonal, so a read from there would spread into the
    // bounds and fail the isfinite check.
    const Matrix b = randomBlock(n, 100 * n + seed, n + 3, kNaN);
    const Matrix before = b;
    const std::vector<double> out = bounds(b, n);
    EXPECT_TRUE(sameBits(b, before)) << "the block must not be written";
    for (int i = 0; i < n; ++i) {
      std::vector<int> cols;
      for (int c = 0; c < n; ++c)
        if (c != i) cols.push_back(c);
      // For n = 1 the list of columns is empty, and the RSS wanted is the squared norm of the
      // whole response.
      const double want = double(vesk::test::lsRss(b, cols, n, true));
      EXPECT_TRUE(std::isfinite(out[i])) << "read below the diagonal? i=" << i;
      // The bound is a norm and lsRss gives a sum of squares, so the bound is squared before the
      // two are compared.
      EXPECT_NEAR(out[i] * out[i], want, 1e-11 * want) << "n=" << n << " i=" << i;
      // Leaving a column out can't fit better than the full model, whose residual norm is |b(n,
      // n)|. The comparison has no tolerance, so rounding must not take a bound below it.
      EXPECT_GE(out[i], std::fabs(b(n, n)));
    }
  }
}

// The end of Range is exclusive, so the orders are 1 to 8.
INSTANTIATE_TEST_SUITE_P(Orders, QrzBounds, ::testing::Range(1, 9));

// Without its one column the model is empty, so the bound is the norm of (3, -4), which is 5.
TEST(QrzBoundsSmall, OneColumnIsTheNormOfTheResponse) {
  Matrix b(2, 2, 2, kNaN);
  b(0, 0) = -2.0;
  b(0, 1) = 3.0;
  b(1, 1) = -4.0;
  EXPECT_DOUBLE_EQ(bounds(b, 1)[0], 5.0);
}

// A column that does not help the fit has bound |B(n, n)|: removing it costs nothing.
TEST(QrzBoundsSmall, UselessColumnHasTheFullModelBound) {
  Matrix b(4, 4, 4, kNaN);
  const double upper[4][4] = {{2, 0.5, 0, 3}, {0, 1, 0, 2}, {0, 0, 3, 0}, {0, 0, 0, -0.5}};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i <= j; ++i) b(i, j) = upper[i][j];
  // Column 2 is last and the response is 0 in row 2, so dropping it leaves sqrt(0 + 0.25) = 0.5.
  // Dropping column 1 also leaves the 2 in row 1: sqrt(4 + 0.25), about 2.06. Dropping column 0
  // leaves about 1.86.
  const std::vector<double> out = bounds(b, 3);
  EXPECT_DOUBLE_EQ(out[2], 0.5);
  EXPECT_GT(out[0], 0.5);
  EXPECT_GT(out[1], 0.5);
}

// ---------------------------------------------------------------------------------------------
// permute
// ---------------------------------------------------------------------------------------------

Matrix permuted(const Matrix& b, int n, std::vector<int> perm, int ldo, double fill) {
  // The output starts out filled with a known value, so a caller can tell which elements permute
  // wrote.
  Matrix o(n + 1, n + 1, ldo, fill);
  Qrz<double>::permute(n, b.data(), b.ld, perm.data(), o.data(), o.ld);
  return o;
}

TEST(QrzPermute, RandomOrdersGiveAFactorOfThePermutedColumns) {
  std::mt19937 rng(7);
  for (int n = 1; n <= 7; ++n)
    for (int rep = 0; rep < 6; ++rep) {
      const Matrix b = randomBlock(n, 31 * n + rep, n + 2, kNaN);
      const Matrix before = b;
      std::vector<int> perm = vesk::test::iota(n);
      std::shuffle(perm.begin(), perm.end(), rng);
      // The output's leading dimension, n + 4, differs from the input's, n + 2, so mixing up the
      // two would address the wrong elements.
      const int ldo = n + 4;
      const Matrix o = permuted(b, n, perm, ldo, 123.0);
      EXPECT_TRUE(sameBits(b, before));

      // Rows below n are not written.
      for (int j = 0; j <= n; ++j)
        for (int i = n + 1; i < ldo; ++i) ASSERT_EQ(o(i, j), 123.0);

      // Cross-products of the triangles agree with those of the reordered columns.
      std::vector<int> order = perm;
      // Only the n columns are permuted; the response stays last, at index n.
      order.push_back(n);
      // A triangular factor is determined by its cross-products only up to the signs of its rows,
      // so the cross-products are compared and not the elements.
      const auto gb = vesk::test::gram(b.data(), n + 1, b.ld, order, true);
      const auto go = vesk::test::gram(o.data(), n + 1, o.ld, vesk::test::iota(n + 1), true);
      EXPECT_LT(vesk::test::gramDistance(gb, go, order.size()), 1e-13) << "n=" << n;

      // Leading subsets in the new order have their from-scratch RSS.
      for (int i = 1; i <= n; ++i) {
        const std::vector<int> lead(perm.begin(), perm.begin() + i);
        const double want = double(vesk::test::lsRss(b, lead, n, true));
        EXPECT_NEAR(leadingRss(o, n, i), want, 1e-11 * want);
      }
      // The full model's RSS doesn't depend on the order of its columns, but the sign of the last
      // diagonal element may change, hence the absolute values.
      EXPECT_NEAR(std::fabs(o(n, n)), std::fabs(b(n, n)), 1e-12 * std::fabs(b(n, n)));

      // The bounds travel with their columns.
      const std::vector<double> ob = bounds(o, n), bb = bounds(b, n);
      // Position i of the output holds the input's column perm[i], so its bound is looked up
      // there.
      for (int i = 0; i < n; ++i) EXPECT_NEAR(ob[i], bb[perm[i]], 1e-12 * bb[perm[i]]);
    }
}

TEST(QrzPermute, IdentityReproducesTheTriangleWithZerosBelow) {
  for (int n = 1; n <= 6; ++n) {
    const Matrix b = randomBlock(n, 900 + n, n + 1, kNaN);
    // With nothing to reorder, the triangle must come back exactly, signs included. The fill of 55
    // shows that the zeros below the diagonal are really written, down to row n and no further.
    const Matrix o = permuted(b, n, vesk::test::iota(n), n + 2, 55.0);
    for (int j = 0; j <= n; ++j) {
      for (int i = 0; i <= j; ++i) EXPECT_EQ(o(i, j), b(i, j)) << i << "," << j;
      for (int i = j + 1; i <= n; ++i) EXPECT_EQ(o(i, j), 0.0) << i << "," << j;
      EXPECT_EQ(o(n + 1, j), 55.0);
    }
  }
}

TEST(QrzPermute, NoColumnsCopiesTheResponseElement) {
  Matrix b(1, 1, 3, kNaN);
  b(0, 0) = -3.25;
  Matrix o(1, 1, 3, 9.0);
  int none = 0;
  // With n = 0 the block is just the response element; rows 1 and 2 are padding and must keep
  // their fill.
  Qrz<double>::permute(0, b.data(), b.ld, &none, o.data(), o.ld);
  EXPECT_EQ(o(0, 0), -3.25);
  EXPECT_EQ(o(1, 0), 9.0);
  EXPECT_EQ(o(2, 0), 9.0);
}

// ---------------------------------------------------------------------------------------------
// permute1
// ---------------------------------------------------------------------------------------------

struct Permute1Case {
  int n, j;
};

class QrzPermute1 : public ::testing::TestWithParam<Permute1Case> {};

TEST_P(QrzPermute1, ExchangesColumnsZeroAndJ) {
  const auto [n, j] = GetParam();
  const int ld = n + 3;
  const Matrix original = randomBlock(n, 77 * n + j, ld, 0.0);

  // Two copies that differ only below the diagonal (and below row n).
  Matrix clean = original;
  Matrix dirty = original;
  // Elements with an odd i + c become NaN and the others 1e150, so both a NaN and a huge finite
  // value lie where the kernel must not look. In the last column this starts at row n + 1, leaving
  // b(n, n) intact.
  for (int c = 0; c <= n; ++c)
    for (int i = c + 1; i < ld; ++i) dirty(i, c) = (i + c) % 2 ? kNaN : 1e150;
  Qrz<double>::permute1(n, j, clean.data(), clean.ld);
  Qrz<double>::permute1(n, j, dirty.data(), dirty.ld);

  for (int c = 0; c <= n; ++c) {
    for (int i = 0; i <= c; ++i)
      ASSERT_TRUE(sameBits(clean(i, c), dirty(i, c)))
          << "garbage reached (" << i << "," << c << ")";
    // Row n is never written; neither is anything below it.
    ASSERT_TRUE(sameBits(clean(n, c), original(n, c)));
    // Left of the diagonal, row n of the dirty copy must still hold the garbage put there above;
    // on the diagonal it holds the original element.
    ASSERT_TRUE(sameBits(dirty(n, c), (c < n) ? ((n + c) % 2 ? kNaN : 1e150) : original(n, n)));
    for (int i = n + 1; i < ld; ++i) ASSERT_TRUE(sameBits(clean(i, c), original(i, c)));
  }

  std::vector<int> order = vesk::test::iota(n + 1);
  // Exchanging two columns is its own inverse, so order maps positions to columns in both
  // directions. For n = 4 and j = 2 it is 2, 1, 0, 3, 4, with the response last.
  std::swap(order[0], order[j]);
  // Exchanging column 0 with itself must leave the whole storage bitwise unchanged, not merely an
  // equivalent factor.
  if (j == 0) {
    EXPECT_TRUE(sameBits(clean, original));
  }
  const auto gb = vesk::test::gram(original.data(), n + 1, ld, order, true);
  const auto gc = vesk::test::gram(clean.data(), n + 1, ld, vesk::test::iota(n + 1), true);
  EXPECT_LT(vesk::test::gramDistance(gb, gc, order.size()), 1e-13);

  // For i up to j the leading set holds column j in place of column 0; from i = j + 1 on it is the
  // same set as before the exchange, so its RSS must be unchanged.
  for (int i = 1; i <= n; ++i) {
    const std::vector<int> lead(order.begin(), order.begin() + i);
    const double want = double(vesk::test::lsRss(original, lead, n, true));
    EXPECT_NEAR(leadingRss(clean, n, i), want, 1e-11 * want) << "leading " << i;
  }

  const std::vector<double> before = bounds(original, n), after = bounds(clean, n);
  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(after[i], before[order[i]], 1e-12 * before[order[i]]) << "bound " << i;
}

std::vector<Permute1Case> permute1Cases() {
  // Each order n from 1 to 7 comes with each valid j from 0 to n - 1, which makes 28 cases.
  std::vector<Permute1Case> cases;
  for (int n = 1; n <= 7; ++n)
    for (int j = 0; j < n; ++j) cases.push_back({n, j});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllPositions, QrzPermute1, ::testing::ValuesIn(permute1Cases()),
                         [](const ::testing::TestParamInfo<Permute1Case>& info) {
                           // Names a case by its values, such as n7j3, so a failure shows which
                           // exchange broke.
                           return "n" + std::to_string(info.param.n) + "j" +
                                  std::to_string(info.param.j);
                         });

}  // namespace
