// Preordering strategies: the full reordering of a node's droppable variables and the two
// single-node ones, on their own and inside the search state (subset/detail/preorder.h).

#include "subset/detail/preorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "subset/detail/dca_state.h"
#include "test_support.h"

namespace {

using State = vesk::subset::detail::DcaState<double>;
using Node = State::Node;
using vesk::subset::detail::Preorder::Full;
using vesk::subset::detail::Preorder::Single1;
using vesk::subset::detail::Preorder::Single2;
using vesk::test::kNaN;
using vesk::test::Matrix;

// Compares the object representation, so equal NaNs count as the same and +0.0 differs from -0.0,
// both unlike ==. Tests that demand an untouched or identically computed value use this instead of
// a tolerance.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A node with storage of its own: the QR factor of data (columns 0 .. n-1 and the response).
struct OwnedNode {
  std::vector<int> s;
  Matrix rz;
  // Holds raw pointers into s and rz above, so a copied OwnedNode would still point at the storage
  // of the one it was copied from. The tests build each one in place for that reason.
  Node node;
  // The last column of data is the response, so n is data.cols - 1. Positions 0 .. k-1 are the
  // fixed variables and k .. n-1 the free ones.
  OwnedNode(const Matrix& data, int k)
      : s(vesk::test::iota(data.cols - 1)), rz(vesk::test::qrFactor(data)) {
    node = Node{data.cols - 1, k, s.data(), rz.data()};
  }
  // A blank destination: n and k start at -1 and the storage holds the fill value, so whatever a
  // strategy fails to write stays visible to the checks.
  OwnedNode(int n, int ld, int fill)
      : s(static_cast<std::size_t>(n), fill), rz(ld, n + 1, ld, double(fill)) {
    node = Node{-1, -1, s.data(), rz.data()};
  }
};

// The trailing block (rows and columns k .. n) of a node, upper triangle only.
Matrix trailing(const Node& node, int ldr) {
  // With m free variables the block has m + 1 columns, because the response column n belongs to
  // it. For n = 5 and k = 2 it is 4 by 4.
  const int m = node.n - node.k;
  Matrix b(m + 1, m + 1);
  for (int j = 0; j <= m; ++j)
    for (int i = 0; i <= j; ++i) b(i, j) = node.rz[(node.k + i) + std::ptrdiff_t(node.k + j) * ldr];
  return b;
}

// Squares and sums rows i .. n of the response column, which is the RSS of the first i variables
// when the trailing part is triangular. For i = n only the last diagonal entry is left, giving the
// RSS of the full subset. Accumulating in long double keeps rounding well below the tolerances
// used by the callers.
double leadingRss(const Node& node, int ldr, int i) {
  long double s = 0;
  for (int r = i; r <= node.n; ++r) {
    const long double e = node.rz[r + std::ptrdiff_t(node.n) * ldr];
    s += e * e;
  }
  return double(s);
}

// Column numbers of the data are the variable numbers here (which = identity).
std::vector<int> columnsOf(const Node& node, int count) {
  return std::vector<int>(node.s, node.s + count);
}

// RSS of the node's full subset without the variable at position p, from scratch.
double rssWithout(const Matrix& z, const Node& node, int p) {
  // p is a position and node.s[p] the variable there. Only the variable list of the node is used,
  // not its factor, so the result is an independent reference for the order a strategy chose.
  std::vector<int> cols;
  for (int i = 0; i < node.n; ++i)
    if (i != p) cols.push_back(node.s[i]);
  return double(vesk::test::lsRss(z, cols, z.cols - 1));
}

// Checks that `after` is `before` (a node over the data z) with its free variables reordered,
// its trailing part a factor of the data in the new order.
void expectReorderedFactor(const Matrix& z, const Node& before, const Matrix& blockBefore,
                           const Node& after, int ldr) {
  // The leading dimension ldr applies to `after` only; the old block comes in as a separate matrix
  // with its own. A failing ASSERT returns from this helper, not from the calling test, which then
  // carries on with its remaining checks.
  const int n = before.n, k = before.k, m = n - k;
  ASSERT_EQ(after.n, n);
  ASSERT_EQ(after.k, k);
  for (int i = 0; i < k; ++i) EXPECT_EQ(after.s[i], before.s[i]);
  // perm[i] is the old offset, counted from k, of the variable now at position k+i. Free variables
  // 2, 3, 4 that became 4, 2, 3 give perm = 2, 0, 1.
  std::vector<int> perm;
  for (int i = 0; i < m; ++i) {
    const int* p = std::find(before.s + k, before.s + n, after.s[k + i]);
    ASSERT_NE(p, before.s + n) << "variable " << after.s[k + i] << " is not free in the node";
    perm.push_back(int(p - (before.s + k)));
  }
  // The lookup alone would accept a variable listed twice and another one lost, such as 2, 2, 4.
  // Its offsets 0, 0, 2 differ from 0, 1, 2, so the comparison of the sorted list catches it.
  std::vector<int> sorted = perm;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(sorted, vesk::test::iota(m));

  std::vector<int> order = perm;
  // The response is not permuted: it keeps the last index m in both orders.
  order.push_back(m);
  const Matrix blockAfter = trailing(after, ldr);
  // Orthogonal row operations leave the inner products of the columns unchanged. The old block
  // with permuted columns and the retriangularised new block must therefore have the same Gram
  // matrix, whichever rotations or reflections were used and whatever signs the rows ended up
  // with.
  const auto g0 = vesk::test::gram(blockBefore.data(), m + 1, blockBefore.ld, order, true);
  const auto g1 =
      vesk::test::gram(blockAfter.data(), m + 1, blockAfter.ld, vesk::test::iota(m + 1), true);
  EXPECT_LT(vesk::test::gramDistance(g0, g1, order.size()), 1e-12);
  // Checks the factor against the data itself: each leading subset, fixed variables included, must
  // have the RSS of a fresh least squares fit. The tolerance is relative to that RSS.
  for (int i = k + 1; i <= n; ++i) {
    const double want = double(vesk::test::lsRss(z, columnsOf(after, i), z.cols - 1));
    EXPECT_NEAR(leadingRss(after, ldr, i), want, 1e-10 * want) << "leading " << i;
  }
  // The magnitude is the root of the full subset's RSS, which does not depend on the order of the
  // variables. The sign may change with the orthogonal transformation, hence the absolute values.
  EXPECT_NEAR(std::fabs(blockAfter(m, m)), std::fabs(blockBefore(m, m)),
              1e-12 * std::fabs(blockBefore(m, m)));
}

// ---------------------------------------------------------------------------------------------
// Full::apply
// ---------------------------------------------------------------------------------------------

TEST(FullApply, AtMostRadiusDroppablePositionsExchangesTheRecords) {
  const Matrix z = vesk::test::randomData(9, 5, 3);
  for (int k : {0, 2, 4})
    for (int extra : {0, 3}) {
      // With extra = 0 the radius equals the number of free variables, the smallest radius that
      // still means no reordering; extra = 3 lies beyond it. For k = 2 these are radius 3 and 6.
      OwnedNode src(z, k), dst(5, 9, -4);
      // Copies of both records are taken before the call, since apply swaps the pointers and
      // counts inside the nodes while the arrays they point to stay with their owners.
      const Node a = src.node, b = dst.node;
      Full<double> full(5, 5 - k + extra);
      full.apply(src.node, dst.node, 9);
      EXPECT_EQ(dst.node.rz, a.rz);
      EXPECT_EQ(dst.node.s, a.s);
      EXPECT_EQ(dst.node.n, a.n);
      EXPECT_EQ(dst.node.k, a.k);
      EXPECT_EQ(src.node.rz, b.rz);
      EXPECT_EQ(src.node.s, b.s);
      EXPECT_EQ(src.node.n, b.n);
      EXPECT_EQ(src.node.k, b.k);
    }
}

struct FullCase {
  int n, k, radius;
};

class FullApplyReorders : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullApplyReorders, SortsFreeVariablesByDecreasingBound) {
  const auto [n, k, radius] = GetParam();
  // More rows than the n + 1 columns leave a nonzero residual, so the relative tolerances in the
  // checks have something to scale with. It also makes the leading dimension differ from the
  // number of columns.
  const int ldr = n + 5;
  Matrix z = vesk::test::randomData(ldr, n, 600 + 10 * n + k);
  OwnedNode src(z, k), dst(n, ldr, -4);
  // NaN spreads through arithmetic and fails the comparisons, so a strategy that used an entry
  // below the diagonal as if it were a stored zero would be found out. This has to come before the
  // snapshot of the source.
  fillBelowDiagonal(src.rz, 0, n + 1, kNaN);
  const Matrix srcStore = src.rz;
  const std::vector<int> srcS = src.s;
  const Matrix blockBefore = trailing(src.node, ldr);
  int* const dstS = dst.node.s;
  double* const dstRz = dst.node.rz;

