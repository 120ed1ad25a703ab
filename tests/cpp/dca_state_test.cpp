// The node pool, stack and node operations of the dropping-column search
// (subset/detail/dca_state.h).

#include "subset/detail/dca_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "subset/detail/dca_table.h"
#include "test_support.h"

namespace {

using State = vesk::subset::detail::DcaState<double>;
using PerSize = vesk::subset::detail::DcaTable<double, vesk::subset::detail::Criteria::None>;
using vesk::test::Matrix;
using vesk::test::Recorder;

// z = [x0 x1 y] with x0 = (1,0,0), x1 = (0,1,0), y = (1,2,3).
Matrix workedExampleData() {
  // The columns are orthonormal, so leaving one out adds the square of its own response entry to
  // the RSS: 3² = 9 with both, 9 + 2² = 13 with x0 alone, 9 + 1² = 10 with x1 alone.
  Matrix z(3, 3);
  z(0, 0) = 1;
  z(1, 1) = 1;
  z(0, 2) = 1;
  z(1, 2) = 2;
  z(2, 2) = 3;
  return z;
}

TEST(DcaStateWorkedExample, RootChildAndReports) {
  const Matrix z = workedExampleData();
  const int which[2] = {0, 1};
  State state(3, 2, 0, which, z.data(), z.ld);

  // Until nextNode is called there is no current node, and the root waits on the stack one place
  // above work; top == work means the stack is empty.
  EXPECT_EQ(state.rss, DBL_MAX);
  EXPECT_EQ(state.nodeCount, 0);
  ASSERT_EQ(state.top, state.work + 1);
  const State::Node& root = *state.top;
  EXPECT_EQ(root.n, 2);
  EXPECT_EQ(root.k, 0);
  EXPECT_EQ(root.s[0], 0);
  EXPECT_EQ(root.s[1], 1);
  // Rows (1,0,1), (0,1,2), (0,0,3), up to the sign of each row.
  const double want[3][3] = {{1, 0, 1}, {0, 1, 2}, {0, 0, 3}};
  // Only the upper triangle is read, and by absolute value, because a triangular factor is
  // determined only up to the sign of each row.
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j)
      EXPECT_NEAR(std::fabs(state.at(root, i, j)), want[i][j], 1e-15) << i << "," << j;

  state.nextNode();
  EXPECT_NEAR(state.rss, 9.0, 1e-13);
  EXPECT_EQ(state.nodeCount, 1);
  EXPECT_EQ(state.top, state.work);

  Recorder first;
  // The root reports its leading subsets only: {0, 1}, then {0}, whose RSS gains the response
  // entry of row 1, 9 + 2² = 13. The subset {1} is not a leading one and has to come from the
  // child.
  state.reportSubleading(first);
  ASSERT_EQ(first.offers.size(), 2u);
  EXPECT_EQ(first.offers[0].size, 2);
  EXPECT_NEAR(first.offers[0].rss, 9.0, 1e-13);
  EXPECT_EQ(first.offers[0].vars, (std::vector<int>{0, 1}));
  EXPECT_EQ(first.offers[1].size, 1);
  EXPECT_NEAR(first.offers[1].rss, 13.0, 1e-13);
  EXPECT_EQ(first.offers[1].vars, (std::vector<int>{0}));

  // The child keeps the order of the remaining variables, and its k is the position dropped, so
  // columns before that position stay in every subset below it.
  state.dropColumn(0);
  ASSERT_EQ(state.top, state.work + 1);
  EXPECT_EQ(state.top->n, 1);
  EXPECT_EQ(state.top->k, 0);
  EXPECT_EQ(state.top->s[0], 1);

  state.nextNode();
  EXPECT_NEAR(state.rss, 10.0, 1e-13);
  EXPECT_EQ(state.nodeCount, 2);
  Recorder second;
  state.reportSubleading(second);
  ASSERT_EQ(second.offers.size(), 1u);
  EXPECT_EQ(second.offers[0].size, 1);
  EXPECT_NEAR(second.offers[0].rss, 10.0, 1e-13);
  EXPECT_EQ(second.offers[0].vars, (std::vector<int>{1}));
  // n - 2 < k: the node has no children; the stack is empty and the walk is over.
  EXPECT_EQ(state.top, state.work);
}

// ---------------------------------------------------------------------------------------------
// The exhaustive walk: nextNode, reportSubleading, dropColumn(k .. n-2).
// ---------------------------------------------------------------------------------------------

struct WalkCase {
  // The first mark variables belong to every subset, so sizes run from mark + 1 to nvar and at
  // least one variable has to be free.
  int nvar, mark;
};

// Test names may hold only letters, digits and underscores, hence forms such as nvar5mark2.
std::string walkName(const ::testing::TestParamInfo<WalkCase>& info) {
  return "nvar" + std::to_string(info.param.nvar) + "mark" + std::to_string(info.param.mark);
}

std::vector<WalkCase> walkCases() {
  std::vector<WalkCase> cases;
  for (int nvar = 2; nvar <= 7; ++nvar)
    for (int mark = 0; mark < nvar; ++mark) cases.push_back({nvar, mark});
  // A single candidate variable: one node, one subset.
  cases.push_back({1, 0});
  return cases;
}

