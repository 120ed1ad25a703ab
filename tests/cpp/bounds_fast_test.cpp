// The interleaved bounds (Qrz<T>::bounds with a BoundsScratch) in every lane set (scalar,
// SSE2, AVX2) against the chain-by-chain bounds and against least-squares fits from scratch,
// the lane sets against each other, and the rotations made lane by lane (genLanes,
// radiusLanes) against Givens<T>::gen.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "subset/detail/kernels/givens.h"
#include "subset/detail/kernels/interleaved_bounds.h"
#include "subset/detail/kernels/lanes.h"
#include "subset/detail/kernels/qrz.h"
#include "test_support.h"

namespace {

using vesk::subset::detail::BoundsScratch;
using vesk::subset::detail::Givens;
using vesk::subset::detail::LaneSet;
using vesk::subset::detail::laneSetName;
using vesk::subset::detail::Qrz;
using vesk::subset::detail::ScalarPack;
using vesk::test::kNaN;
using vesk::test::Matrix;

constexpr double kInf = std::numeric_limits<double>::infinity();

bool available(LaneSet lanes) { return vesk::subset::detail::availableLaneSet(lanes) == lanes; }

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Equal bits, or both NaN: which NaN an operation on two NaNs returns may depend on the order
// in which the compiler hands over the operands of a commutative operation.
bool sameValue(double a, double b) { return sameBits(a, b) || (std::isnan(a) && std::isnan(b)); }

// The (n+1) x (n+1) triangular factor of random data in a matrix with ld rows, NaN below the
// diagonal and below row n, so that any read of those places shows in the bounds.
Matrix randomBlock(int n, unsigned seed, int ld) {
  return vesk::test::randomFactorBlock(n, n + 5, seed, ld, kNaN);
}

using vesk::test::chainBounds;

// The interleaved bounds into an output with sentinels past n, which must stay.
std::vector<double> interleavedBounds(const Matrix& b, int n, BoundsScratch<double>& scratch) {
  std::vector<double> out(static_cast<std::size_t>(n + 3), -7.0);
  Qrz<double>::bounds(n, b.data(), b.ld, out.data(), scratch);
  for (int i = n; i < n + 3; ++i) EXPECT_EQ(out[i], -7.0) << "wrote past n=" << n;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

void expectSameBounds(const Matrix& b, int n, BoundsScratch<double>& scratch) {
  const Matrix before = b;
  const std::vector<double> want = chainBounds(b, n);
  const std::vector<double> got = interleavedBounds(b, n, scratch);
  ASSERT_EQ(std::memcmp(b.a.data(), before.a.data(), b.a.size() * sizeof(double)), 0)
      << "the block must not be written";
  for (int i = 0; i < n; ++i)
    EXPECT_TRUE(sameValue(got[i], want[i]))
        << "n=" << n << " i=" << i << " got " << got[i] << " want " << want[i];
}

const int kOrders[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 16, 17, 24, 31, 40};

// The tests below run once per lane set; a set the processor lacks is skipped.
class InterleavedBounds : public ::testing::TestWithParam<LaneSet> {
 protected:
  void SetUp() override {
    if (!available(GetParam()))
      GTEST_SKIP() << "this processor has no " << laneSetName(GetParam()) << " lanes";
  }
  BoundsScratch<double> scratchOf(int n) const { return BoundsScratch<double>(n, GetParam()); }
};

const LaneSet kLaneSets[] = {LaneSet::Scalar, LaneSet::Sse2, LaneSet::Avx2};

std::string paramName(const ::testing::TestParamInfo<LaneSet>& info) {
  return laneSetName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Lanes, InterleavedBounds, ::testing::ValuesIn(kLaneSets), paramName);

TEST_P(InterleavedBounds, BitForBitTheChainBoundsOnRandomBlocks) {
  for (int n : kOrders)
    for (unsigned seed = 1; seed <= 4; ++seed) {
      BoundsScratch<double> scratch = scratchOf(n);
      expectSameBounds(randomBlock(n, 1000 * n + seed, n + 1 + int(seed % 3)), n, scratch);
    }
}

TEST_P(InterleavedBounds, EqualTheResidualNormWithoutEachColumn) {
  for (int n : {1, 2, 3, 5, 6, 9, 14}) {
    BoundsScratch<double> scratch = scratchOf(n);
    const Matrix b = randomBlock(n, 77 + n, n + 2);
    const std::vector<double> got = interleavedBounds(b, n, scratch);
    for (int i = 0; i < n; ++i) {
      std::vector<int> cols;
      for (int c = 0; c < n; ++c)
        if (c != i) cols.push_back(c);
      const double want = double(vesk::test::lsRss(b, cols, n, true));
      EXPECT_NEAR(got[i] * got[i], want, 1e-11 * want) << "n=" << n << " i=" << i;
    }
  }
}

// One scratch for blocks of every order, largest first and then growing again: whatever an
// earlier block left in the padding lanes must not reach a later result.
TEST_P(InterleavedBounds, OneScratchServesBlocksOfAnyOrderUpToItsSize) {
  BoundsScratch<double> scratch = scratchOf(40);
  for (int n = 40; n >= 1; --n) expectSameBounds(randomBlock(n, 5000 + n, n + 1), n, scratch);
  for (int n = 1; n <= 40; n += 3) expectSameBounds(randomBlock(n, 6000 + n, n + 4), n, scratch);
}

// Blocks with exact zeros (of both signs), huge and tiny entries, infinities and NaN: the
// special cases of the rotations must come out exactly as the chain bounds have them.
TEST_P(InterleavedBounds, BitForBitOnBlocksWithZerosAndNonFiniteEntries) {
  std::mt19937_64 rng(99);
  const double specials[] = {0.0, -0.0, 0.0, -0.0, 1e300, -1e-300, 4.9e-324, kInf, -kInf, kNaN};
  for (int n : {2, 3, 5, 6, 8, 12, 19}) {
    BoundsScratch<double> scratch = scratchOf(n);
    for (int rep = 0; rep < 30; ++rep) {
      Matrix b = randomBlock(n, 300 * n + rep, n + 1);
      const int count = 1 + int(rng() % unsigned(n + 2));
      for (int k = 0; k < count; ++k) {
        const int j = int(rng() % unsigned(n + 1));
        const int i = int(rng() % unsigned(j + 1));
        // Mostly zeros; the non-finite values now and then.
        const std::size_t pick = rng() % (rep < 20 ? 4 : std::size(specials));
        b(i, j) = specials[pick];
      }
      expectSameBounds(b, n, scratch);
    }
  }
}

// Whole zero columns and rows: a column without any content, and a response already fitted.
TEST_P(InterleavedBounds, BitForBitOnDegenerateBlocks) {
  for (int n : {5, 7, 10}) {
    BoundsScratch<double> scratch = scratchOf(n);
    Matrix b = randomBlock(n, 41 * n, n + 1);
    for (int i = 0; i <= 2; ++i) b(i, 2) = 0.0;  // column 2 is zero
    expectSameBounds(b, n, scratch);
    for (int i = 0; i <= n; ++i) b(i, n) = (i % 2) ? -0.0 : 0.0;  // zero response
    expectSameBounds(b, n, scratch);
    Matrix d = randomBlock(n, 43 * n, n + 1);
    for (int j = 0; j <= n; ++j) d(j, j) = 0.0;  // every diagonal entry zero
    expectSameBounds(d, n, scratch);
  }
}

// Every order from 1 to 40 (most of them no multiple of a pack's width), random blocks scaled
// towards overflow and underflow and sprinkled with zeros, huge, tiny and non-finite entries on
// and off the diagonal: every lane set the processor has gives the chain bounds, and the same
// bits as the other lane sets, NaN included.
TEST(LaneSets, SameBitsOnAwkwardBlocks) {
  std::mt19937_64 rng(2027);
  const double specials[] = {0.0, -0.0, 1e300, -1e300, 1e-300, -4.9e-324, 1e154, kInf, -kInf, kNaN};
  const double scales[] = {1.0, 1e150, 1e-150, 3.0e-300};
  for (int n = 1; n <= 40; ++n) {
    std::vector<BoundsScratch<double>> scratches;
    for (LaneSet lanes : kLaneSets)
      if (available(lanes)) scratches.emplace_back(n, lanes);
    for (int rep = 0; rep < 12; ++rep) {
      Matrix b = randomBlock(n, 7000 * n + rep, n + 1 + rep % 3);
      const double scale = scales[rep % std::size(scales)];
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= j; ++i) b(i, j) *= scale;
      const int count = rep < 4 ? 0 : 1 + int(rng() % unsigned(n + 1));
      for (int k = 0; k < count; ++k) {
        const int j = int(rng() % unsigned(n + 1));
        const int i = rep % 2 ? j : int(rng() % unsigned(j + 1));  // every other one diagonal
        b(i, j) = specials[rng() % (rep < 8 ? 6 : std::size(specials))];
      }
      const std::vector<double> want = chainBounds(b, n);
      const std::vector<double> first = interleavedBounds(b, n, scratches.front());
      for (BoundsScratch<double>& scratch : scratches) {
        const std::vector<double> got = interleavedBounds(b, n, scratch);
        for (int i = 0; i < n; ++i) {
          EXPECT_TRUE(sameValue(got[i], want[i]))
              << laneSetName(scratch.lanes) << " n=" << n << " rep=" << rep << " i=" << i;
          EXPECT_TRUE(sameBits(got[i], first[i]))
              << laneSetName(scratch.lanes) << " against scalar lanes, n=" << n << " rep=" << rep
              << " i=" << i;
        }
      }
    }
  }
}

// A lane set the processor lacks is never used: the scratch falls back to the widest it has.
TEST(LaneSets, ScratchNeverTakesMoreThanTheProcessorHas) {
  const LaneSet widest = vesk::subset::detail::widestLaneSet();
  for (LaneSet lanes : kLaneSets) {
    const BoundsScratch<double> scratch(7, lanes);
    EXPECT_EQ(int(scratch.lanes), std::min(int(lanes), int(widest)));
    EXPECT_EQ(scratch.rowLanes % std::size_t(vesk::subset::detail::laneWidth(scratch.lanes)), 0u);
    EXPECT_GE(scratch.rowLanes, 7u);
  }
}

// ---------------------------------------------------------------------------------------------
// Rotations lane by lane
// ---------------------------------------------------------------------------------------------

std::vector<double> operandValues() {
  std::vector<double> v = {0.0,     -0.0,  1.0,    -1.0,   0.5,   -2.5,  3.0,     1e-310,
                           -1e-310, 1e300, -1e300, 1e-160, 1e160, kInf,  -kInf,   kNaN,
                           -kNaN,   7.25,  -7.25,  2.0,    -0.75, 1e-20, 4.9e-324};
  std::mt19937_64 rng(5);
  for (int k = 0; k < 40; ++k)
    v.push_back(vesk::test::normal(rng) * std::ldexp(1.0, int(rng() % 40) - 20));
  return v;
}

template <class Pack>
void expectLanesMatchGen() {
  const std::vector<double> values = operandValues();
  constexpr int width = Pack::width;
  for (double y : values)
    for (std::size_t first = 0; first < values.size(); first += width) {
      double x[width], c[width], s[width], r[width];
      for (int l = 0; l < width; ++l) x[l] = values[(first + std::size_t(l)) % values.size()];
      Pack cv, sv;
      genLanes(Pack::load(x), Pack::broadcast(y), cv, sv);
      cv.store(c);
      sv.store(s);
      radiusLanes(Pack::load(x), Pack::broadcast(y)).store(r);
      for (int l = 0; l < width; ++l) {
        Givens<double> g;
        g.gen(x[l], y);
        EXPECT_TRUE(sameValue(c[l], g.c)) << "c of x=" << x[l] << " y=" << y;
        EXPECT_TRUE(sameValue(s[l], g.s)) << "s of x=" << x[l] << " y=" << y;
        EXPECT_TRUE(sameValue(r[l], std::abs(g.r))) << "r of x=" << x[l] << " y=" << y;
      }
    }
}

TEST(RotationLanes, ScalarPackIsGenBitForBit) { expectLanesMatchGen<ScalarPack<double>>(); }

#if defined(VESKAL_LANES_SSE2)
TEST(RotationLanes, Sse2PackIsGenBitForBit) {
  expectLanesMatchGen<vesk::subset::detail::Sse2Pack>();
}
#endif

}  // namespace
