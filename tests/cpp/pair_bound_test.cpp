// The bound of a child's second smallest size by each of its subsets (subset/detail/pair_bound.h)
// against least squares in long double on the data: at nodes of the search tree, for every
// child, the size is never closed at a cut that its best subset reaches (the bound never
// exceeds the true best RSS of the size, rounding included), and, where no pair of columns is
// nearly parallel, it is closed at a cut just below that best; and against the pairs taken one
// at a time, the size closes exactly when every pair closes it.

#include "subset/detail/pair_bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/preorder.h"
#include "subset/detail/smallest_size.h"
#include "test_support.h"
#include "tree_walk.h"

namespace {

using vesk::test::Design;
using vesk::test::State;
using Listing = vesk::subset::detail::SmallestSize<double>;
using vesk::test::Matrix;

std::vector<Design> designs() {
  std::vector<Design> out;
  out.push_back({"random", vesk::test::randomData(30, 9, 31u), 0});
  out.push_back({"structured, two forced", vesk::test::structuredData(30, 9, 32u), 2});
  // Column 6 nearly the sum of columns 0 and 1: pairs of them nearly parallel once one is kept.
  out.push_back({"near collinear", vesk::test::nearSumData(30, 9, 33u, 6), 1});
  out.push_back({"widened", vesk::test::widenedData(40, 14, 34u), 0});
  return out;
}

// Walks the search tree of the design (one preordered node after another, to a depth of two
// below the root), calling visit(node, ldr, listing, j) for every child j of every node whose
// second smallest size is a pair, with the listing prepared on the node.
template <class Visit>
void forEachChild(const Design& d, Visit visit) {
  const int nvar = d.z.cols - 1;
  const vesk::subset::detail::Preorder::Single2<double> preorder(nvar, 0);
  Listing listing(nvar);
  vesk::test::forFirstLevels(
      d, [&preorder](State& state) { state.nextNode(preorder); },
      [&](const State& state) {
        const State::Node& node = *state.work;
        listing.prepare(node, state.ldr);
        for (int j = node.k; j <= node.n - 3; ++j)
          visit(node, state.ldr, listing, j);
      });
}

// The test closed(bound) of a size whose cut value is cut.
auto closedAbove(double cut) {
  return [cut](double bound) { return bound > cut; };
}

std::string where(const State::Node& node, int j) {
  return "node of " + std::to_string(node.n) + ", k " + std::to_string(node.k) +
         ", child " + std::to_string(j);
}

TEST(PairBound, NeverAboveTheBestSubsetOfTheSize) {
  for (const Design& d : designs()) {
    SCOPED_TRACE(d.name);
    const int nvar = d.z.cols - 1;
    int closedBelow = 0, children = 0;
    forEachChild(d, [&](const State::Node& node, int ldr, Listing& listing, int j) {
      // The best subset of size j + 2 in the child of position j, fitted from scratch.
      double best = HUGE_VAL;
      for (int v = j + 1; v < node.n; ++v)
        for (int w = v + 1; w < node.n; ++w) {
          std::vector<int> vars(node.s, node.s + j);
          vars.push_back(node.s[v]);
          vars.push_back(node.s[w]);
          best = std::min(best, double(vesk::test::lsRss(d.z, vars, nvar)));
        }
      EXPECT_FALSE(vesk::subset::detail::pairsClosed(node, ldr, j, listing, closedAbove(best)))
          << where(node, j);
      closedBelow += vesk::subset::detail::pairsClosed(node, ldr, j, listing,
                                                       closedAbove(best * (1 - 1e-6)));
      ++children;
    });
    // Tight where the pairs are far from parallel: most children close just below the best.
    EXPECT_GT(2 * closedBelow, children);
  }
}

// The lowest value by which the pairs of the child of position j can close its size, one pair
// at a time with each product summed in row order; -Inf when a pair is too nearly parallel to
// close anything.
double lowestPairValue(const State::Node& node, int ldr, int j, Listing& sums) {
  sums.ensureSums(node, ldr);
  const double tail = sums.tail[std::size_t(j)];
  const std::size_t row = std::size_t(j) * std::size_t(sums.ld);
  double lowest = HUGE_VAL;
  for (int v = j + 1; v < node.n; ++v)
    for (int w = v + 1; w < node.n; ++w) {
      const double* a = node.rz + std::ptrdiff_t(v) * ldr;
      const double* b = node.rz + std::ptrdiff_t(w) * ldr;
      double ab = 0;
      for (int i = j; i <= v; ++i) ab += a[i] * b[i];
      const double aa = sums.aa[row + std::size_t(v)], ay = sums.ay[row + std::size_t(v)];
      const double bb = sums.aa[row + std::size_t(w)], by = sums.ay[row + std::size_t(w)];
      const double det = aa * bb - ab * ab;
      if (!(det > 1e-3 * aa * bb)) return -HUGE_VAL;
      const double num = bb * ay * ay - 2 * ab * ay * by + aa * by * by;
      lowest = std::min(lowest, tail - num / det - 1e-9 * tail);
    }
  return lowest;
}

// Whatever the order in which the pairs are summed and asked, the size closes exactly when every
// pair closes it: just below the lowest value of the pairs, and not just above it.
TEST(PairBound, ClosesExactlyWhenEveryPairCloses) {
  for (const Design& d : designs()) {
    SCOPED_TRACE(d.name);
    int compared = 0;
    forEachChild(d, [&](const State::Node& node, int ldr, Listing& listing, int j) {
      const double lowest = lowestPairValue(node, ldr, j, listing);
      const double margin = 1e-7 * std::fabs(lowest);
      EXPECT_EQ(vesk::subset::detail::pairsClosed(node, ldr, j, listing,
                                                  closedAbove(lowest - margin)),
                std::isfinite(lowest))
          << where(node, j);
      EXPECT_FALSE(vesk::subset::detail::pairsClosed(node, ldr, j, listing,
                                                     closedAbove(lowest + margin)))
          << where(node, j);
      ++compared;
    });
    EXPECT_GT(compared, 20);
  }
}

}  // namespace