class DcaStateWalk : public ::testing::TestWithParam<WalkCase> {};

// Variable numbers that are not the column numbers, so that a mix-up shows.
std::vector<int> scrambledWhich(int nvar) {
  std::vector<int> which;
  // For nvar = 3 this gives 2, 15, 20. With up to seven variables the remainder falls by at most 9
  // between neighbours while 10 * c grows by 10, so the numbers are distinct and ascending, and a
  // search by value finds one column.
  for (int c = 0; c < nvar; ++c) which.push_back((3 * c + 2) % (nvar + 5) + 10 * c);
  return which;
}

TEST_P(DcaStateWalk, OffersEverySubsetOnceWithItsRss) {
  const auto [nvar, mark] = GetParam();
  const int nobs = nvar + 6;
  const Matrix z = vesk::test::randomData(nobs, nvar, 1000 + 17 * nvar + mark, nobs + 2);
  const std::vector<int> which = scrambledWhich(nvar);
  State state(nobs, nvar, mark, which.data(), z.data(), z.ld);

  Recorder table;
  int maxDepth = 0;
  while (state.top != state.work) {
    state.nextNode();
    const std::size_t before = table.offers.size();
    state.reportSubleading(table);
    // Sizes n, n-1, .., k+1 in this order, all of them over the same variable order.
    ASSERT_EQ(table.offers.size() - before, std::size_t(state.work->n - state.work->k));
    for (std::size_t t = before; t < table.offers.size(); ++t)
      ASSERT_EQ(table.offers[t].size, state.work->n - int(t - before));
    // Dropping column n - 1 is left out: it would leave the first n - 1 columns, which
    // reportSubleading has just offered. The drops read the current node, so they must come before
    // the next nextNode.
    for (int j = state.work->k; j <= state.work->n - 2; ++j) state.dropColumn(j);
    maxDepth = std::max(maxDepth, int(state.top - state.work));
  }
  // A node with d = n - k free columns has children with 1 to d - 1 of them, so it heads 2^(d-1)
  // nodes; for d = 3 that is 1 + 1 + 2 = 4.
  EXPECT_EQ(state.nodeCount, 1 << (nvar - mark - 1));
  // The root pushes the most children, nvar - mark - 1. A later node frees its own place first,
  // and those with more free columns lie deeper, so the stack does not grow past that.
  EXPECT_LE(maxDepth, std::max(1, nvar - mark - 1));

  // Every subset offered once, with the RSS of a fit from scratch.
  std::map<std::vector<int>, int> seen;
  for (const vesk::test::Offer& o : table.offers) {
    ASSERT_GE(o.size, mark + 1);
    ASSERT_LE(o.size, nvar);
    for (int i = 0; i < mark; ++i) ASSERT_EQ(o.vars[i], which[i]) << "kept variables first";
    std::vector<int> cols;
    // The table holds variable numbers while the reference fit takes column numbers, so they are
    // mapped back here.
    for (int v : o.vars)
      cols.push_back(int(std::find(which.begin(), which.end(), v) - which.begin()));
    const double want = double(vesk::test::lsRss(z, cols, nvar));
    EXPECT_NEAR(o.rss, want, 1e-10 * want);
    std::vector<int> key = o.vars;
    std::sort(key.begin(), key.end());
    ++seen[key];
  }
  const auto all = vesk::test::allSubsets(z, nvar, mark, which);
  // The count has to be compared before the loop, since seen[...] inserts a missing key with value
  // 0. Equal counts and a 1 for every expected subset rule out extras, gaps and repeats.
  EXPECT_EQ(seen.size(), all.size());
  for (const auto& s : all) EXPECT_EQ(seen[s.vars], 1);
}

