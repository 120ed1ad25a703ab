// The criteria over all sizes (subset/aic.h): each form equals its statistic, grows with the
// RSS and the columns, and rssReaching inverts it in the RSS.

#include "subset/aic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "test_support.h"

namespace {

using vesk::subset::Criteria::Aic;
using vesk::subset::Criteria::Form;
using vesk::subset::detail::LogLik;

constexpr int kNobs = 30;

Aic<double> criterion(Form form, double penalty, double scale) {
  return {penalty, LogLik<double>{kNobs, std::log(double(kNobs))}, form, scale};
}

// Mallows' Cp and one minus the adjusted R2 of a model of 4 columns with an intercept, RSS 12,
// residual variance 0.5 of the largest model and a response of total sum of squares 40.
TEST(Criteria, FormsAreTheirStatistics) {
  const double rss = 12, sigma2 = 0.5, tss = 40;
  const int columns = 4;
  EXPECT_DOUBLE_EQ(criterion(Form::Cp, 2, sigma2).value(columns, rss),
                   rss / sigma2 - kNobs + 2 * columns);
  const double adjR2 = 1 - (rss / (kNobs - columns)) / (tss / (kNobs - 1));
  EXPECT_DOUBLE_EQ(criterion(Form::AdjR2, 1, tss / (kNobs - 1)).value(columns, rss), 1 - adjR2);
  EXPECT_DOUBLE_EQ(criterion(Form::Information, 2, 1).value(columns, rss),
                   double(vesk::test::criterionValue(rss, columns, kNobs, 2)));
  // A size that leaves no residual degree of freedom is no model by adjusted R2.
  EXPECT_EQ(criterion(Form::AdjR2, 1, 1).value(kNobs, rss),
            std::numeric_limits<double>::infinity());
}

// The bounds charge a subtree its fewest columns: every form grows with the columns for a
// positive penalty and with the RSS.
TEST(Criteria, FormsGrowWithRssAndColumns) {
  for (Form form : {Form::Information, Form::Cp, Form::AdjR2}) {
    const Aic<double> c = criterion(form, form == Form::AdjR2 ? 1 : 2, 0.7);
    SCOPED_TRACE(int(form));
    for (int columns = 1; columns < kNobs - 1; ++columns)
      for (double rss : {1e-3, 0.5, 3.0, 80.0}) {
        EXPECT_LT(c.value(columns, rss), c.value(columns + 1, rss));
        EXPECT_LT(c.value(columns, rss), c.value(columns, rss * 1.001));
        EXPECT_EQ(c.value(columns, rss), c.valueOfFit(columns, c.fit(rss)));
      }
  }
}

// rssReaching(size, v) is at or a hair above the RSS at which a model of that size has the
// value v: its value is at least v (within rounding) and an RSS a little below stays below v.
TEST(Criteria, RssReachingInvertsTheValue) {
  for (Form form : {Form::Information, Form::Cp, Form::AdjR2}) {
    const Aic<double> c = criterion(form, form == Form::AdjR2 ? 1 : 2, 0.7);
    for (int columns : {1, 5, 20})
      for (double rss : {1e-4, 0.2, 7.0, 300.0}) {
        SCOPED_TRACE("form " + std::to_string(int(form)) + ", columns " + std::to_string(columns) +
                     ", rss " + std::to_string(rss));
        const double v = c.value(columns, rss);
        const double reached = c.rssReaching(columns, v);
        EXPECT_GE(reached, rss);
        EXPECT_LE(reached, rss * (1 + 1e-6) + 1e-6);
        EXPECT_LT(c.value(columns, rss * (1 - 1e-6)), v);
      }
  }
  EXPECT_EQ(criterion(Form::AdjR2, 1, 1).rssReaching(kNobs, 0.5),
            -std::numeric_limits<double>::infinity());
}

}  // namespace
