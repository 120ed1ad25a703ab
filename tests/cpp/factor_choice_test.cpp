// What a request of the factor entry leaves to choose, and the criterion values of its table
// (entry/factor_choice.h), against every subset of small requests.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "entry/factor_choice.h"

namespace {

using vesk::entry::chooseSizes;
using vesk::entry::CriterionValues;
using vesk::entry::SizeChoice;
using vesk::subset::detail::SizeRange;

// The sizes of the models of `units` units, the first `forced` in each, that `kept` holds:
// a size with a free unit is searched, the forced units' size is the model of them alone.
struct Enumerated {
  bool anyFree = false;
  bool forcedKept = false;
  int smallest = INT_MAX;
  int largest = -1;
};

Enumerated enumerate(int units, int forced, SizeRange kept) {
  Enumerated e;
  for (int size = std::max(forced, 1); size <= units; ++size) {
    if (!kept.holds(size)) continue;
    if (size == forced) {
      e.forcedKept = true;
    } else {
      e.anyFree = true;
      e.smallest = std::min(e.smallest, size);
      e.largest = std::max(e.largest, size);
    }
  }
  return e;
}

TEST(FactorChoice, OneModelOrNoneExactlyWhenNoSizeKeptHasAFreeUnit) {
  for (int units = 1; units <= 5; ++units)
    for (int forced = 0; forced <= units; ++forced)
      for (int smallest = 0; smallest <= 7; ++smallest)
        for (int largest = smallest; largest <= 8; ++largest) {
          const SizeRange kept{smallest, largest};
          const SizeChoice choice = chooseSizes(units, forced, kept);
          const Enumerated e = enumerate(units, forced, kept);
          SCOPED_TRACE("units " + std::to_string(units) + " forced " + std::to_string(forced) +
                       " kept " + std::to_string(smallest) + ".." + std::to_string(largest));
          // A single free unit is one model too: the search offers no choice.
          const bool oneFreeUnit = units == 1 && forced == 0;
          EXPECT_EQ(choice.searches, e.anyFree && !oneFreeUnit);
          if (choice.searches) {
            // The search keeps the free sizes kept and the forced model where the range holds
            // it or starts below it.
            EXPECT_EQ(choice.sizes.largest, e.largest);
            EXPECT_EQ(choice.sizes.smallest, std::max(smallest, forced));
            EXPECT_LE(choice.sizes.smallest, e.smallest);
          } else if (oneFreeUnit) {
            EXPECT_EQ(choice.onlyModel, kept.holds(1) ? 1 : 0);
          } else {
            EXPECT_EQ(choice.onlyModel, e.forcedKept ? forced : 0);
          }
        }
  // Without a range every size is kept: a search wherever a unit is free and not alone.
  EXPECT_TRUE(chooseSizes(3, 1, SizeRange()).searches);
  EXPECT_TRUE(chooseSizes(3, 1, SizeRange()).sizes.keepsAll());
  EXPECT_EQ(chooseSizes(3, 3, SizeRange()).onlyModel, 3);
  EXPECT_EQ(chooseSizes(1, 0, SizeRange()).onlyModel, 1);
}

TEST(FactorChoice, CriterionValuesAreTheSearchsAndTheUsersScale) {
  using vesk::subset::Criteria::Form;
  const int nobs = 30;
  const double rss = 12.5;
  const int columns = 4;
  CriterionValues aic;
  aic.criterion = {2.0, {nobs, std::log(double(nobs))}};
  aic.sumLogWeights = 0.75;
  aic.zeroRss = 1e-20;
  // -2 log L + 2 (df + 1) as AIC(lm) computes it, without and with the weights' term.
  const double kPi = 3.14159265358979323846;
  const double minusTwoLogLik = nobs * (std::log(2 * kPi * rss / nobs) + 1);
  EXPECT_NEAR(aic.ranking(columns, rss), minusTwoLogLik + 2 * (columns + 1), 1e-12);
  EXPECT_DOUBLE_EQ(aic.ranking(columns, rss), aic.criterion.value(columns, rss));
  EXPECT_NEAR(aic.shown(aic.ranking(columns, rss)), minusTwoLogLik - 0.75 + 10, 1e-12);
  // A perfect fit is -Inf, ranked and shown.
  EXPECT_EQ(aic.ranking(columns, 1e-21), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(aic.shown(aic.ranking(columns, 1e-21)), -std::numeric_limits<double>::infinity());

  CriterionValues cp;
  cp.criterion = {2.0, {nobs, std::log(double(nobs))}, Form::Cp, 0.5};
  EXPECT_DOUBLE_EQ(cp.shown(cp.ranking(columns, rss)), rss / 0.5 - nobs + 2 * columns);
  cp.zeroRss = 100;  // a perfect fit is valued as of RSS 0
  EXPECT_DOUBLE_EQ(cp.ranking(columns, rss), -nobs + 2.0 * columns);

  CriterionValues adj;
  const double tss = 40;
  adj.criterion = {1.0, {nobs, std::log(double(nobs))}, Form::AdjR2, tss / (nobs - 1)};
  const double adjusted = 1 - (rss / tss) * (nobs - 1) / (nobs - columns);
  EXPECT_NEAR(adj.shown(adj.ranking(columns, rss)), adjusted, 1e-14);
  // The smaller ranking value is the larger adjusted R2; perfect fits tie at an adjusted R2
  // of 1, whatever their rounding.
  EXPECT_LT(adj.ranking(columns, rss), adj.ranking(columns, rss * 1.01));
  adj.zeroRss = 1e-20;
  EXPECT_EQ(adj.shown(adj.ranking(columns, 1e-30)), 1.0);
  EXPECT_EQ(adj.ranking(columns + 1, 1e-22), adj.ranking(columns, 1e-30));
}

}  // namespace