  Full<double> full(n, radius);
  full.apply(src.node, dst.node, ldr);

  // Reordered into the destination's own storage; the source is only read.
  EXPECT_EQ(dst.node.s, dstS);
  EXPECT_EQ(dst.node.rz, dstRz);
  EXPECT_EQ(src.s, srcS);
  // The source now contains NaN, which is unequal to itself, so the arrays must be compared by
  // bits and not with ==.
  for (std::size_t i = 0; i < srcStore.a.size(); ++i)
    ASSERT_TRUE(sameBits(src.rz.a[i], srcStore.a[i]));

  // The source node can serve as `before` only because the checks above established that apply
  // left it as it was.
  expectReorderedFactor(z, src.node, blockBefore, dst.node, ldr);
  // Bound of position k+i: the RSS without that variable; non-increasing in i.
  for (int i = k + 1; i < n; ++i)
    EXPECT_GE(rssWithout(z, dst.node, i - 1), rssWithout(z, dst.node, i) * (1 - 1e-12))
        << "positions " << i - 1 << ", " << i;
}

std::vector<FullCase> fullCases() {
  std::vector<FullCase> cases;
  for (int n = 2; n <= 7; ++n)
    for (int k = 0; k < n; ++k) {
      // Radius -1 reorders for every number of free variables, and n - k - 1 is the largest radius
      // that still does. For n = 5 and k = 2 the cases are -1, 2 and 1.
      cases.push_back({n, k, -1});
      cases.push_back({n, k, n - k - 1});
      // With n - k = 2 the previous line has already added radius 1, and a repeated case would
      // give two tests the same name, which GoogleTest rejects. With n - k = 1 a radius of 1 would
      // not reorder at all.
      if (n - k > 2) cases.push_back({n, k, 1});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Nodes, FullApplyReorders, ::testing::ValuesIn(fullCases()),
                         [](const ::testing::TestParamInfo<FullCase>& info) {
                           // Test names may not contain a minus sign, so radius -1 is spelled m1.
                           return "n" + std::to_string(info.param.n) + "k" +
                                  std::to_string(info.param.k) + "r" +
                                  (info.param.radius < 0 ? std::string("m1")
                                                         : std::to_string(info.param.radius));
                         });

TEST(FullApply, NegativeRadiusReordersANodeWithoutFreeVariables) {
  const Matrix z = vesk::test::randomData(7, 3, 8);
  OwnedNode src(z, 3), dst(3, 7, -4);
  double* const dstRz = dst.node.rz;
  // There are 0 free variables, and 0 > -1 still selects the reordering path. With nothing to
  // sort, the node has to arrive complete in the destination's own storage: counts, the fixed
  // variables and the residual entry at (3, 3).
  Full<double> full(3, -1);
  full.apply(src.node, dst.node, 7);
  EXPECT_EQ(dst.node.rz, dstRz);
  EXPECT_EQ(dst.node.n, 3);
  EXPECT_EQ(dst.node.k, 3);
  EXPECT_EQ(dst.s, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(dst.rz(3, 3), src.rz(3, 3));

  // Radius 0: the same node is handed over by exchanging the records.
  OwnedNode src0(z, 3), dst0(3, 7, -4);
  // Saved before the call, because the exchange replaces src0.node.rz.
  double* const srcRz = src0.node.rz;
  Full<double>(3, 0).apply(src0.node, dst0.node, 7);
  EXPECT_EQ(dst0.node.rz, srcRz);
}

// ---------------------------------------------------------------------------------------------
// The state built with the full strategy
// ---------------------------------------------------------------------------------------------

TEST(FullConstructor, RootOnTheStackWithFreeVariablesByDecreasingBound) {
  for (int nvar = 2; nvar <= 7; ++nvar)
    for (int mark = 0; mark < nvar; ++mark)
      for (int radius : {-1, 0, 1, 3, nvar - mark, nvar}) {
        const int nobs = nvar + 5;
        const Matrix z = vesk::test::randomData(nobs, nvar, 70 + 9 * nvar + mark);
        std::vector<int> which;
        // Odd variable numbers 1, 3, 5, ... differ from the column indices 0, 1, 2, ..., so a
        // state that mixed up the two would fail here.
        for (int c = 0; c < nvar; ++c) which.push_back(2 * c + 1);
        const Full<double> full(nvar, radius);
        State state(nobs, nvar, mark, which.data(), z.data(), z.ld, full);
        // Built without a strategy, as the reference for the radii at which no reordering takes
        // place.
        State plain(nobs, nvar, mark, which.data(), z.data(), z.ld);
        SCOPED_TRACE("nvar " + std::to_string(nvar) + " mark " + std::to_string(mark) + " radius " +
                     std::to_string(radius));
        // No node has been popped yet, hence the zero count and DBL_MAX. The stack starts at work
        // + 1, since work itself is the slot that receives popped nodes, and the root is the only
        // entry.
        EXPECT_EQ(state.nodeCount, 0);
        EXPECT_EQ(state.rss, DBL_MAX);
        ASSERT_EQ(state.top, state.work + 1);
        const Node& root = *state.top;
        EXPECT_EQ(root.n, nvar);
        EXPECT_EQ(root.k, mark);
        for (int i = 0; i < mark; ++i) EXPECT_EQ(root.s[i], which[i]);
        if (nvar - mark <= radius) {
          // Not reordered: the plain root, bit for bit.
          EXPECT_TRUE(std::equal(root.s, root.s + nvar, which.begin()));
          for (int j = 0; j <= nvar; ++j)
            for (int i = 0; i <= j; ++i)
              EXPECT_TRUE(sameBits(state.at(root, i, j), plain.at(*plain.top, i, j)));
          continue;
        }
        // Reordered: the factor is that of the data in the new order.
        std::vector<int> cols;
        // Translates variable numbers back into data columns, which is what lsRss expects. A
        // number absent from `which` becomes nvar and fails the permutation check below.
        for (int i = 0; i < nvar; ++i)
          cols.push_back(int(std::find(which.begin(), which.end(), root.s[i]) - which.begin()));
        std::vector<int> sorted = cols;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted, vesk::test::iota(nvar));
        for (int i = mark + 1; i <= nvar; ++i) {
          const double want =
              double(vesk::test::lsRss(z, std::vector<int>(cols.begin(), cols.begin() + i), nvar));
          EXPECT_NEAR(leadingRss(root, state.ldr, i), want, 1e-10 * want);
        }
        // The counterpart of rssWithout for a state whose variable numbers are not column indices:
        // it leaves out position p of the translated list.
        auto without = [&](int p) {
          std::vector<int> c;
          for (int i = 0; i < nvar; ++i)
            if (i != p) c.push_back(cols[i]);
          return double(vesk::test::lsRss(z, c, nvar));
        };
        // Neighbouring positions suffice to show the whole order. The small relative slack lets
        // two nearly equal bounds stand in either order, as both sides carry rounding errors.
        for (int i = mark + 1; i < nvar; ++i)
          EXPECT_GE(without(i - 1), without(i) * (1 - 1e-12)) << "positions " << i - 1 << ", " << i;
      }
}

// ---------------------------------------------------------------------------------------------
// nextNode with a strategy
// ---------------------------------------------------------------------------------------------

// Data in which variable `strong` dominates the fit, so that its bound is the largest.
Matrix dataWithStrongVariable(int nobs, int nvar, int strong, unsigned seed) {
  Matrix z = vesk::test::randomData(nobs, nvar, seed);
  // A seed different from the one used for the predictors, so that the noise does not come from
  // the same random stream.
  vesk::test::Rng rng(seed + 1);
  for (int i = 0; i < nobs; ++i) {
    // The response column of randomData is replaced. The strong variable has coefficient 30
    // against at most 0.9 for the others with up to seven variables, so leaving it out raises the
    // RSS by far the most.
    double y = 0.1 * vesk::test::normal(rng);
    for (int j = 0; j < nvar; ++j) y += (j == strong ? 30.0 : 0.3 + 0.1 * j) * z(i, j);
    z(i, nvar) = y;
  }
  return z;
}

template <class Strategy>
void expectSameAsPlainPop(const Matrix& z, int mark, const Strategy& strategy) {
  const int nvar = z.cols - 1, nobs = z.rows;
  const std::vector<int> which = vesk::test::iota(nvar);
  State a(nobs, nvar, mark, which.data(), z.data(), z.ld);
  State b(nobs, nvar, mark, which.data(), z.data(), z.ld);
  a.nextNode();
  // Both states hold the same root, so any difference afterwards comes from the strategy. A pop
  // that leaves the node alone must match in every bit, since even a rotation by a zero angle
  // could change signs or rounding.
  b.nextNode(strategy);
  EXPECT_TRUE(sameBits(a.rss, b.rss));
  EXPECT_EQ(a.nodeCount, b.nodeCount);
  // The root was the only node on the stack; popping it brings top back to work, which is the
  // empty state.
  EXPECT_EQ(b.top, b.work);
  EXPECT_EQ(a.work->n, b.work->n);
  EXPECT_EQ(a.work->k, b.work->k);
  EXPECT_TRUE(std::equal(a.work->s, a.work->s + nvar, b.work->s));
  // Only the triangle from `mark` on is compared, the part in which the free variables and the
  // response live.
  for (int j = mark; j <= nvar; ++j)
    for (int i = mark; i <= j; ++i) EXPECT_TRUE(sameBits(a.at(*a.work, i, j), b.at(*b.work, i, j)));
}

TEST(NextNodeStrategy, WithinRadiusBehavesLikeThePlainPop) {
  // Variable 4 is strong and not in front for marks 0 and 2, so a strategy that ignored the radius
  // would visibly move it. For mark 5 a single variable is free and no other order exists.
  const Matrix z = dataWithStrongVariable(10, 6, 4, 21);
  for (int mark : {0, 2, 5}) {
    const int m = 6 - mark;
    SCOPED_TRACE("mark " + std::to_string(mark));
    for (int radius : {m, m + 2}) {
      expectSameAsPlainPop(z, mark, Full<double>(6, radius));
      expectSameAsPlainPop(z, mark, Single1<double>(6, radius));
      expectSameAsPlainPop(z, mark, Single2<double>(6, radius));
    }
  }
}

TEST(NextNodeStrategy, LargestBoundAlreadyFirstChangesNothing) {
  for (int mark : {0, 1, 3}) {
    // The strong variable sits at position k itself. The radii 0 and -1 are below the 2 to 5 free
    // variables, so the strategies do act on the node, yet find the largest bound where it already
    // belongs.
    const Matrix z = dataWithStrongVariable(10, 5, mark, 22 + mark);
    expectSameAsPlainPop(z, mark, Single1<double>(5, 0));
    expectSameAsPlainPop(z, mark, Single2<double>(5, -1));
  }
}

// j is the distance of the strong variable from position k = mark. It is at least 1, so each case
// requires a move.
struct SingleCase {
  int nvar, mark, j;
};

class SingleStrategies : public ::testing::TestWithParam<SingleCase> {};

TEST_P(SingleStrategies, MoveTheLargestBoundToPositionK) {
  const auto [nvar, mark, j] = GetParam();
  const int nobs = nvar + 5;
  const Matrix z = dataWithStrongVariable(nobs, nvar, mark + j, 300 + 7 * nvar + mark + j);
  const std::vector<int> which = vesk::test::iota(nvar);

  State plain(nobs, nvar, mark, which.data(), z.data(), z.ld);
  plain.nextNode();
  // Taken from a pop without a strategy, this is the block that the single-node strategies start
  // from.
  const Matrix blockBefore = trailing(*plain.work, plain.ldr);

  // The garbage has to be written while the node is still on the stack, because nextNode pops and
  // reorders in one call. The generic parameter lets one lambda serve both strategy types.
  auto run = [&](auto strategy, bool garbage, State& state) {
    if (garbage) {
      // Everything below the diagonal of the factor on the stack becomes NaN.
      Node& top = *state.top;
      for (int c = 0; c <= nvar; ++c)
        for (int r = c + 1; r < state.ldr; ++r) state.at(top, r, c) = kNaN;
    }
    state.nextNode(strategy);
  };
  State s1(nobs, nvar, mark, which.data(), z.data(), z.ld);
  State s1g(nobs, nvar, mark, which.data(), z.data(), z.ld);
  State s2(nobs, nvar, mark, which.data(), z.data(), z.ld);
  State s2g(nobs, nvar, mark, which.data(), z.data(), z.ld);
  run(Single1<double>(nvar, 0), false, s1);
  run(Single1<double>(nvar, 0), true, s1g);
  run(Single2<double>(nvar, -1), false, s2);
  run(Single2<double>(nvar, -1), true, s2g);

  // Single1 exchanges positions k and k+j; Single2 shifts k .. k+j-1 one place right.
  std::vector<int> want1 = which, want2 = which;
  // With nvar = 5, mark = 1 and j = 2 the exchange gives 0, 3, 2, 1, 4 and the shift gives 0, 3,
  // 1, 2, 4. In both, variable 3 moves to position 1 and variable 0 stays fixed.
  std::swap(want1[mark], want1[mark + j]);
  std::rotate(want2.begin() + mark, want2.begin() + mark + j, want2.begin() + mark + j + 1);
  EXPECT_EQ(std::vector<int>(s1.work->s, s1.work->s + nvar), want1);
  EXPECT_EQ(std::vector<int>(s2.work->s, s2.work->s + nvar), want2);
  EXPECT_EQ(s1.work->s[mark], mark + j);
  EXPECT_EQ(s2.work->s[mark], mark + j);

  for (State* s : {&s1, &s1g, &s2, &s2g}) {
    // The RSS of the full subset does not depend on the order, and here it must agree to the last
    // bit with the pop that did no reordering.
    EXPECT_TRUE(sameBits(s->rss, plain.rss));
    EXPECT_EQ(s->nodeCount, 1);
    EXPECT_EQ(s->top, s->work);
  }
  // Checked separately for Single2, because the Gram comparison in expectReorderedFactor cannot
  // see the sign of a row.
  EXPECT_GE(s2.at(*s2.work, mark, mark), 0.0);

  {
    SCOPED_TRACE("Single1");
    expectReorderedFactor(z, *plain.work, blockBefore, *s1.work, s1.ldr);
  }
  {
    SCOPED_TRACE("Single2");
    expectReorderedFactor(z, *plain.work, blockBefore, *s2.work, s2.ldr);
  }
  // Garbage below the diagonal does not reach the trailing triangle.
  for (int c = mark; c <= nvar; ++c)
    for (int r = mark; r <= c; ++r) {
      EXPECT_TRUE(sameBits(s1.at(*s1.work, r, c), s1g.at(*s1g.work, r, c))) << r << "," << c;
      EXPECT_TRUE(sameBits(s2.at(*s2.work, r, c), s2g.at(*s2g.work, r, c))) << r << "," << c;
    }
}

std::vector<SingleCase> singleCases() {
  std::vector<SingleCase> cases;
  // Stopping mark at nvar - 2 leaves at least two free variables, and j < nvar - mark keeps mark +
  // j a valid position. For nvar = 3 this gives (0, 1), (0, 2) and (1, 1) as mark and j.
  for (int nvar = 2; nvar <= 7; ++nvar)
    for (int mark = 0; mark < nvar - 1; ++mark)
      for (int j = 1; j < nvar - mark; ++j) cases.push_back({nvar, mark, j});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Positions, SingleStrategies, ::testing::ValuesIn(singleCases()),
                         [](const ::testing::TestParamInfo<SingleCase>& info) {
                           return "nvar" + std::to_string(info.param.nvar) + "mark" +
                                  std::to_string(info.param.mark) + "j" +
                                  std::to_string(info.param.j);
                         });

// Orthonormal columns with response coefficients (0.5, 1, 2, 1, 2): the bounds of positions 2
// and 4 are equal and largest, and the lower position wins.
TEST(SingleStrategiesTie, LowestPositionWinsATie) {
  const int nvar = 5, nobs = 8;
  Matrix z(nobs, nvar + 1);
  // With orthonormal columns, leaving out a variable adds its squared coefficient to the RSS.
  // Positions 2 and 4 both add 4, exactly and without rounding, so this is a true tie.
  const double coef[5] = {0.5, 1.0, 2.0, 1.0, 2.0};
  for (int j = 0; j < nvar; ++j) {
    z(j, j) = 1.0;
    z(j, nvar) = coef[j];
  }
  // A component outside the span of the five columns, which makes the full RSS 0.5625 instead of
  // zero. Without position 2 or 4 the RSS is 4.5625.
  z(nvar, nvar) = 0.75;
  const std::vector<int> which = vesk::test::iota(nvar);
  State s1(nobs, nvar, 0, which.data(), z.data(), z.ld);
  State s2(nobs, nvar, 0, which.data(), z.data(), z.ld);
  s1.nextNode(Single1<double>(nvar, 0));
  s2.nextNode(Single2<double>(nvar, 0));
  // Had position 4 won, the orders would be 4, 1, 2, 3, 0 for the exchange and 4, 0, 1, 2, 3 for
  // the shift.
  EXPECT_EQ(std::vector<int>(s1.work->s, s1.work->s + nvar), (std::vector<int>{2, 1, 0, 3, 4}));
  EXPECT_EQ(std::vector<int>(s2.work->s, s2.work->s + nvar), (std::vector<int>{2, 0, 1, 3, 4}));
}

// ---------------------------------------------------------------------------------------------
// Exhaustive walks through every strategy
// ---------------------------------------------------------------------------------------------

enum class Kind { Full, Single1, Single2 };

struct WalkCase {
  // The strategies are distinct types, while a parameterised test takes values; this tag is turned
  // back into a type by the branches of the test.
  Kind kind;
  bool fullRoot;  // root built with the full strategy (as the single-node searches do)
  int nvar, mark, radius;
};

class StrategyWalk : public ::testing::TestWithParam<WalkCase> {};

template <class Strategy>
void walk(State& state, const Strategy& strategy, vesk::test::Recorder& table) {
  // Runs until the stack is empty and cuts no branch by its bound, so the complete tree is
  // visited. nextNode must come first, as it fills the work node that the other two calls use.
  while (state.top != state.work) {
    state.nextNode(strategy);
    state.reportSubleading(table);
    // Position n - 1 is left out: dropping the last variable yields a leading subset that the node
    // has just reported, so it would be offered twice.
    for (int j = state.work->k; j <= state.work->n - 2; ++j) state.dropColumn(j);
  }
}

TEST_P(StrategyWalk, OffersEverySubsetOnceWithItsRss) {
  const WalkCase c = GetParam();
  const int nobs = c.nvar + 4;
  const Matrix z = vesk::test::randomData(nobs, c.nvar, 5000 + 31 * c.nvar + c.mark);
  const std::vector<int> which = vesk::test::iota(c.nvar);
  // One object serves two purposes, building the root when fullRoot is set and reordering the
  // popped nodes when the kind is Full, so both use the same radius.
  const Full<double> full(c.nvar, c.radius);
  State state = c.fullRoot ? State(nobs, c.nvar, c.mark, which.data(), z.data(), z.ld, full)
                           : State(nobs, c.nvar, c.mark, which.data(), z.data(), z.ld);
  vesk::test::Recorder table;
  if (c.kind == Kind::Full) walk(state, full, table);
  if (c.kind == Kind::Single1) walk(state, Single1<double>(c.nvar, c.radius), table);
  if (c.kind == Kind::Single2) walk(state, Single2<double>(c.nvar, c.radius), table);

  // With m free variables the full tree has 2^(m-1) nodes, whatever order the strategies choose.
  // For nvar = 7 and mark = 2 that is 16.
  EXPECT_EQ(state.nodeCount, 1 << (c.nvar - c.mark - 1));
  std::map<std::vector<int>, int> seen;
  for (const vesk::test::Offer& o : table.offers) {
    const double want = double(vesk::test::lsRss(z, o.vars, c.nvar));
    EXPECT_NEAR(o.rss, want, 1e-10 * want);
    // Reordering may touch the free variables only, so each offer must begin with the marked ones
    // in their original order.
    for (int i = 0; i < c.mark; ++i) EXPECT_EQ(o.vars[i], i);
    // Strategies change the order in which a subset's variables are listed. Sorting gives each
    // subset one key, so an offer repeated in another order is still counted as a duplicate.
    std::vector<int> key = o.vars;
    std::sort(key.begin(), key.end());
    ++seen[key];
  }
  const auto all = vesk::test::allSubsets(z, c.nvar, c.mark, which);
  // The size has to be compared before the loop below, because seen[...] inserts a zero entry for
  // a missing subset. Equal sizes together with a count of 1 for each expected subset also rule
  // out unexpected ones.
  EXPECT_EQ(seen.size(), all.size());
  for (const auto& s : all) EXPECT_EQ(seen[s.vars], 1);
}

// Combines both kinds of root with radii that reorder each node (-1 and 0), only those with more
// than 2 free variables (2), or none at all (nvar).
std::vector<WalkCase> strategyWalkCases() {
  std::vector<WalkCase> cases;
  for (Kind kind : {Kind::Full, Kind::Single1, Kind::Single2})
    for (bool fullRoot : {false, true})
      for (int nvar : {4, 7})
        for (int mark : {0, 2})
          for (int radius : {-1, 0, 2, nvar})
            cases.push_back({kind, fullRoot, nvar, mark, radius});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Strategies, StrategyWalk, ::testing::ValuesIn(strategyWalkCases()),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                           const WalkCase& c = info.param;
                           const char* kind = c.kind == Kind::Full      ? "Full"
                                              : c.kind == Kind::Single1 ? "Single1"
                                                                        : "Single2";
                           return std::string(kind) + (c.fullRoot ? "FullRoot" : "PlainRoot") +
                                  "Nvar" + std::to_string(c.nvar) + "Mark" +
                                  std::to_string(c.mark) + "Radius" +
                                  (c.radius < 0 ? std::string("m1") : std::to_string(c.radius));
                         });

}  // namespace
