// The search over units of several columns, with marginality and size ranges
// (subset/detail/unit_layout.h, read by DcaState, the tables and the driver): every method on one
// and several threads returns the table of a brute-force enumeration of every unit subset, fitted
// from scratch; a layout of single columns without needs is the column search itself, node for
// node; a size range keeps the tree to the small subsets it asks for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "subset/detail/owned_table.h"
#include "subset/detail/table_rows.h"
#include "subset/detail/unit_layout.h"
#include "subset/driver.h"
#include "test_support.h"

namespace {

using vesk::subset::Method;
using vesk::subset::SearchData;
using vesk::subset::Criteria::Aic;
using vesk::subset::Criteria::Form;
using vesk::subset::detail::LogLik;
using vesk::subset::detail::SizeRange;
using vesk::subset::detail::UnitLayout;
using vesk::test::Matrix;
using PerSizeTable = vesk::subset::detail::OwnedTable<double, vesk::subset::detail::Criteria::None>;
using CriterionTable = vesk::subset::detail::OwnedTable<double, Aic>;
using TableRow = vesk::subset::detail::TableRow<double>;

const Method kMethods[] = {Method::Dca,  Method::Bba,   Method::Pbba,
                           Method::Hbba, Method::Xbba1, Method::Xbba2};

// A design of units: their widths (empty: every column a unit, no layout), what each needs
// (0-based; empty: no needs), how many are forced, and the sizes kept.
struct UnitCase {
  const char* name;
  std::vector<int> widths;
  std::vector<std::vector<int>> needs;
  int mark;
  SizeRange sizes;
  int columns;  // used when widths is empty
};

void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.name; }

// The layout of a case in storage of its own.
struct Layout {
  std::vector<int> widths, needStart, needList;
  UnitLayout layout{0, nullptr, nullptr, nullptr};

  explicit Layout(const UnitCase& c) : widths(c.widths) {
    if (widths.empty() && !c.needs.empty()) widths.assign(c.needs.size(), 1);
    layout = {int(widths.size()), widths.data(), nullptr, nullptr};
    if (c.needs.empty()) return;
    needStart.push_back(0);
    for (const auto& need : c.needs) {
      needList.insert(needList.end(), need.begin(), need.end());
      needStart.push_back(int(needList.size()));
    }
    layout.needStart = needStart.data();
    layout.needList = needList.data();
  }
  const UnitLayout* units() const { return widths.empty() ? nullptr : &layout; }
};

using vesk::test::ChildTests;
using vesk::test::kChildBounds;
using vesk::test::kDropBound;
using vesk::test::kEarlyCuts;
using vesk::test::kListsSmallest;
const ChildTests kChildTests[] = {0u,
                                  kChildBounds,
                                  kDropBound | kEarlyCuts,
                                  kChildBounds | kDropBound | kEarlyCuts,
                                  kListsSmallest,
                                  kChildBounds | kDropBound | kEarlyCuts | kListsSmallest};

struct Problem {
  UnitCase c;
  Layout layout;
  int units, columns;
  Matrix z;
  std::vector<int> which;
  ChildTests tests = 0u;

  explicit Problem(const UnitCase& uc)
      : c(uc),
        layout(uc),
        units(layout.units() ? layout.layout.count : uc.columns),
        columns(layout.units() ? layout.layout.columns() : uc.columns),
        z(vesk::test::randomData(columns + 12, columns, 4100u + unsigned(columns))),
        which(vesk::test::iota(units)) {}

  SearchData<double> data() const {
    SearchData<double> d{z.rows, columns, c.mark, 1, which.data(), z.data(), z.ld};
    vesk::test::setChildTests(tests, d);
    d.units = layout.units();
    d.sizes = c.sizes;
    return d;
  }
  int widthOf(int u) const { return layout.units() ? layout.widths[std::size_t(u)] : 1; }
  int columnStart(int u) const {
    int start = 0;
    for (int v = 0; v < u; ++v) start += widthOf(v);
    return start;
  }
  bool admissible(const std::vector<int>& subset) const {
    if (c.needs.empty()) return true;
    for (int u : subset)
      for (int need : c.needs[std::size_t(u)])
        if (std::find(subset.begin(), subset.end(), need) == subset.end()) return false;
    return true;
  }
};

// A row of a table: size in units, columns, RSS, criterion value (0 per size), units.
struct Row {
  int size;
  int columns;
  double rss;
  double crit;
  std::vector<int> units;
};

