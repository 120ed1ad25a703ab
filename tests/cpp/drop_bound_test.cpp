// The drop bound (subset/detail/drop_bound.h) against brute force: at nodes of the search tree,
// for every set of droppable variables, what the bound adds to the node's RSS never exceeds
// what dropping them adds (least squares in long double on the data), and on orthogonal
// columns it is that. (The node's RSS itself, computed in double along the search's
// rotations, lies up to a relative 1e-11 from the long double one on the near-collinear
// design: rounding of the factor that every RSS of the search shares.)

#include "subset/detail/drop_bound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/kernels/triangle.h"
#include "subset/detail/unit_layout.h"
#include "test_support.h"
#include "tree_walk.h"

namespace {

using vesk::test::Design;
using vesk::test::State;
using Bound = vesk::subset::detail::DropBound<double>;
using Increments = vesk::subset::detail::DropIncrements<double>;
using vesk::test::Matrix;

// A 32 x nvar design of Hadamard columns 1 .. nvar (orthogonal, each of squared norm 32) and a
// response that all of them carry with different weights, plus some of column nvar + 1.
Matrix orthogonalData(int nvar) {
  const Matrix h = vesk::test::hadamard32();
  Matrix z(32, nvar + 1);
  for (int i = 0; i < 32; ++i) {
    double y = 0.7 * h(i, nvar + 1);
    for (int j = 0; j < nvar; ++j) {
      z(i, j) = h(i, j + 1);
      y += 0.1 * (j + 1) * h(i, j + 1);
    }
    z(i, nvar) = y;
  }
  return z;
}

// The last column but one nearly the sum of the first two.
Matrix nearCollinearData(int nobs, int nvar, std::uint64_t seed) {
  Matrix z = vesk::test::structuredData(nobs, nvar, seed);
  vesk::test::Rng rng(seed);
  for (int i = 0; i < nobs; ++i)
    z(i, nvar - 2) = z(i, 0) + z(i, 1) + 1e-6 * vesk::test::normal(rng);
  return z;
}

std::vector<Design> designs() {
  const int nvar = 9;
  std::vector<Design> out;
  out.push_back({"random", vesk::test::randomData(30, nvar, 11u), 0});
  out.push_back({"structured, two forced", vesk::test::structuredData(30, nvar, 12u), 2});
  out.push_back({"near collinear", nearCollinearData(30, nvar, 13u), 1});
  out.push_back({"orthogonal", orthogonalData(nvar), 0});
  return out;
}

// Least-squares RSS of the data's response on the variables vars (column numbers of z).
double trueRss(const Matrix& z, const std::vector<int>& vars) {
  return double(vesk::test::lsRss(z, vars, z.cols - 1));
}

// Visits the nodes of the first levels of the tree below the root (every child of the root and
// of its first children) and calls check(state) with each of them as the work node.
template <class Check>
void forNodes(const Design& d, Check check) {
  vesk::test::forFirstLevels(
      d, [](State& state) { state.nextNode(); }, check);
}

// The node's variables without those at the droppable positions in the set `dropped` (bit u
// for position k + u).
std::vector<int> without(const State::Node& node, unsigned dropped) {
  std::vector<int> vars;
  for (int i = 0; i < node.n; ++i)
    if (i < node.k || !(dropped >> unsigned(i - node.k) & 1u))
      vars.push_back(node.s[i]);
  return vars;
}

TEST(DropBound, NeverAboveTheRssOfAnySubsetOfANode) {
  for (const Design& d : designs()) {
    SCOPED_TRACE(d.name);
    const int nvar = d.z.cols - 1;
    State root = vesk::test::rootOf(d);
    const Bound bound = Bound::ofRoot(*root.top, root.ldr, d.mark, 0.0);
    ASSERT_TRUE(bound.on());
    Increments inc(nvar);
    int checked = 0;
    forNodes(d, [&](const State& state) {
      const State::Node& node = *state.work;
      const int m = node.n - node.k;
      inc.compute(bound, node, state.ldr);
      const double nodeRss = trueRss(d.z, without(node, 0));
      for (unsigned dropped = 1; dropped < (1u << unsigned(m)); ++dropped) {
        double added = 0;
        for (int u = 0; u < m; ++u)
          if (dropped >> unsigned(u) & 1u) added += inc.increment[std::size_t(u)];
        const double raised = Bound::lowered(state.rss, added) - state.rss;
        const double exact = trueRss(d.z, without(node, dropped)) - nodeRss;
        EXPECT_LE(raised, exact) << "node of " << node.n << " variables, k "
                                 << node.k << ", dropped " << dropped;
        ++checked;
      }
    });
    EXPECT_GT(checked, 100);
  }
}

// The walk over sizes (closesAll) bounds size n - t by the t smallest increments: never above
// the best RSS of that size among the subsets of the node, and on orthogonal columns equal to
// it up to the margins (the bound is tight there).
TEST(DropBound, PerSizeWalkAgainstTheBestSubsetOfEachSize) {
  for (const Design& d : designs()) {
    SCOPED_TRACE(d.name);
    const bool tight = d.name == "orthogonal";
    const int nvar = d.z.cols - 1;
    State root = vesk::test::rootOf(d);
    const Bound bound = Bound::ofRoot(*root.top, root.ldr, d.mark, 0.0);
    Increments inc(nvar);
    forNodes(d, [&](const State& state) {
      const State::Node& node = *state.work;
      const int m = node.n - node.k;
      std::vector<double> best(std::size_t(m) + 1, HUGE_VAL);  // by the count dropped
      for (unsigned dropped = 0; dropped < (1u << unsigned(m)); ++dropped) {
        const int count = __builtin_popcount(dropped);
        best[std::size_t(count)] =
            std::min(best[std::size_t(count)], trueRss(d.z, without(node, dropped)));
      }
      inc.compute(bound, node, state.ldr);
      // Every size is "closed" so that the walk reports them all.
      inc.closesAll(state.rss, 0.0, state.rss, node.n, node.k,
                    [&](int size, double lower) {
                      const double raised = lower - state.rss;
                      const double exact = best[std::size_t(node.n - size)] - best[0];
                      EXPECT_LE(raised, exact) << "size " << size;
                      if (tight) {
                        EXPECT_GE(raised, exact - 1e-8 * best[std::size_t(node.n - size)])
                            << "size " << size;
                      }
                      return true;
                    });
    });
  }
}

// Units of several columns dropped whole: at nodes of the tree over units (the first levels),
// for every set of droppable units, what the bound adds never exceeds what dropping all their
// columns adds (least squares on the data); the walk over sizes, which sums the t smallest
// unit increments, never exceeds the best subset that lacks t more units; on orthogonal
// columns both are tight.
TEST(DropBound, UnitsOfSeveralColumnsAgainstLeastSquares) {
  const std::vector<int> widths = {1, 2, 1, 3, 2};
  const int nvar = 9;
  std::vector<int> unitStart(widths.size() + 1, 0);
  for (std::size_t u = 0; u < widths.size(); ++u) unitStart[u + 1] = unitStart[u] + widths[u];
  const vesk::subset::detail::UnitLayout layout{int(widths.size()), widths.data(), nullptr,
                                                nullptr};
  const std::vector<int> which = vesk::test::iota(int(widths.size()));
  for (const Design& d : designs()) {
    SCOPED_TRACE(d.name);
    const bool tight = d.name == "orthogonal";
    const int mark = d.mark > 0 ? 1 : 0;
    const auto r = vesk::subset::detail::triangleOf(d.z.rows, nvar + 1, d.z.data(), d.z.ld);
    State state(vesk::subset::detail::FromTriangle(), nvar, mark, which.data(), r.data(), r.ld(),
                &layout);
    const Bound bound = Bound::ofRoot(*state.top, state.ldr, mark, 0.0, &layout);
    ASSERT_TRUE(bound.on());
    Increments inc(nvar);
    auto columnsOf = [&](const State::Node& node, unsigned dropped) {
      std::vector<int> cols;
      for (int i = 0; i < node.n; ++i)
        if (i < node.k || !(dropped >> unsigned(i - node.k) & 1u))
          for (int c = 0; c < widths[std::size_t(node.s[i])]; ++c)
            cols.push_back(unitStart[std::size_t(node.s[i])] + c);
      return cols;
    };
    int checked = 0;
    while (state.top != state.work) {
      state.nextNode();
      const State::Node& node = *state.work;
      const int m = node.n - node.k;
      inc.compute(bound, node, state.ldr);
      const double nodeRss = trueRss(d.z, columnsOf(node, 0));
      std::vector<double> best(std::size_t(m) + 1, HUGE_VAL);  // by the count of units dropped
      for (unsigned dropped = 0; dropped < (1u << unsigned(m)); ++dropped) {
        double added = 0;
        for (int u = 0; u < m; ++u)
          if (dropped >> unsigned(u) & 1u) added += inc.increment[std::size_t(u)];
        const double rss = trueRss(d.z, columnsOf(node, dropped));
        const double raised = Bound::lowered(state.rss, added) - state.rss;
        EXPECT_LE(raised, rss - nodeRss) << "node of " << node.n << " units, k "
                                         << node.k << ", dropped " << dropped;
        if (tight) {
          EXPECT_GE(raised, rss - nodeRss - 1e-8 * rss) << "dropped " << dropped;
        }
        const int count = __builtin_popcount(dropped);
        best[std::size_t(count)] = std::min(best[std::size_t(count)], rss);
        ++checked;
      }
      inc.closesAll(state.rss, 0.0, state.rss, node.n, node.k,
                    [&](int size, double lower) {
                      EXPECT_LE(lower - state.rss, best[std::size_t(node.n - size)] - best[0])
                          << "size " << size;
                      return true;
                    });
      if (int(widths.size()) - node.n < 2)
        for (int j = node.k; j <= node.n - 2; ++j) state.dropColumn(j);
    }
    EXPECT_GT(checked, 30);
  }
}

// Singular and nearly singular designs, and variable numbers that cannot index a table, turn
// the bound off; a threshold on s2 does too.
TEST(DropBound, OffWhereItCannotHold) {
  Matrix z = vesk::test::randomData(20, 5, 3u);
  for (int i = 0; i < z.rows; ++i) z(i, 3) = z(i, 1) - 2 * z(i, 2);  // an exact dependency
  const std::vector<int> which = vesk::test::iota(5);
  State singular(z.rows, 5, 0, which.data(), z.data(), z.ld);
  EXPECT_FALSE(Bound::ofRoot(*singular.top, singular.ldr, 0, 0.0).on());

  const Matrix fine = vesk::test::randomData(20, 5, 4u);
  State plain(fine.rows, 5, 0, which.data(), fine.data(), fine.ld);
  EXPECT_TRUE(Bound::ofRoot(*plain.top, plain.ldr, 0, 0.0).on());
  EXPECT_FALSE(Bound::ofRoot(*plain.top, plain.ldr, 0, 10.0).on());  // s2 <= 1 on unit columns

  const int farWhich[5] = {0, 1, 2, 3, 100000};
  State far(fine.rows, 5, 0, farWhich, fine.data(), fine.ld);
  EXPECT_FALSE(Bound::ofRoot(*far.top, far.ldr, 0, 0.0).on());
  // Two free columns under one number (the .C entry accepts that) would share one weight.
  const int repeatedWhich[5] = {3, 0, 0, 1, 2};
  State repeated(fine.rows, 5, 0, repeatedWhich, fine.data(), fine.ld);
  EXPECT_FALSE(Bound::ofRoot(*repeated.top, repeated.ldr, 0, 0.0).on());
  const int negativeWhich[5] = {0, -1, 2, 3, 4};
  State negative(fine.rows, 5, 0, negativeWhich, fine.data(), fine.ld);
  EXPECT_FALSE(Bound::ofRoot(*negative.top, negative.ldr, 0, 0.0).on());
}

}  // namespace
