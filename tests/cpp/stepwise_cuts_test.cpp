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

namespace {

using State = vesk::subset::detail::DcaState<double>;
using vesk::test::Matrix;
namespace detail = vesk::subset::detail;

struct Design {
  std::string name;
  Matrix z;
  int mark;
};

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
    const std::vector<int> which = vesk::test::iota(nvar);
    State state(d.z.rows, nvar, d.mark, which.data(), d.z.data(), d.z.ld);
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
    State state(d.z.rows, nvar, d.mark, which.data(), d.z.data(), d.z.ld);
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

}  // namespace