// The same walk into a per-size table large enough to keep everything gives the exhaustive
// table.
TEST_P(DcaStateWalk, FillsAPerSizeTableWithTheExhaustiveOne) {
  const auto [nvar, mark] = GetParam();
  const int nobs = nvar + 4;
  const Matrix z = vesk::test::randomData(nobs, nvar, 2000 + 13 * nvar + mark);
  const std::vector<int> which = vesk::test::iota(nvar);
  // The central binomial coefficient is the largest number of subsets of one size, so no subset is
  // pushed out. For nvar = 7 and mark = 2 it is C(5, 2) = 10.
  const int nbest = int(vesk::test::binomial(nvar - mark, (nvar - mark) / 2));
  const std::size_t nslots = std::size_t(nvar - mark) * nbest;
  std::vector<int> heap(nslots), vars(nslots * nvar);
  std::vector<double> rss(nslots);
  PerSize table(nvar, mark, nbest, heap.data(), rss.data(), vars.data());
  State state(nobs, nvar, mark, which.data(), z.data(), z.ld);
  while (state.top != state.work) {
    state.nextNode();
    state.reportSubleading(table);
    for (int j = state.work->k; j <= state.work->n - 2; ++j) state.dropColumn(j);
  }
  // Sorting comes before reading because the comparison below goes rank by rank.
  table.sortSubsets();

  const auto best =
      vesk::test::bestPerSize(vesk::test::allSubsets(z, nvar, mark, which), nvar, mark, nbest);
  const auto got = vesk::test::readPerSize(nvar, mark, nbest, heap, rss, vars);
  for (int h = 0; h < nvar - mark; ++h)
    for (int b = 0; b < nbest; ++b) {
      if (b < int(best[h].size())) {
        EXPECT_NEAR(got[h][b].rss, best[h][b].rss, 1e-10 * best[h][b].rss);
        EXPECT_EQ(got[h][b].vars, best[h][b].vars);
      } else {
        // Sizes with fewer than nbest subsets leave slots unfilled, and these keep DBL_MAX; the
        // full size has a single subset, so with nbest = 10 nine of its slots stay empty.
        EXPECT_EQ(got[h][b].rss, DBL_MAX);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(AllMarks, DcaStateWalk, ::testing::ValuesIn(walkCases()), walkName);

// ---------------------------------------------------------------------------------------------
// dropColumn
// ---------------------------------------------------------------------------------------------

TEST(DcaStateDropColumn, ChildOfEveryPositionHoldsTheReducedFit) {
  const int nvar = 6, nobs = 11;
  const Matrix z = vesk::test::randomData(nobs, nvar, 4242);
  const std::vector<int> which = vesk::test::iota(nvar);
  for (int mark = 0; mark < nvar; ++mark)
    for (int j = mark; j < nvar; ++j) {
      // Each position gets a fresh state, so the drop always starts from the root with all nvar
      // columns.
      State state(nobs, nvar, mark, which.data(), z.data(), z.ld);
      state.nextNode();
      const State::Node& parent = *state.work;
      // A copy of the parent's whole storage, taken before the drop, since parent.rz itself would
      // show any write made to it.
      const std::vector<double> parentStore(parent.rz, parent.rz + std::size_t(nobs) * (nvar + 1));
      const double rss = state.rss;
      const double lastEntry = state.at(parent, nvar - 1, nvar);
      state.dropColumn(j);
      const State::Node& child = *state.top;

      EXPECT_TRUE(std::equal(parentStore.begin(), parentStore.end(), parent.rz))
          << "the parent is only read";
      EXPECT_NE(child.rz, parent.rz);
      EXPECT_EQ(child.n, nvar - 1);
      EXPECT_EQ(child.k, j);
      std::vector<int> s(child.s, child.s + child.n), want;
      for (int c = 0; c < nvar; ++c)
        if (c != j) want.push_back(c);
      EXPECT_EQ(s, want);

      // Every leading subset of the child beyond k, from the child's last column.
      for (int i = j + 1; i <= child.n; ++i) {
        // The RSS of the first i columns is the sum of squares of the response column from row i
        // down to row n; with n = 5 and i = 3 these are rows 3, 4 and 5.
        long double sum = 0;
        for (int r = i; r <= child.n; ++r)
          sum += std::pow(static_cast<long double>(state.at(child, r, child.n)), 2);
        const double ref =
            double(vesk::test::lsRss(z, std::vector<int>(want.begin(), want.begin() + i), nvar));
        EXPECT_NEAR(double(sum), ref, 1e-10 * ref) << "mark " << mark << " j " << j << " i " << i;
      }
      // For the last position the loop above makes no pass, as it would start at nvar, beyond
      // child.n. No later column needs re-triangularising here, so the child's RSS is the parent's
      // plus the square of the response entry in the dropped column's row.
      if (j == nvar - 1) {
        const double childRss = std::pow(state.at(child, child.n, child.n), 2);
        EXPECT_NEAR(childRss, rss + lastEntry * lastEntry, 1e-13 * childRss);
      }
    }
}

TEST(DcaStateStack, LastPushedChildIsTakenFirst) {
  const int nvar = 5, nobs = 9;
  const Matrix z = vesk::test::randomData(nobs, nvar, 99);
  const std::vector<int> which = vesk::test::iota(nvar);
  State state(nobs, nvar, 1, which.data(), z.data(), z.ld);
  state.nextNode();
  // With n = 5 and k = 1 these are all the children the walk would push, positions k to n - 2,
  // made from the same current node.
  for (int j = 1; j <= 3; ++j) state.dropColumn(j);
  ASSERT_EQ(state.top, state.work + 3);
  for (int expectK = 3; expectK >= 1; --expectK) {
    state.nextNode();
    EXPECT_EQ(state.work->k, expectK);
    // No further column is dropped between the calls, so the node taken lacks exactly one original
    // column, the one numbered expectK.
    const double ref = double(vesk::test::lsRss(
        z,
        [&] {
          std::vector<int> c;
          for (int v = 0; v < nvar; ++v)
            if (v != expectK) c.push_back(v);
          return c;
        }(),
        nvar));
    EXPECT_NEAR(state.rss, ref, 1e-10 * ref);
  }
  // The root and its three children have been taken.
  EXPECT_EQ(state.nodeCount, 4);
  EXPECT_EQ(state.top, state.work);
}

}  // namespace
