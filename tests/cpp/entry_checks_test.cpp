// The preconditions that both entries check before any work (entry/entry_checks.h).

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "entry/entry_checks.h"

namespace {

using vesk::entry::SearchShape;

TEST(EntryChecks, ShapesAtAndBeyondTheBoundaries) {
  struct Case {
    SearchShape shape;
    const char* problem;  // a word of the problem, or nullptr for none
  };
  const Case cases[] = {
      {{2, 1, 0, 1}, nullptr},         {{3, 2, 1, 1}, nullptr},
      {{1000, 40, 39, 1 << 20}, nullptr},
      {{2, 0, 0, 1}, "nvar"},          {{5, -1, 0, 1}, "nvar"},
      {{5, 3, 3, 1}, "mark"},          {{5, 3, -1, 1}, "mark"},
      {{5, 3, 0, 0}, "nbest"},         {{5, 3, 0, -2}, "nbest"},
      {{3, 3, 0, 1}, "nobs"},          {{-4, 3, 0, 1}, "nobs"},
  };
  for (const Case& c : cases) {
    const char* problem = vesk::entry::shapeProblem(c.shape);
    const std::string shown = problem == nullptr ? "none" : problem;
    SCOPED_TRACE("nobs " + std::to_string(c.shape.nobs) + " nvar " + std::to_string(c.shape.nvar) +
                 " mark " + std::to_string(c.shape.mark) + " nbest " +
                 std::to_string(c.shape.nbest) + ": " + shown);
    if (c.problem == nullptr)
      EXPECT_EQ(problem, nullptr);
    else
      EXPECT_NE(shown.find(c.problem), std::string::npos);
  }
}

TEST(EntryChecks, PenaltyMustBeFinite) {
  for (double ok : {0.0, -0.0, 2.0, -3.0, 1e300, std::numeric_limits<double>::denorm_min()})
    EXPECT_EQ(vesk::entry::penaltyProblem(ok), nullptr) << ok;
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL})
    EXPECT_NE(vesk::entry::penaltyProblem(bad), nullptr) << bad;
}

// Initial cut values: one per size searched (nvar - mark of them) or one by criterion, any
// value but NaN; +Inf and -Inf are cut values like others.
TEST(EntryChecks, InitialCutsHaveTheTablesLengthAndNoNaN) {
  const SearchShape shape{50, 6, 2, 3};
  const double inf = HUGE_VAL, nan = std::nan("");
  struct Case {
    bool perSize;
    std::vector<double> cuts;
    bool ok;
  };
  const Case cases[] = {
      {true, {1, 2, 3, inf}, true},   {true, {-inf, 0, 0, 0}, true}, {true, {1, 2, 3}, false},
      {true, {1, 2, 3, 4, 5}, false}, {true, {1, nan, 3, 4}, false}, {false, {-12.5}, true},
      {false, {inf}, true},           {false, {1, 2}, false},        {false, {}, false},
      {false, {nan}, false},
  };
  for (const Case& c : cases) {
    const char* problem =
        vesk::entry::initialCutsProblem(c.perSize, shape, c.cuts.data(), c.cuts.size());
    SCOPED_TRACE(std::string(c.perSize ? "per size" : "by criterion") + ", " +
                 std::to_string(c.cuts.size()) + " values");
    if (c.ok) {
      EXPECT_EQ(problem, nullptr);
    } else {
      ASSERT_NE(problem, nullptr);
      EXPECT_NE(std::string(problem).find("initialCuts"), std::string::npos);
    }
  }
  EXPECT_NE(vesk::entry::initialCutsProblem(false, shape, nullptr, 1), nullptr);
}