// A criterion over all sizes as the statistics define it, charged per column: the information
// criterion of the penalty, Cp (rss / scale - nobs + penalty columns) or one minus the
// adjusted R2 (rss / (scale (nobs - penalty columns))).
struct Criterion {
  double penalty;
  Form form = Form::Information;
  double scale = 1;

  double value(double rss, int columns, int nobs) const {
    switch (form) {
      case Form::Information:
        return double(vesk::test::criterionValue(rss, columns, nobs, penalty));
      case Form::Cp:
        return rss / scale - nobs + penalty * columns;
      case Form::AdjR2:
        break;
    }
    return rss / (scale * (nobs - penalty * columns));
  }
  std::string name() const {
    const char* forms[] = {"information", "Cp", "adjR2"};
    return std::string(forms[int(form)]) + " penalty " + std::to_string(penalty);
  }
};

// Every admissible subset of units that holds the forced ones and at least one more, of a
// size kept, fitted from scratch; criterion values charge the penalty per column.
std::vector<Row> bruteForce(const Problem& p, const Criterion& criterion) {
  std::vector<Row> out;
  const int free = p.units - p.c.mark;
  for (std::uint32_t bits = 1; bits < (1u << free); ++bits) {
    std::vector<int> subset = vesk::test::iota(p.c.mark);
    for (int f = 0; f < free; ++f)
      if (bits & (1u << f)) subset.push_back(p.c.mark + f);
    if (!p.c.sizes.holds(int(subset.size())) || !p.admissible(subset)) continue;
    std::vector<int> cols;
    for (int u : subset)
      for (int w = 0; w < p.widthOf(u); ++w) cols.push_back(p.columnStart(u) + w);
    const double rss = double(vesk::test::lsRss(p.z, cols, p.columns));
    const int ncols = int(cols.size());
    const double crit = criterion.penalty == 0.0 ? 0.0 : criterion.value(rss, ncols, p.z.rows);
    out.push_back({int(subset.size()), ncols, rss, crit, subset});
  }
  return out;
}

std::vector<Row> expectedPerSize(const Problem& p, int nbest) {
  std::vector<Row> all = bruteForce(p, Criterion{0.0}), out;
  for (int size = p.c.mark + 1; size <= p.units; ++size) {
    std::vector<Row> ofSize;
    for (const Row& r : all)
      if (r.size == size) ofSize.push_back(r);
    std::sort(ofSize.begin(), ofSize.end(),
              [](const Row& a, const Row& b) { return a.rss < b.rss; });
    if (int(ofSize.size()) > nbest) ofSize.resize(std::size_t(nbest));
    out.insert(out.end(), ofSize.begin(), ofSize.end());
  }
  return out;
}

std::vector<Row> expectedByCriterion(const Problem& p, int nbest, const Criterion& criterion) {
  std::vector<Row> all = bruteForce(p, criterion);
  std::sort(all.begin(), all.end(), [](const Row& a, const Row& b) { return a.crit < b.crit; });
  if (int(all.size()) > nbest) all.resize(std::size_t(nbest));
  return all;
}

template <class Table>
std::vector<Row> filledRows(const Table& table, const Problem& p) {
  std::vector<Row> rows;
  forEachRow(table, [&](const TableRow& row) {
    if (!row.filled) return;
    std::vector<int> units(row.vars, row.vars + row.size);
    int columns = 0;
    for (int u : units) columns += p.widthOf(u);
    rows.push_back({row.size, columns, row.rss, row.value, units});
  });
  return rows;
}

std::vector<Row> searchPerSize(const Problem& p, Method method, int threads, int nbest,
                               std::int64_t* nodes = nullptr) {
  PerSizeTable owned(p.units, p.c.mark, nbest);
  const std::vector<double> ones(std::size_t(p.units), 1.0);
  const std::int64_t count =
      vesk::subset::search(p.data(), owned.table, {method, threads, ones.data()});
  if (nodes != nullptr) *nodes = count;
  return filledRows(owned.table, p);
}

std::vector<Row> searchByCriterion(const Problem& p, Method method, int threads, int nbest,
                                   const Criterion& criterion, std::int64_t* nodes = nullptr) {
  const Aic<double> aic{criterion.penalty, LogLik<double>{p.z.rows, std::log(double(p.z.rows))},
                        criterion.form, criterion.scale};
  CriterionTable owned(p.units, nbest, aic);
  const double one = 1.0;
  const std::int64_t count = vesk::subset::search(p.data(), owned.table, {method, threads, &one});
  if (nodes != nullptr) *nodes = count;
  return filledRows(owned.table, p);
}

