// The early cuts of the stepwise passes (subset/detail/stepwise_cuts.h) against least squares
// on the data: every subset they name is real and carries its own RSS, and every cut lies at
// or above the nbest-th best RSS of its size (by criterion, the nbest-th best value), so that
// it never stands for a subset better than the table will hold.

#include "subset/detail/stepwise_cuts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "subset/detail/dca_state.h"
#include "test_support.h"
#include "tree_walk.h"

namespace {

using vesk::test::Design;
using vesk::test::Matrix;
using vesk::test::State;
namespace detail = vesk::subset::detail;

std::vector<Design> designs() {
  std::vector<Design> out;
  out.push_back({"random", vesk::test::randomData(40, 9, 21u), 0});
  out.push_back({"structured, one forced", vesk::test::structuredData(40, 10, 22u), 1});
  out.push_back({"structured, three forced", vesk::test::structuredData(30, 8, 23u), 3});
  return out;
}

TEST(StepwiseCuts, NameRealSubsetsWithTheirRss) {
  for (const Design& d : designs()) {
    SCOPED_TRACE(d.name);
    const int nvar = d.z.cols - 1;
    State state = vesk::test::rootOf(d);
    const auto found = detail::stepwiseSubsets<double>(*state.top, state.ldr, d.mark);
    // Forward: every size mark + 1 .. nvar; backward: mark + 1 .. nvar - 1.
    EXPECT_EQ(int(found.size()), 2 * (nvar - d.mark) - 1);
    std::set<int> sizes;
    for (const auto& s : found) {
      sizes.insert(s.size);
      ASSERT_EQ(int(s.vars.size()), s.size);
      EXPECT_EQ(std::set<int>(s.vars.begin(), s.vars.end()).size(), s.vars.size());
      for (int f = 0; f < d.mark; ++f) EXPECT_EQ(std::count(s.vars.begin(), s.vars.end(), f), 1);
      const double exact = double(vesk::test::lsRss(d.z, s.vars, nvar));
      EXPECT_TRUE(vesk::test::relClose(s.rss, exact, 1e-10)) << s.rss << " vs " << exact;
    }
    EXPECT_EQ(int(sizes.size()), nvar - d.mark);
  }
}

TEST(StepwiseCuts, NeverBelowTheTableTheyStandFor) {
  for (const Design& d : designs()) {
    SCOPED_TRACE(d.name);
    const int nvar = d.z.cols - 1;
    const std::vector<int> which = vesk::test::iota(nvar);
    State state = vesk::test::rootOf(d);
    const auto found = detail::stepwiseSubsets<double>(*state.top, state.ldr, d.mark);
    const double forced = detail::forcedRssOf<double>(*state.top, state.ldr, d.mark);
    const auto all = vesk::test::allSubsets(d.z, nvar, d.mark, which);
    for (int nbest : {1, 2, 3}) {
      SCOPED_TRACE("nbest " + std::to_string(nbest));
      const auto best = vesk::test::bestPerSize(all, nvar, d.mark, nbest);
      const std::vector<double> cuts = detail::stepwiseCuts(found, nvar, d.mark, nbest, forced);
      for (int h = 0; h < nvar - d.mark; ++h) {
        const auto& ofSize = best[std::size_t(h)];
        if (int(ofSize.size()) < nbest) {  // a table that keeps every subset of the size
          EXPECT_TRUE(std::isinf(cuts[std::size_t(h)])) << "size " << d.mark + 1 + h;
          continue;
        }
        const double worstKept = double(ofSize[std::size_t(nbest - 1)].rss);
        EXPECT_GE(cuts[std::size_t(h)], worstKept) << "size " << d.mark + 1 + h;
        if (nbest == 1) {
          EXPECT_TRUE(std::isfinite(cuts[std::size_t(h)]));  // every size has one
        }
      }
      for (double penalty : {2.0, std::log(double(d.z.rows))}) {
        const vesk::subset::Criteria::Aic<double> aic{
            penalty, vesk::subset::detail::LogLik<double>{d.z.rows, std::log(double(d.z.rows))}};
        std::vector<double> values;
        for (const auto& subset : all)
          values.push_back(aic.value(int(subset.vars.size()), subset.rss));
        std::sort(values.begin(), values.end());
        const double cut = detail::stepwiseCuts(found, aic, nbest, forced)[0];
        EXPECT_GE(cut, values[std::size_t(nbest - 1)]) << "penalty " << penalty;
      }
    }
  }
}

// The forward pass's rivals: each is the forward subset one size smaller with one more free
// variable, a real subset with its own RSS (least squares on the root's factor, which the search
// reads too; raised as a cut, never below it), and no two rivals, nor a rival and a subset of the
// passes, are the same subset. Near-collinear columns (a column almost the sum of others) are
// among the designs: their rivals must still carry their RSS, or be left out.
std::vector<int> forwardSubset(
    const std::vector<vesk::subset::detail::StepwiseSubset<double>>& found, int size, int mark) {
  if (size == mark) return vesk::test::iota(mark);
  for (const auto& s : found)
    if (s.size == size) return s.vars;  // the forward subsets come first
  return {};
}

std::vector<Design> designsWithCollinearity() {
  std::vector<Design> out = designs();
  Matrix z = vesk::test::structuredData(50, 12, 24u);
  vesk::test::Rng rng(24u);
  for (int i = 0; i < z.rows; ++i) z(i, 9) = z(i, 1) + z(i, 4) + 1e-9 * vesk::test::normal(rng);
  out.push_back({"near collinear, one forced", std::move(z), 1, 1e-8});
  return out;
}

TEST(StepwiseCuts, RivalsAreDistinctRealSubsetsWithTheirRss) {
  for (const Design& d : designsWithCollinearity()) {
    SCOPED_TRACE(d.name);
    const int nvar = d.z.cols - 1;
    State state = vesk::test::rootOf(d);
    std::vector<detail::StepwiseRival<double>> rivals;
    const auto found = detail::stepwiseSubsets<double>(*state.top, state.ldr, d.mark, &rivals);
    EXPECT_EQ(int(found.size()), 2 * (nvar - d.mark) - 1);  // the passes as without rivals
    EXPECT_GT(rivals.size(), std::size_t(nvar - d.mark));
    std::set<std::vector<int>> seen;
    for (const auto& s : found) seen.insert(s.vars);
    const std::size_t distinctFound = seen.size();
    for (const auto& r : rivals) {
      std::vector<int> vars = forwardSubset(found, r.size - 1, d.mark);
      ASSERT_EQ(int(vars.size()), r.size - 1);
      EXPECT_EQ(std::count(vars.begin(), vars.end(), r.added), 0);
      vars.push_back(r.added);
      std::sort(vars.begin(), vars.end());
      EXPECT_TRUE(seen.insert(vars).second) << "a rival of size " << r.size << " repeats";
      const double exact =
          double(vesk::test::lsRss(state.top->rz, nvar + 1, state.ldr, vars, nvar, true));
      const double forced = detail::forcedRssOf<double>(*state.top, state.ldr, d.mark);
      EXPECT_GE(detail::raisedRss(r.rss, forced), exact) << "size " << r.size;
      EXPECT_TRUE(vesk::test::relClose(r.rss, exact, d.tolerance)) << r.rss << " vs " << exact;
    }
    EXPECT_EQ(seen.size(), distinctFound + rivals.size());
  }
}

// With the rivals the cuts bite at nbest above 1 too, and still never lie below the table they
// stand for: per size and by criterion, against every subset of the data.
TEST(StepwiseCuts, WithRivalsNeverBelowTheTableTheyStandFor) {
  for (const Design& d : designsWithCollinearity()) {
    SCOPED_TRACE(d.name);
    const int nvar = d.z.cols - 1;
    const std::vector<int> which = vesk::test::iota(nvar);
    State state = vesk::test::rootOf(d);
    std::vector<detail::StepwiseRival<double>> rivals;
    const auto found = detail::stepwiseSubsets<double>(*state.top, state.ldr, d.mark, &rivals);
    const double forced = detail::forcedRssOf<double>(*state.top, state.ldr, d.mark);
    const auto all = vesk::test::allSubsets(d.z, nvar, d.mark, which);
    for (int nbest : {1, 2, 5, 10}) {
      SCOPED_TRACE("nbest " + std::to_string(nbest));
      const auto best = vesk::test::bestPerSize(all, nvar, d.mark, nbest);
      const std::vector<double> cuts =
          detail::stepwiseCuts(found, nvar, d.mark, nbest, forced, rivals);
      int finite = 0;
      for (int h = 0; h < nvar - d.mark; ++h) {
        const auto& ofSize = best[std::size_t(h)];
        if (int(ofSize.size()) < nbest) {
          EXPECT_TRUE(std::isinf(cuts[std::size_t(h)])) << "size " << d.mark + 1 + h;
          continue;
        }
        EXPECT_GE(cuts[std::size_t(h)], double(ofSize[std::size_t(nbest - 1)].rss))
            << "size " << d.mark + 1 + h;
        finite += std::isfinite(cuts[std::size_t(h)]) ? 1 : 0;
      }
      if (nbest == 2) {
        EXPECT_EQ(finite, nvar - d.mark - 1) << "every size but the full one has two subsets";
      }
      for (double penalty : {2.0, std::log(double(d.z.rows))}) {
        const vesk::subset::Criteria::Aic<double> aic{
            penalty, vesk::subset::detail::LogLik<double>{d.z.rows, std::log(double(d.z.rows))}};
        std::vector<double> values;
        for (const auto& subset : all)
          values.push_back(aic.value(int(subset.vars.size()), subset.rss));
        std::sort(values.begin(), values.end());
        const double cut = detail::stepwiseCuts(found, aic, nbest, forced, {}, rivals)[0];
        EXPECT_GE(cut, values[std::size_t(nbest - 1)]) << "penalty " << penalty;
        EXPECT_TRUE(std::isfinite(cut));
      }
    }
  }
}

}  // namespace