// Only the upper triangle of a factor is read: a non-finite value below the diagonal does not
// matter, one on or above it does.
TEST(EntryChecks, UpperTriangleFiniteLooksOnAndAboveTheDiagonal) {
  const int order = 4, ld = 6;
  for (int r = 0; r < ld; ++r)
    for (int c = 0; c < order; ++c) {
      std::vector<double> m(std::size_t(ld) * order, 1.0);
      m[std::size_t(r) + std::size_t(c) * ld] = std::nan("");
      EXPECT_EQ(vesk::entry::upperTriangleFinite(m.data(), order, ld), r > c)
          << "NaN at row " << r << " column " << c;
    }
}

// Units: widths of at least one column that fill the candidate columns exactly; needs of
// existing other units, a forced unit needing forced units only; size ranges inside the sizes
// a search can keep. Each refusal names its argument.
TEST(EntryChecks, UnitsNeedsAndSizeRanges) {
  struct WidthsCase {
    std::vector<int> widths;
    int nvar;
    bool ok;
  };
  const WidthsCase widths[] = {
      {{1, 2, 3}, 6, true},
      {{6}, 6, true},
      {{1, 1, 1}, 3, true},
      {{1, 2, 3}, 7, false},
      {{1, 2, 3}, 5, false},
      {{1, 0, 5}, 6, false},
      {{2, -1, 5}, 6, false},
      {{1, INT_MIN, 5}, 6, false},
      {{INT_MAX, INT_MAX, 2}, 0, false},
      {{}, 0, false},
  };
  for (const WidthsCase& c : widths) {
    const char* problem = vesk::entry::widthsProblem(c.widths.data(), int(c.widths.size()), c.nvar);
    SCOPED_TRACE(std::to_string(c.widths.size()) + " widths, nvar " + std::to_string(c.nvar));
    EXPECT_EQ(problem == nullptr, c.ok);
    if (problem != nullptr) {
      EXPECT_NE(std::string(problem).find("`widths`"), std::string::npos);
    }
  }

  struct NeedsCase {
    int unit;
    std::vector<int> need;  // 1-based
    int count, mark;
    bool ok;
  };
  const NeedsCase needs[] = {
      {3, {2, 3}, 5, 1, true},     {3, {}, 5, 1, true},   {0, {}, 5, 1, true},
      {1, {1}, 5, 2, true},        {3, {4}, 5, 1, false}, {3, {0}, 5, 1, false},
      {3, {6}, 5, 1, false},       {0, {2}, 5, 1, false}, {1, {3}, 5, 2, false},
      {2, {INT_MIN}, 5, 1, false},
  };
  for (const NeedsCase& c : needs) {
    const char* problem =
        vesk::entry::needsProblem(c.unit, c.need.data(), int(c.need.size()), c.count, c.mark);
    SCOPED_TRACE("unit " + std::to_string(c.unit) + ", mark " + std::to_string(c.mark));
    EXPECT_EQ(problem == nullptr, c.ok);
    if (problem != nullptr) {
      EXPECT_NE(std::string(problem).find("`needs`"), std::string::npos);
    }
  }

  struct RangeCase {
    int smallest, largest, count, mark;
    bool ok;
  };
  const RangeCase ranges[] = {
      {2, 5, 5, 1, true},        {1, 1, 5, 0, true},        {3, 3, 5, 2, true},
      {1, 5, 5, 1, true},        {0, 5, 5, 1, false},       {1, 1, 5, 1, false},
      {2, 6, 5, 1, false},       {4, 3, 5, 1, false},       {INT_MIN, 3, 5, 0, false},
      {2, INT_MIN, 5, 0, false},
  };
  for (const RangeCase& c : ranges) {
    const char* problem = vesk::entry::sizeRangeProblem(c.smallest, c.largest, c.count, c.mark);
    SCOPED_TRACE(std::to_string(c.smallest) + " .. " + std::to_string(c.largest));
    EXPECT_EQ(problem == nullptr, c.ok);
    if (problem != nullptr) {
      EXPECT_NE(std::string(problem).find("`sizeRange`"), std::string::npos);
    }
  }
}

}  // namespace
