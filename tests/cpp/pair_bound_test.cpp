// The bound of a child's second smallest size by each of its subsets (subset/detail/pair_bound.h)
// against least squares in long double on the data: at nodes of the search tree, for every
// child, the size is never closed at a cut that its best subset reaches (the bound never
// exceeds the true best RSS of the size, rounding included), and, where no pair of columns is
// nearly parallel, it is closed at a cut just below that best.

#include "subset/detail/pair_bound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/preorder.h"
#include "subset/detail/smallest_size.h"
#include "test_support.h"

namespace {

using State = vesk::subset::detail::DcaState<double>;
using Listing = vesk::subset::detail::SmallestSize<double>;
using vesk::test::Matrix;

struct Design {
  std::string name;
  Matrix z;
  int mark;
};

std::vector<Design> designs() {
  std::vector<Design> out;
  out.push_back({"random", vesk::test::randomData(30, 9, 31u), 0});
  out.push_back({"structured, two forced", vesk::test::structuredData(30, 9, 32u), 2});
  // Column 6 nearly the sum of columns 0 and 1: pairs of them nearly parallel once one is kept.
  out.push_back({"near collinear", vesk::test::nearSumData(30, 9, 33u, 6), 1});
  out.push_back({"widened", vesk::test::widenedData(40, 14, 34u), 0});
  return out;
}

TEST(PairBound, NeverAboveTheBestSubsetOfTheSize) {
  for (const Design& d : designs()) {
    SCOPED_TRACE(d.name);
    const int nvar = d.z.cols - 1;
    const std::vector<int> which = vesk::test::iota(nvar);
    const vesk::subset::detail::Preorder::Single2<double> preorder(nvar, 0);
    State state(d.z.rows, nvar, d.mark, which.data(), d.z.data(), d.z.ld);
    Listing listing(nvar);
    int closedBelow = 0, children = 0;
    while (state.top != state.work) {
      state.nextNode(preorder);
      const State::Node& node = *state.work;
      listing.prepare(node, state.ldr);
      for (int j = node.k; j <= node.n - 3; ++j) {
        // The best subset of size j + 2 in the child of position j, fitted from scratch.
        double best = HUGE_VAL;
        for (int v = j + 1; v < node.n; ++v)
          for (int w = v + 1; w < node.n; ++w) {
            std::vector<int> vars(node.s, node.s + j);
            vars.push_back(node.s[v]);
            vars.push_back(node.s[w]);
            best = std::min(best, double(vesk::test::lsRss(d.z, vars, nvar)));
          }
        auto closedAbove = [](double cut) { return [cut](double bound) { return bound > cut; }; };
        EXPECT_FALSE(
            vesk::subset::detail::pairsClosed(node, state.ldr, j, listing, closedAbove(best)))
            << "node of " << node.n << ", k " << node.k << ", child " << j;
        closedBelow += vesk::subset::detail::pairsClosed(node, state.ldr, j, listing,
                                                         closedAbove(best * (1 - 1e-6)));
        ++children;
      }
      if (nvar - node.n < 2)
        for (int j = node.k; j <= node.n - 2; ++j) state.dropColumn(j);
    }
    // Tight where the pairs are far from parallel: most children close just below the best.
    EXPECT_GT(2 * closedBelow, children);
  }
}

}  // namespace
