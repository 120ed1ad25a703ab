// The drop increments a work node takes from the look-ahead (subset/child_bounds.h): when a
// single-node preordering has moved the node's droppable variables since the look-ahead
// computed them, they follow the variables, and equal, position by position and in their
// sorted list, those computed from the node's own factor.

#include "subset/child_bounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "subset/detail/drop_bound.h"
#include "subset/detail/preorder.h"
#include "test_support.h"
#include "tree_walk.h"

namespace {

using vesk::subset::ChildBounds;
using vesk::subset::detail::ColumnRange;
using vesk::test::Design;
using vesk::test::State;
using Bound = vesk::subset::detail::DropBound<double>;
using Increments = vesk::subset::detail::DropIncrements<double>;
namespace Preorder = vesk::subset::detail::Preorder;

// Every size closed to every bound: the look-ahead computes the increments of every child made.
struct ClosesEverySize {
  auto sizeTest(int) const {
    return [](int, double, ColumnRange) { return true; };
  }
};

// A taker without bounds of the positions (the tests run with exact off).
struct NoPositionBounds {
  const double* bounds(const State::Node&, double*) const { return nullptr; }
};

bool near(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(std::abs(b), 1e-300); }

// Walks the first levels of the design's tree taking each node by the strategy, and after
// every prepare compares the work node's increments with a fresh computation. Returns how
// many work nodes took moved increments from the look-ahead.
template <class Strategy>
int checkWalk(const Design& d, const Strategy& strategy) {
  const int nvar = d.z.cols - 1;
  State state = vesk::test::rootOf(d);
  const Bound bound = Bound::ofRoot(*state.top, state.ldr, d.mark, 0.0);
  EXPECT_TRUE(bound.on());
  ChildBounds<double> bounds(nvar, /*exact=*/false, &bound);
  Increments fresh(nvar);
  int moved = 0;
  while (state.top != state.work) {
    state.nextNode(strategy);
    const State::Node& node = *state.work;
    const int k = node.k;
    const int m = node.n - k;
    const bool fromLookAhead = bounds.childFactor == node.rz;
    const bool reordered =
        fromLookAhead && !std::equal(node.s + k, node.s + node.n,
                                     bounds.childVars.begin() + k);
    bounds.prepare(NoPositionBounds{}, state);
    fresh.compute(bound, node, state.ldr);
    if (reordered && bounds.parent.units == m) ++moved;
    std::vector<double> sorted(fresh.increment.begin(), fresh.increment.begin() + m);
    std::sort(sorted.begin(), sorted.end());
    for (int u = 0; u < m; ++u) {
      EXPECT_TRUE(near(bounds.parent.increment[std::size_t(u)], fresh.increment[std::size_t(u)]))
          << "node of " << node.n << ", k " << k << ", unit " << u;
      if (bounds.parent.ordered) {
        EXPECT_TRUE(near(bounds.parent.ascending[std::size_t(u)], sorted[std::size_t(u)]))
            << "node of " << node.n << ", k " << k << ", sorted " << u;
      }
    }
    // The children in increasing position, as the search makes them, but not the last one, so
    // that the next node (the last made) has two droppable variables or more to move.
    if (nvar - node.n >= 3) continue;
    for (int j = k; j <= node.n - 3; ++j) {
      state.dropColumn(j);
      bounds.cutsAfter(ClosesEverySize{}, 0, state);
    }
  }
  return moved;
}

TEST(ChildBounds, IncrementsFromTheLookAheadFollowAMovedNode) {
  const int nvar = 10;
  const std::vector<Design> designs = {
      {"random", vesk::test::randomData(40, nvar, 21u), 0},
      {"structured, one forced", vesk::test::structuredData(40, nvar, 22u), 1},
  };
  for (const Design& d : designs) {
    SCOPED_TRACE(d.name);
    EXPECT_GT(checkWalk(d, Preorder::Single1<double>(nvar, 0)), 0) << "exchange";
    EXPECT_GT(checkWalk(d, Preorder::Single2<double>(nvar, 0)), 0) << "shift";
  }
}

}  // namespace
