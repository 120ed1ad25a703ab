// The GLM search against itself without cuts (every subset fitted) on small logistic and
// Poisson data, with units, forced units, needs and a criterion; on 1 and 3 threads; and the
// certificate of a fit: the lower bound below the deviance, the gap closed.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "subset/detail/glm_data.h"
#include "subset/detail/glm_fit.h"
#include "subset/detail/glm_table.h"
#include "subset/glm_search.h"

namespace {

using vesk::subset::detail::GlmData;
using vesk::subset::detail::GlmFamily;
using vesk::subset::detail::GlmTable;

// p must be at least 3, because the fixture reads and changes columns 1 to 3.
struct GlmCase {
  GlmFamily family;
  int n;
  int p;  // columns after the intercept
  unsigned seed;
};

// Data with an intercept column, two correlated columns and a few effects.
struct GlmFixture {
  // data points into these vectors, so they must outlive every search and must not be resized once
  // the constructor has run.
  std::vector<double> x, y, weight, offset;
  std::vector<int> unitStart;
  GlmData data;

  explicit GlmFixture(const GlmCase& c) {
    std::mt19937 rng(c.seed);
    std::normal_distribution<double> normal;
    const int cols = c.p + 1;
    // Filling with ones and then overwriting columns 1 onwards leaves column 0 as the intercept.
    // Storage is by columns, n values each.
    x.assign(std::size_t(c.n) * cols, 1.0);
    for (int j = 1; j < cols; ++j)
      for (int i = 0; i < c.n; ++i) x[std::size_t(j) * c.n + i] = normal(rng);
    // Adding half of column 1 gives the two a correlation of about 0.45, so they compete for the
    // same effect.
    for (int i = 0; i < c.n; ++i) x[std::size_t(2) * c.n + i] += 0.5 * x[std::size_t(c.n) + i];
    y.resize(std::size_t(c.n));
    weight.assign(std::size_t(c.n), 1.0);
    offset.assign(std::size_t(c.n), 0.0);
    for (int i = 0; i < c.n; ++i) {
      // Only columns 1 and 3 carry an effect.
      const double eta = 0.3 + 0.8 * x[std::size_t(c.n) + i] - 0.5 * x[std::size_t(3) * c.n + i];
      if (c.family == GlmFamily::Binomial) {
        std::bernoulli_distribution draw(1 / (1 + std::exp(-eta)));
        y[i] = draw(rng) ? 1 : 0;
      } else {
        std::poisson_distribution<int> draw(std::exp(0.5 * eta));
        y[i] = draw(rng);
        // The offset is drawn after the response and plays no part in its mean; it only gives the
        // Poisson fits a nonzero offset to handle.
        offset[i] = 0.1 * normal(rng);
      }
    }
    // One entry more than there are units: unit u holds columns unitStart[u] up to, not including,
    // unitStart[u + 1], here a single column each.
    for (int u = 0; u <= cols; ++u) unitStart.push_back(u);
    data.family = c.family;
    data.n = c.n;
    data.ncol = cols;
    data.x = x.data();
    data.y = y.data();
    data.weight = weight.data();
    data.offset = offset.data();
    data.units = cols;
    data.unitStart = unitStart.data();
    data.mark = 1;
    data.interceptColumn = 0;
    // This sum depends on the response and weights alone, so it is the same for every subset.
    for (int i = 0; i < c.n; ++i)
      data.saturated -= weight[i] * vesk::subset::detail::glmConjugate(c.family, y[i]);
  }
};

// The callback ignores its arguments and answers true each time; it keeps no state, so the pointer
// beside it is null.
vesk::subset::GlmSearchHost quietHost() {
  return {[](void*, double, double) { return true; }, nullptr};
}

// The ASSERT lines stop this helper before it indexes past a shorter list, but they do not stop
// the test that called it.
void expectSameTables(const GlmTable& a, const GlmTable& b, int units) {
  ASSERT_EQ(a.lists().size(), b.lists().size());
  for (std::size_t l = 0; l < a.lists().size(); ++l) {
    ASSERT_EQ(a.lists()[l].size(), b.lists()[l].size()) << "list " << l;
    for (std::size_t r = 0; r < a.lists()[l].size(); ++r) {
      const auto& x = a.lists()[l][r];
      const auto& y = b.lists()[l][r];
      // The tolerance is relative with a floor: at a deviance of 100 it is about 1e-7.
      EXPECT_NEAR(x.deviance, y.deviance, 1e-9 * (1 + y.deviance)) << "list " << l << " rank " << r;
      // Each model's flags are looked up by its own slot in its own table; the slot numbers
      // themselves are not compared and may differ.
      for (int u = 0; u < units; ++u)
        EXPECT_EQ(a.inclusionOf(x.slot)[u], b.inclusionOf(y.slot)[u]);
    }
  }
}

class GlmSearchTest : public ::testing::TestWithParam<GlmCase> {};

// The exhaustive search is the reference for the search with cuts, and that in turn for the
// threaded one. Each fills a fresh table, while options is shared and changed between runs.
TEST_P(GlmSearchTest, CutsKeepTheTableOfEverySubset) {
  GlmFixture f(GetParam());
  const int units = f.data.units;
  for (bool byCriterion : {false, true}) {
    GlmTable every(units, 3, byCriterion, 2.0, 1, units);
    GlmTable cut(units, 3, byCriterion, 2.0, 1, units);
    GlmTable threaded(units, 3, byCriterion, 2.0, 1, units);
    vesk::subset::GlmSearchOptions options;
    options.exhaustive = true;
    vesk::subset::searchGlm(f.data, every, options, quietHost());
    options.exhaustive = false;
    const auto totals = vesk::subset::searchGlm(f.data, cut, options, quietHost());
    options.threads = 3;
    vesk::subset::searchGlm(f.data, threaded, options, quietHost());
    expectSameTables(cut, every, units);
    expectSameTables(threaded, cut, units);
    // With p = 7 there are 8 units and 2^7 = 128 subsets of those after the intercept. Visiting
    // fewer nodes shows that the cuts did something, which equal tables alone would not.
    EXPECT_LT(totals.nodes, std::ldexp(1.0, units - 1));
  }
}

TEST_P(GlmSearchTest, UnitsNeedsAndSizesAreKept) {
  GlmFixture f(GetParam());
  // Units {0}, {1, 2}, {3}, {4, 5, ...}: unit 3 needs unit 1.
  std::vector<int> start{0, 1, 3, 4, f.data.ncol};
  // The needs of unit u are needs[needStart[u]] up to needs[needStart[u + 1]]. Units 0 to 2 have
  // empty ranges, and unit 3 has the range 0 to 1, which holds unit 1.
  std::vector<int> needStart{0, 0, 0, 0, 1};
  std::vector<int> needs{1};
  f.data.units = 4;
  // data now points at this test's local vectors; units and unitStart must change together, since
  // one gives the length of the other.
  f.data.unitStart = start.data();
  f.data.needStart = needStart.data();
  f.data.needs = needs.data();
  // Sizes are limited to 2 to 3 units, which is why lists 1 and 4 must come out empty below.
  GlmTable every(4, 2, false, 0, 2, 3);
  GlmTable cut(4, 2, false, 0, 2, 3);
  vesk::subset::GlmSearchOptions options;
  options.exhaustive = true;
  vesk::subset::searchGlm(f.data, every, options, quietHost());
  options.exhaustive = false;
  vesk::subset::searchGlm(f.data, cut, options, quietHost());
  expectSameTables(cut, every, 4);
  EXPECT_TRUE(cut.lists()[1].empty());
  EXPECT_TRUE(cut.lists()[4].empty());
  for (const auto& list : cut.lists())
    for (const auto& item : list) {
      const char* in = cut.inclusionOf(item.slot);
      EXPECT_TRUE(in[0]);
      EXPECT_TRUE(!in[3] || in[1]) << "unit 3 comes with unit 1";
    }
}

TEST_P(GlmSearchTest, FitCertifiesItsDeviance) {
  GlmFixture f(GetParam());
  vesk::subset::detail::GlmFit fit(f.data, f.data.ncol, 1e-10, 100);
  std::vector<int> cols(std::size_t(f.data.ncol));
  // All columns are listed, so the full model is fitted, starting from zero coefficients.
  for (int c = 0; c < f.data.ncol; ++c) cols[c] = c;
  std::vector<double> beta(std::size_t(f.data.ncol), 0.0);
  const auto end = fit.fit(cols.data(), f.data.ncol, beta.data(), -vesk::subset::detail::kGlmInf,
                           vesk::subset::detail::kGlmInf);
  EXPECT_EQ(end, vesk::subset::detail::GlmFitEnd::Converged);
  // The bound may pass the deviance by rounding only, hence the small allowance.
  EXPECT_LE(fit.lower, fit.upper + 1e-9);
  EXPECT_LE(fit.upper - fit.lower, 1e-10 * (1 + fit.upper));
  // An infinite deviance would satisfy the two checks above, as infinity <= infinity holds, so
  // finiteness is tested on its own.
  EXPECT_TRUE(std::isfinite(fit.upper));
}

// Every fit starts from its parent's (a saved Hessian, handed to another thread with the
// node): the tables hold the same bits on any number of threads, on data large enough for
// the threads to share the tree.
TEST(GlmSearchThreads, TablesHoldTheSameBitsOnAnyNumberOfThreads) {
  for (const GlmCase c : {GlmCase{GlmFamily::Binomial, 400, 15, 7}, GlmCase{GlmFamily::Poisson, 300, 15, 8}}) {
    GlmFixture f(c);
    const int units = f.data.units;
    for (bool byCriterion : {false, true}) {
      GlmTable one(units, 2, byCriterion, 2.0, 1, units);
      // options is made anew in each pass, so the reference run does not inherit the five threads
      // of the pass before.
      vesk::subset::GlmSearchOptions options;
      vesk::subset::searchGlm(f.data, one, options, quietHost());
      for (int threads : {2, 5}) {
        GlmTable many(units, 2, byCriterion, 2.0, 1, units);
        options.threads = threads;
        vesk::subset::searchGlm(f.data, many, options, quietHost());
        ASSERT_EQ(many.lists().size(), one.lists().size());
        for (std::size_t l = 0; l < one.lists().size(); ++l) {
          ASSERT_EQ(many.lists()[l].size(), one.lists()[l].size());
          for (std::size_t r = 0; r < one.lists()[l].size(); ++r) {
            // Equality here is exact, unlike expectSameTables, so a fit that started elsewhere and
            // ended within tolerance would still fail. The gap on its own line is held to the same
            // rule.
            EXPECT_EQ(many.lists()[l][r].deviance, one.lists()[l][r].deviance)
                << "threads " << threads << " list " << l << " rank " << r;
            EXPECT_EQ(many.lists()[l][r].gap, one.lists()[l][r].gap);
            for (int u = 0; u < units; ++u)
              EXPECT_EQ(many.inclusionOf(many.lists()[l][r].slot)[u],
                        one.inclusionOf(one.lists()[l][r].slot)[u]);
          }
        }
      }
    }
  }
}

// Each TEST_P runs once per case. The cases have 8, 8 and 10 columns, enough for the grouped
// units, whose last one starts at column 4.
INSTANTIATE_TEST_SUITE_P(Families, GlmSearchTest,
                         ::testing::Values(GlmCase{GlmFamily::Binomial, 120, 7, 1},
                                           GlmCase{GlmFamily::Poisson, 100, 7, 2},
                                           GlmCase{GlmFamily::Binomial, 60, 9, 3}));

}  // namespace