void expectSameRows(const std::vector<Row>& got, const std::vector<Row>& want, bool withCrit) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].size, want[i].size) << "row " << i;
    EXPECT_EQ(got[i].units, want[i].units) << "row " << i;
    EXPECT_EQ(got[i].columns, want[i].columns) << "row " << i;
    EXPECT_TRUE(vesk::test::relClose(got[i].rss, want[i].rss, 1e-9))
        << "row " << i << ": " << got[i].rss << " vs " << want[i].rss;
    if (withCrit) {
      EXPECT_TRUE(vesk::test::relClose(got[i].crit, want[i].crit, 1e-9)) << "row " << i;
    }
  }
}

std::string where(Method method, int threads, ChildTests tests, int nbest) {
  return "method " + std::to_string(int(method)) + ", threads " + std::to_string(threads) +
         vesk::test::childTestsText(tests) + ", nbest " + std::to_string(nbest);
}

// Units of widths 1 to 3, a factor-with-interactions pattern of needs (a:b needs a and b, a
// three-way term needs its mains and pairs), forced units, and size ranges on columns and
// units.
const UnitCase kCases[] = {
    {"Blocks", {1, 2, 1, 3, 1, 2, 1}, {}, 1, {}, 0},
    {"BlocksTwoForced", {2, 1, 3, 1, 2, 1}, {}, 2, {}, 0},
    {"BlocksNoneForced", {3, 1, 2, 2, 1}, {}, 0, {}, 0},
    {"Needs", {1, 2, 1, 2, 2, 4, 1, 2}, {{}, {}, {}, {}, {1, 2}, {1, 2, 3, 4}, {}, {6}}, 1, {}, 0},
    {"NeedsOfForced", {1, 2, 1, 2, 2}, {{}, {0}, {}, {2}, {1, 3}}, 1, {}, 0},
    {"NeedsSingleColumns", {}, {{}, {}, {}, {1, 2}, {}, {3, 4}, {}, {1}}, 1, {}, 8},
    {"SizeRangeColumns", {}, {}, 1, {3, 5}, 9},
    {"SizeRangeBlocks", {1, 2, 1, 3, 1, 2, 1}, {}, 1, {2, 4}, 0},
    {"SizeRangeNeeds",
     {1, 2, 1, 2, 2, 4, 1},
     {{}, {}, {}, {}, {1, 2}, {1, 2, 3, 4}, {}},
     1,
     {3, 5},
     0},
    {"SizeRangeOneSize", {2, 1, 3, 1, 2, 1}, {}, 1, {4, 4}, 0},
};

class UnitSearch : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitSearch, PerSizeEqualsBruteForce) {
  Problem p(GetParam());
  for (int nbest : {1, 3}) {
    const std::vector<Row> want = expectedPerSize(p, nbest);
    for (const ChildTests tests : kChildTests) {
      p.tests = tests;
      for (Method method : kMethods)
        for (int threads : {1, 3}) {
          SCOPED_TRACE(where(method, threads, tests, nbest));
          expectSameRows(searchPerSize(p, method, threads, nbest), want, false);
        }
    }
  }
}

// The criteria of a problem: information criteria of a positive and a negative penalty, Cp
// and adjusted R2 with scales as the R layer gives them (the residual variance of the model of
// every column; the response's sum of squares over nobs - 1).
std::vector<Criterion> criteriaOf(const Problem& p) {
  std::vector<int> all = vesk::test::iota(p.columns);
  const double sigma2 = double(vesk::test::lsRss(p.z, all, p.columns)) / (p.z.rows - p.columns);
  const double s2 = double(vesk::test::lsRss(p.z, {}, p.columns)) / (p.z.rows - 1);
  return {Criterion{2.0}, Criterion{std::log(double(p.z.rows))}, Criterion{-1.5},
          Criterion{2.0, Form::Cp, sigma2}, Criterion{1.0, Form::AdjR2, s2}};
}

