// The triangular factor of the data (subset/detail/kernels/triangle.h): R'R equals Z'Z for
// every shape, short, square, one block or many; a matrix that is triangular already is
// copied bit for bit; and a search over many rows, which factors them block by block, finds
// the table of a brute-force fit of every subset.

#include "subset/detail/kernels/triangle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "subset/driver.h"
#include "test_support.h"

namespace {

using vesk::subset::detail::kTriangleBlockRows;
using vesk::subset::detail::Triangle;
using vesk::subset::detail::triangleOf;
using vesk::test::Matrix;

// The data matrix has nvar + 1 columns, the response being last, so Shape{3, 5} is a 3 x 6 matrix
// with fewer rows than columns and Shape{6, 5} is square.
struct Shape {
  int nobs, nvar;
};

// GoogleTest accepts only letters, digits and underscores in these names and needs them distinct;
// {40, 5} becomes Nobs40Nvar5.
std::string shapeName(const ::testing::TestParamInfo<Shape>& info) {
  return "Nobs" + std::to_string(info.param.nobs) + "Nvar" + std::to_string(info.param.nvar);
}

class TriangleOfData : public ::testing::TestWithParam<Shape> {};

TEST_P(TriangleOfData, HasTheCrossProductsOfTheData) {
  const Shape c = GetParam();
  // The leading dimension exceeds the row count by 3, so code that mistook one for the other would
  // read the wrong entries.
  const Matrix z = vesk::test::randomData(c.nobs, c.nvar, 4100u + unsigned(c.nobs), c.nobs + 3);
  const int cols = c.nvar + 1;
  const Triangle<double> t = triangleOf(c.nobs, cols, z.data(), z.ld);
  ASSERT_EQ(t.order, cols);
  // These zeros must be exact, since the Gram check below reads the upper triangle only and would
  // miss leftovers.
  for (int col = 0; col < cols; ++col)
    for (int row = col + 1; row < cols; ++row)
      EXPECT_EQ(t.r[std::size_t(row + col * cols)], 0.0) << row << ", " << col;
  const std::vector<int> all = vesk::test::iota(cols);
  // Cross-products are compared instead of factors because R is determined only up to the signs of
  // its rows, while R'R is not affected by them.
  const auto want = vesk::test::gram(z.data(), c.nobs, z.ld, all, false);
  const auto got = vesk::test::gram(t.data(), cols, cols, all, true);
  EXPECT_LT(vesk::test::gramDistance(want, got, std::size_t(cols)), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Shapes, TriangleOfData,
                         ::testing::Values(Shape{3, 5}, Shape{6, 5}, Shape{40, 5},
                                           Shape{kTriangleBlockRows + 6, 5},
                                           Shape{kTriangleBlockRows + 7, 5},
                                           Shape{3 * kTriangleBlockRows + 100, 8},
                                           Shape{2 * kTriangleBlockRows + 30, 29}),
                         shapeName);

TEST(TriangleOfData, ATriangleIsCopiedBitForBit) {
  const int cols = 6;
  // The factor still carries Householder data below its diagonal, so only the upper part is copied
  // into the zero-filled square.
  Matrix r = vesk::test::qrFactor(vesk::test::randomData(20, cols - 1, 11));
  Matrix square(cols, cols);
  for (int col = 0; col < cols; ++col)
    for (int row = 0; row <= col; ++row) square(row, col) = r(row, col);
  const Triangle<double> t = triangleOf(cols, cols, square.data(), square.ld);
  // Comparing bytes also covers the zeros below the diagonal and tells -0.0 from 0.0, which ==
  // would not.
  EXPECT_EQ(std::memcmp(t.data(), square.data(), sizeof(double) * std::size_t(cols * cols)), 0);
}

// The upper triangle of a factor held with NaN below its diagonal and a longer leading
// dimension: the triangle bit for bit, zeros below, and nothing below the diagonal read.
TEST(UpperTriangleOf, CopiesTheTriangleAloneBitForBit) {
  const int cols = 6, ld = cols + 3;
  const Matrix r = vesk::test::qrFactor(vesk::test::randomData(20, cols - 1, 12));
  Matrix held(cols, cols, ld, vesk::test::kNaN);
  for (int col = 0; col < cols; ++col)
    for (int row = 0; row <= col; ++row) held(row, col) = r(row, col);
  const Triangle<double> t = vesk::subset::detail::upperTriangleOf(cols, held.data(), held.ld);
  ASSERT_EQ(t.order, cols);
  for (int col = 0; col < cols; ++col)
    for (int row = 0; row < cols; ++row) {
      const double want = row <= col ? r(row, col) : 0.0;
      EXPECT_EQ(std::memcmp(&t.r[std::size_t(row + col * cols)], &want, sizeof want), 0)
          << row << ", " << col;
    }
}

// dca on 3 blocks of rows: every subset's RSS is the brute-force one.
TEST(TriangleOfData, SearchOverManyRowsMatchesBruteForce) {
  const int nvar = 6, nbest = 3, nobs = 3 * kTriangleBlockRows + 17;
  const Matrix z = vesk::test::randomData(nobs, nvar, 99);
  const std::vector<int> which = vesk::test::iota(nvar);
  const vesk::subset::SearchData<double> d{nobs, nvar, 0, 0, which.data(), z.data(), z.ld};
  // One slot per size and rank: 6 * 3 = 18 slots, each with room for 6 variable numbers.
  std::vector<int> heap(std::size_t(nvar * nbest)), vars(heap.size() * nvar);
  std::vector<double> rss(heap.size());
  vesk::subset::detail::DcaTable<double, vesk::subset::detail::Criteria::None> table(
      nvar, 0, nbest, heap.data(), rss.data(), vars.data());
  vesk::subset::search(d, table, {vesk::subset::Method::Dca});
  const auto want =
      vesk::test::bestPerSize(vesk::test::allSubsets(z, nvar, 0, which), nvar, 0, nbest);
  const auto got = vesk::test::readPerSize(nvar, 0, nbest, heap, rss, vars);
  // The bound comes from the expected list: size 6 has a single subset, so its two spare slots are
  // not compared.
  for (int h = 0; h < nvar; ++h)
    for (std::size_t b = 0; b < want[std::size_t(h)].size(); ++b) {
      EXPECT_TRUE(vesk::test::relClose(got[h][b].rss, want[h][b].rss, 1e-10)) << h << ", " << b;
      EXPECT_EQ(got[h][b].vars, want[h][b].vars) << h << ", " << b;
    }
}

}  // namespace
