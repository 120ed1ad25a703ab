// The listing of a child's smallest size (subset/detail/smallest_size.h) against least squares
// in long double on the data: at nodes of the search tree, for every child, the subsets offered
// are exactly the kept positions with one later position each, with their RSS; the first values
// by which subsets are left out never leave out one that could enter.

#include "subset/detail/smallest_size.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/preorder.h"
#include "test_support.h"
#include "tree_walk.h"

namespace {

using vesk::test::Design;
using vesk::test::State;
using Listing = vesk::subset::detail::SmallestSize<double>;
using vesk::test::Matrix;

std::vector<Design> designs() {
  std::vector<Design> out;
  out.push_back({"random", vesk::test::randomData(30, 9, 21u), 0, 1e-11});
  out.push_back({"structured, two forced", vesk::test::structuredData(30, 9, 22u), 2, 1e-11});
  out.push_back({"near collinear", vesk::test::nearSumData(30, 9, 23u, 7), 1, 1e-8});
  out.push_back({"widened", vesk::test::widenedData(40, 14, 24u), 0, 1e-10});
  return out;
}

// Visits the nodes of the first levels of the tree, taken through the single-node preordering
// (so that positions come in another order than the columns), and calls check(state) with each
// as the work node.
template <class Check>
void forNodes(const Design& d, Check check) {
  const vesk::subset::detail::Preorder::Single2<double> preorder(d.z.cols - 1, 0);
  vesk::test::forFirstLevels(
      d, [&preorder](State& state) { state.nextNode(preorder); }, check);
}

TEST(SmallestSize, OffersEverySubsetOfTheSizeWithItsRss) {
  for (const Design& d : designs()) {
    SCOPED_TRACE(d.name);
    const int nvar = d.z.cols - 1;
    Listing listing(nvar);
    int checked = 0;
    forNodes(d, [&](const State& state) {
      const State::Node& node = *state.work;
      listing.prepare(node, state.ldr);
      for (int j = node.k; j <= node.n - 2; ++j) {
        vesk::test::Recorder table;
        listing.offer(node, state.ldr, j, table, [](double) { return false; });
        ASSERT_EQ(int(table.offers.size()), node.n - 1 - j) << "child " << j;
        std::set<std::vector<int>> seen;
        for (std::size_t o = 0; o < table.offers.size(); ++o) {
          const auto& offer = table.offers[o];
          EXPECT_EQ(offer.size, j + 1);
          std::vector<int> want(node.s, node.s + j);
          want.push_back(node.s[j + 1 + int(o)]);
          EXPECT_EQ(offer.vars, want);
          const double exact = double(vesk::test::lsRss(d.z, offer.vars, nvar));
          EXPECT_TRUE(vesk::test::relClose(offer.rss, exact, d.tolerance))
              << "child " << j << ": " << offer.rss << " vs " << exact;
          std::vector<int> sorted = offer.vars;
          std::sort(sorted.begin(), sorted.end());
          EXPECT_TRUE(seen.insert(sorted).second);
          ++checked;
        }
      }
    });
    EXPECT_GT(checked, 50);  // the walk reached nodes
  }
}

// A cut at the median RSS of a child's listed subsets: every subset below it is still offered
// (with the RSS it has when none is left out), and one far above it is not.
TEST(SmallestSize, LeavesOutOnlySubsetsAboveTheCut) {
  for (const Design& d : designs()) {
    SCOPED_TRACE(d.name);
    const int nvar = d.z.cols - 1;
    Listing listing(nvar);
    int leftOut = 0;
    forNodes(d, [&](const State& state) {
      const State::Node& node = *state.work;
      listing.prepare(node, state.ldr);
      for (int j = node.k; j <= node.n - 3; ++j) {
        vesk::test::Recorder all;
        listing.offer(node, state.ldr, j, all, [](double) { return false; });
        std::vector<double> values;
        for (const auto& offer : all.offers) values.push_back(offer.rss);
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        const double cut = values[values.size() / 2];
        vesk::test::Recorder kept;
        listing.offer(node, state.ldr, j, kept, [cut](double bound) { return bound > cut; });
        for (const auto& offer : all.offers) {
          const bool offered =
              std::any_of(kept.offers.begin(), kept.offers.end(),
                          [&offer](const vesk::test::Offer& o) { return o.vars == offer.vars; });
          if (offer.rss <= cut) {
            EXPECT_TRUE(offered) << "child " << j << ", RSS " << offer.rss << ", cut " << cut;
          }
          if (offer.rss > cut * (1 + 1e-6)) {
            EXPECT_FALSE(offered) << "child " << j;
            ++leftOut;
          }
        }
      }
    });
    EXPECT_GT(leftOut, 10);
  }
}

// A column that adds nothing to the kept ones (its part below them is zero in the factor): the
// subset with it has the RSS of the kept ones, and no value is lost to a division by zero.
TEST(SmallestSize, ColumnInTheSpanOfTheKeptOnes) {
  // Upper triangle of [X y] for three columns and the response; column 2 lies along column 0.
  const int nvar = 3;
  Matrix r(nvar + 1, nvar + 1);
  r(0, 0) = 2.0;
  r(0, 1) = 0.5;
  r(1, 1) = 1.5;
  r(0, 2) = 3.0;
  r(0, 3) = 1.0;
  r(1, 3) = -0.7;
  r(2, 3) = 0.4;
  r(3, 3) = 0.2;
  const std::vector<int> which = vesk::test::iota(nvar);
  State state(vesk::subset::detail::FromTriangle(), nvar, 0, which.data(), r.data(), r.ld);
  state.nextNode();
  Listing listing(nvar);
  listing.prepare(*state.work, state.ldr);
  vesk::test::Recorder table;
  listing.offer(*state.work, state.ldr, 1, table, [](double) { return false; });
  ASSERT_EQ(table.offers.size(), 1u);
  EXPECT_EQ(table.offers[0].vars, (std::vector<int>{0, 2}));
  const double keptRss = 0.7 * 0.7 + 0.4 * 0.4 + 0.2 * 0.2;  // the fit on column 0 alone
  EXPECT_TRUE(vesk::test::relClose(table.offers[0].rss, keptRss, 1e-14));
  EXPECT_TRUE(vesk::test::relClose(table.offers[0].rss,
                                   double(vesk::test::lsRss(r, {0, 2}, nvar, true)), 1e-12));
}

}  // namespace