TEST_P(UnitSearch, CriterionEqualsBruteForce) {
  Problem p(GetParam());
  for (const Criterion& criterion : criteriaOf(p))
    for (int nbest : {1, 3}) {
      const std::vector<Row> want = expectedByCriterion(p, nbest, criterion);
      for (const ChildTests tests : kChildTests) {
        p.tests = tests;
        for (Method method : kMethods)
          for (int threads : {1, 3}) {
            SCOPED_TRACE(where(method, threads, tests, nbest) + ", " + criterion.name());
            expectSameRows(searchByCriterion(p, method, threads, nbest, criterion), want, true);
          }
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Designs, UnitSearch, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UnitCase>& info) {
                           return std::string(info.param.name);
                         });

// Random designs: 4 to 8 units of 1 to 3 columns, each unit needing some earlier free units
// or none, one or two forced, and a random size range or none; every method on one and
// three threads, per size and by criterion with a positive and a negative penalty.
TEST(UnitSearch, RandomDesignsEqualBruteForce) {
  vesk::test::Rng rng(8128);
  auto below = [&rng](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
  for (int trial = 0; trial < 40; ++trial) {
    UnitCase c{"Random", {}, {}, 1 + below(2), {}, 0};
    const int units = 4 + below(5);
    for (int u = 0; u < units; ++u) c.widths.push_back(1 + below(3));
    if (below(2) == 1) {
      c.needs.resize(std::size_t(units));
      for (int u = c.mark + 1; u < units; ++u)
        for (int v = c.mark; v < u; ++v)
          if (below(4) == 0) c.needs[std::size_t(u)].push_back(v);
    }
    if (below(2) == 1) {
      const int smallest = c.mark + 1 + below(units - c.mark);
      c.sizes = {smallest, smallest + below(units - smallest + 1)};
    }
    Problem p(c);
    p.tests = kChildTests[below(4)];
    SCOPED_TRACE("trial " + std::to_string(trial));
    const int nbest = 1 + below(3);
    const std::vector<Row> perSize = expectedPerSize(p, nbest);
    for (Method method : kMethods)
      for (int threads : {1, 3}) {
        SCOPED_TRACE(where(method, threads, p.tests, nbest));
        expectSameRows(searchPerSize(p, method, threads, nbest), perSize, false);
        for (const Criterion& criterion : criteriaOf(p)) {
          SCOPED_TRACE(criterion.name());
          expectSameRows(searchByCriterion(p, method, threads, nbest, criterion),
                         expectedByCriterion(p, nbest, criterion), true);
        }
      }
  }
}

// A layout of single columns without needs is the column search: the same tables from the same
// nodes, for every method and both tables.
TEST(UnitSearch, SingleColumnsAreTheColumnSearch) {
  const int nvar = 11;
  Problem plain(UnitCase{"Plain", {}, {}, 1, {}, nvar});
  Problem ones(UnitCase{"Ones", std::vector<int>(std::size_t(nvar), 1), {}, 1, {}, 0});
  ASSERT_EQ(plain.columns, ones.columns);
  for (const ChildTests tests : kChildTests) {
    plain.tests = ones.tests = tests;
    for (Method method : kMethods) {
      SCOPED_TRACE(where(method, 1, tests, 2));
      std::int64_t plainNodes = 0, onesNodes = 0;
      const auto a = searchPerSize(plain, method, 1, 2, &plainNodes);
      const auto b = searchPerSize(ones, method, 1, 2, &onesNodes);
      expectSameRows(b, a, false);
      EXPECT_EQ(onesNodes, plainNodes);
      const auto c = searchByCriterion(plain, method, 1, 2, Criterion{2.0}, &plainNodes);
      const auto d = searchByCriterion(ones, method, 1, 2, Criterion{2.0}, &onesNodes);
      expectSameRows(d, c, true);
      EXPECT_EQ(onesNodes, plainNodes);
    }
  }
}

// With the largest size L, no child is made whose kept part already reaches L: the walk over
// 40 columns visits one node per subset of at most L - 1 free columns with a later position
// to drop, far below the 2^39 nodes of the whole tree.
TEST(UnitSearch, LargestSizeKeepsTheTreeSmall) {
  const int nvar = 40;
  for (int largest : {2, 3, 4}) {
    Problem p(UnitCase{"Wide", {}, {}, 1, {1, largest}, nvar});
    std::int64_t nodes = 0;
    const auto rows = searchPerSize(p, Method::Dca, 1, 1, &nodes);
    SCOPED_TRACE(largest);
    EXPECT_EQ(int(rows.size()), largest - 1);
    std::uint64_t small = 0;
    for (int i = 0; i < largest; ++i) small += vesk::test::binomial(nvar - 1, i);
    EXPECT_LE(std::uint64_t(nodes), small);
    // Bba finds the same best subsets.
    std::int64_t bbaNodes = 0;
    expectSameRows(searchPerSize(p, Method::Bba, 1, 1, &bbaNodes), rows, false);
    EXPECT_LE(bbaNodes, nodes);
  }
}

}  // namespace
