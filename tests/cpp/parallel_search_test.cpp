// The search on several threads (subset/threads/, run by subset/driver.h): every method returns the
// table of the exhaustive serial search, for every thread count, in both branches, with and without
// the test of every child by its own bound; a watch can stop it; the queue that hands nodes over
// tells the calling thread when the search is over, stopped, or wants more threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "subset/detail/table_rows.h"
#include "subset/detail/unit_layout.h"
#include "subset/driver.h"
#include "subset/threads/shared_cuts.h"
#include "subset/threads/work_queue.h"
#include "test_support.h"

namespace {

using vesk::subset::Method;
using vesk::subset::SearchData;
using vesk::subset::Criteria::Aic;
using vesk::subset::detail::LogLik;
using vesk::test::Matrix;
using PerSize = vesk::subset::detail::DcaTable<double, vesk::subset::detail::Criteria::None>;
using ByAic = vesk::subset::detail::DcaTable<double, Aic>;
using TableRow = vesk::subset::detail::TableRow<double>;
using vesk::subset::detail::forEachRow;

// The tolerance factors are read by the heuristic only.
const double* const kNoFactors = nullptr;

const Method kMethods[] = {Method::Dca,  Method::Bba,   Method::Pbba,
                           Method::Hbba, Method::Xbba1, Method::Xbba2};

const Method kExactMethods[] = {Method::Bba, Method::Pbba, Method::Xbba1, Method::Xbba2};

// One row of a sorted table: RSS, criterion value (0 per size) and variables.
struct Row {
  double rss;
  double crit;
  std::vector<int> vars;
};

// Slot storage for either table.
struct Slots {
  std::vector<int> heap, size, vars;
  std::vector<double> rss, aic;
  Slots(std::size_t nslots, int nvar)
      : heap(nslots), size(nslots), vars(nslots * std::size_t(nvar)), rss(nslots), aic(nslots) {}
};

using vesk::test::ChildTests;
using vesk::test::kChildBounds;
using vesk::test::kDropBound;
using vesk::test::kEarlyCuts;
using vesk::test::kListsSmallest;
const ChildTests kChildTests[] = {0u,
                                  kChildBounds,
                                  kDropBound,
                                  kEarlyCuts,
                                  kChildBounds | kDropBound | kEarlyCuts,
                                  kListsSmallest,
                                  kChildBounds | kListsSmallest,
                                  kChildBounds | kDropBound | kEarlyCuts | kListsSmallest};

struct Problem {
  Matrix z;
  int nvar, mark, nbest, radius;
  std::vector<int> which;
  ChildTests tests = 0u;
  const vesk::subset::detail::UnitLayout* layout = nullptr;  // units of several columns
  vesk::subset::detail::SizeRange sizes{};
  SearchData<double> data() const {
    SearchData<double> d{z.rows, nvar, mark, radius, which.data(), z.data(), z.ld};
    vesk::test::setChildTests(tests, d);
    d.units = layout;
    d.sizes = sizes;
    return d;
  }
  int units() const { return layout == nullptr ? nvar : layout->count; }
};

// Rows of the sorted per-size table, size by size and rank by rank; the search starts from
// initialCuts when given, and leaves its node count in *nodes when asked.
std::vector<Row> perSizeRows(const Problem& p, Method method, int threads,
                             const double* initialCuts = nullptr, std::int64_t* nodes = nullptr) {
  Slots s(std::size_t(p.units() - p.mark) * std::size_t(p.nbest), p.units());
  PerSize table(p.units(), p.mark, p.nbest, s.heap.data(), s.rss.data(), s.vars.data());
  const std::vector<double> ones(std::size_t(p.units()), 1.0);
  const std::int64_t count =
      vesk::subset::search(p.data(), table, {method, threads, ones.data(), initialCuts});
  if (nodes != nullptr) *nodes = count;
  std::vector<Row> rows;
  forEachRow(table, [&rows](const TableRow& row) {
    rows.push_back(
        {row.rss, 0.0,
         row.filled ? std::vector<int>(row.vars, row.vars + row.size) : std::vector<int>()});
  });
  return rows;
}

std::vector<Row> criterionRows(const Problem& p, Method method, int threads, double penalty,
                               const double* initialCut = nullptr, std::int64_t* nodes = nullptr) {
  Slots s(std::size_t(p.nbest), p.units());
  const Aic<double> aic{penalty, LogLik<double>{p.z.rows, std::log(double(p.z.rows))}};
  ByAic table(p.units(), p.nbest, s.heap.data(), s.rss.data(), s.aic.data(), s.size.data(),
              s.vars.data(), aic);
  const double one = 1.0;
  const std::int64_t count =
      vesk::subset::search(p.data(), table, {method, threads, &one, initialCut});
  if (nodes != nullptr) *nodes = count;
  std::vector<Row> rows;
  forEachRow(table, [&rows](const TableRow& row) {
    rows.push_back(
        {row.rss, row.value, std::vector<int>(row.vars, row.vars + std::max(row.size, 0))});
  });
  return rows;
}

void expectSameRows(const std::vector<Row>& got, const std::vector<Row>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(vesk::test::relClose(got[i].rss, want[i].rss, 1e-10))
        << "row " << i << ": " << got[i].rss << " vs " << want[i].rss;
    EXPECT_TRUE(vesk::test::relClose(got[i].crit, want[i].crit, 1e-10)) << "row " << i;
    EXPECT_EQ(got[i].vars, want[i].vars) << "row " << i;
  }
}

struct Case {
  int kind, nvar, mark, nbest, radius;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  const char* kinds[] = {"Dense", "Structured", "NearCollinear", "Widened"};
  return std::string(kinds[c.kind]) + "Nvar" + std::to_string(c.nvar) + "Mark" +
         std::to_string(c.mark) + "Nbest" + std::to_string(c.nbest) + "Radius" +
         std::to_string(c.radius + 1);
}

// Structured data whose last column but one is the sum of the first three up to a relative
// 1e-5: the smallest singular value of the design is tiny, the coefficients large, and the
// rounding of the drop bound is put to the test.
Matrix nearCollinearData(int nobs, int nvar, std::uint64_t seed) {
  Matrix z = vesk::test::structuredData(nobs, nvar, seed);
  vesk::test::Rng rng(seed);
  for (int i = 0; i < nobs; ++i)
    z(i, nvar - 2) = z(i, 0) + z(i, 1) + z(i, 2) + 1e-5 * vesk::test::normal(rng);
  return z;
}

Problem problemFor(const Case& c) {
  const int nobs = c.nvar + 10;
  Matrix z = c.kind == 0   ? vesk::test::randomData(nobs, c.nvar, 900u + unsigned(c.nvar))
             : c.kind == 1 ? vesk::test::structuredData(nobs, c.nvar, 77u + unsigned(c.nvar))
             : c.kind == 2 ? nearCollinearData(nobs, c.nvar, 51u + unsigned(c.nvar))
                           : vesk::test::widenedData(nobs, c.nvar, 33u + unsigned(c.nvar));
  return {std::move(z), c.nvar, c.mark, c.nbest, c.radius, vesk::test::iota(c.nvar)};
}

class ParallelAgainstSerial : public ::testing::TestWithParam<Case> {};

// The serial exhaustive walk is the oracle; every method on 2, 3 and 5 threads must match it.
std::string where(Method method, int threads, ChildTests tests) {
  return "method " + std::to_string(int(method)) + ", threads " + std::to_string(threads) +
         vesk::test::childTestsText(tests);
}

TEST_P(ParallelAgainstSerial, PerSizeTables) {
  Problem p = problemFor(GetParam());
  const std::vector<Row> want = perSizeRows(p, Method::Dca, 1);
  for (const ChildTests tests : kChildTests) {
    p.tests = tests;
    for (Method method : kMethods)
      for (int threads : {1, 2, 3, 5}) {
        SCOPED_TRACE(where(method, threads, tests));
        expectSameRows(perSizeRows(p, method, threads), want);
      }
  }
}

TEST_P(ParallelAgainstSerial, CriterionTables) {
  Problem p = problemFor(GetParam());
  for (double penalty : {std::log(double(p.z.rows)), 2.0, -3.0}) {
    const std::vector<Row> want = criterionRows(p, Method::Dca, 1, penalty);
    for (const ChildTests tests : kChildTests) {
      p.tests = tests;
      for (Method method : kMethods)
        for (int threads : {1, 2, 4}) {
          SCOPED_TRACE(where(method, threads, tests) + ", penalty " + std::to_string(penalty));
          expectSameRows(criterionRows(p, method, threads, penalty), want);
        }
    }
  }
}

// The bound of every child leaves out nodes that the test of the node keeps, never more than
// it: on a search where preordering works the count drops, for one thread and for several.
TEST(ChildBounds, VisitFewerNodes) {
  Problem p = problemFor(Case{1, 20, 1, 1, 2});
  auto nodes = [&p](Method method, int threads) {
    Slots s(std::size_t(p.nvar - p.mark), p.nvar);
    PerSize table(p.nvar, p.mark, 1, s.heap.data(), s.rss.data(), s.vars.data());
    return vesk::subset::search(p.data(), table, {method, threads, kNoFactors});
  };
  for (Method method : {Method::Pbba, Method::Xbba1, Method::Xbba2}) {
    p.tests = 0u;
    const std::int64_t plain = nodes(method, 1);
    p.tests = kChildBounds;
    const std::int64_t bounded = nodes(method, 1);
    SCOPED_TRACE(where(method, 1, p.tests));
    EXPECT_LT(bounded, plain);
    EXPECT_GT(bounded, 0);
    // The drop bound leaves out more on top of that.
    p.tests = kChildBounds | kDropBound;
    const std::int64_t dropped = nodes(method, 1);
    EXPECT_LT(dropped, bounded);
    EXPECT_GT(dropped, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Problems, ParallelAgainstSerial,
                         ::testing::Values(Case{0, 12, 0, 1, 2}, Case{1, 12, 2, 3, 0},
                                           Case{0, 14, 1, 20, 2}, Case{1, 16, 3, 5, 2},
                                           Case{0, 9, 8, 2, 0}, Case{1, 3, 0, 4, -1},
                                           Case{2, 13, 1, 10, 2}, Case{2, 12, 0, 1, 4},
                                           Case{1, 15, 1, 10, 2}, Case{3, 14, 0, 1, 2},
                                           Case{3, 13, 1, 4, 2}),
                         caseName);

// Units of several columns with needs and a size range: the threads hand over nodes whose
// factors have more columns than units, and every method returns the serial walk's table.
TEST(ParallelSearch, UnitsWithNeedsAndASizeRange) {
  const std::vector<int> widths{1, 2, 1, 3, 2, 1, 2, 1, 1};
  const std::vector<int> needStart{0, 0, 0, 0, 0, 2, 2, 3, 3, 3};
  const std::vector<int> needList{1, 2, 5};
  const vesk::subset::detail::UnitLayout layout{int(widths.size()), widths.data(), needStart.data(),
                                                needList.data()};
  const int nvar = layout.columns();
  Problem p{vesk::test::structuredData(nvar + 10, nvar, 515u),
            nvar,
            1,
            2,
            1,
            vesk::test::iota(int(widths.size()))};
  p.layout = &layout;
  for (const vesk::subset::detail::SizeRange sizes :
       {vesk::subset::detail::SizeRange{}, vesk::subset::detail::SizeRange{2, 5}}) {
    p.sizes = sizes;
    const std::vector<Row> perSize = perSizeRows(p, Method::Dca, 1);
    const std::vector<Row> byBic = criterionRows(p, Method::Dca, 1, std::log(double(p.z.rows)));
    for (const ChildTests tests : kChildTests) {
      p.tests = tests;
      for (Method method : kMethods)
        for (int threads : {2, 3, 5}) {
          SCOPED_TRACE(where(method, threads, tests) + ", largest size " +
                       std::to_string(sizes.largest));
          expectSameRows(perSizeRows(p, method, threads), perSize);
          expectSameRows(criterionRows(p, method, threads, std::log(double(p.z.rows))), byBic);
        }
    }
  }
}

// A design whose subsets tie exactly: the columns of a 32 x 32 Hadamard matrix are orthogonal,
// and y is the sum of ten of them plus half of an eleventh, so many subsets of a size share one
// RSS. Which tied subsets a table keeps is a function of the data alone: every thread count,
// every run, returns the table of one thread, to the bit.
Problem hadamardTies() {
  const Matrix h = vesk::test::hadamard32();
  const int nvar = 21;  // the intercept (column 0 of h, all ones) and columns 1 .. 20
  Matrix z(32, nvar + 1);
  for (int i = 0; i < 32; ++i) {
    double y = 0.5 * h(i, 29);
    for (int j = 0; j < nvar; ++j) z(i, j) = h(i, j);
    for (int j = 1; j <= 10; ++j) y += h(i, j);
    z(i, nvar) = y;
  }
  return {std::move(z), nvar, 1, 4, 2, vesk::test::iota(nvar)};
}

void expectIdenticalRows(const std::vector<Row>& got, const std::vector<Row>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].rss, want[i].rss) << "row " << i;
    EXPECT_EQ(got[i].vars, want[i].vars) << "row " << i;
  }
}

TEST(ExactTies, OneTableOnAnyThreadCount) {
  Problem p = hadamardTies();
  const double bic = std::log(double(p.z.rows));
  for (const ChildTests tests : kChildTests) {
    p.tests = tests;
    for (Method method : {Method::Bba, Method::Pbba, Method::Xbba1, Method::Xbba2}) {
      const std::vector<Row> perSize = perSizeRows(p, method, 1);
      const std::vector<Row> byBic = criterionRows(p, method, 1, bic);
      for (int threads : {2, 3, 4, 7})
        for (int run = 0; run < 10; ++run) {
          SCOPED_TRACE(where(method, threads, tests) + ", run " + std::to_string(run));
          expectIdenticalRows(perSizeRows(p, method, threads), perSize);
          expectIdenticalRows(criterionRows(p, method, threads, bic), byBic);
        }
    }
  }
}

// On the orthogonal columns the drop bound is tight (s2 = 1): a tied subset sits right at the
// bound, and its margins for rounding must keep it. With the drop bound every exact method
// keeps, to the bit, the ties it keeps without it (bba those of the exhaustive walk; the
// preordering methods compute the tied RSS values along other rotations), per size and by
// criterion, on one thread and several.
TEST(ExactTies, DropBoundKeepsTheTies) {
  Problem p = hadamardTies();
  const double bic = std::log(double(p.z.rows));
  expectIdenticalRows(perSizeRows(p, Method::Bba, 1), perSizeRows(p, Method::Dca, 1));
  for (Method method : kExactMethods) {
    p.tests = kChildBounds;
    const std::vector<Row> perSize = perSizeRows(p, method, 1);
    const std::vector<Row> byBic = criterionRows(p, method, 1, bic);
    for (const ChildTests tests :
         {kDropBound, kChildBounds | kDropBound, kChildBounds | kDropBound | kEarlyCuts}) {
      p.tests = tests;
      for (int threads : {1, 3}) {
        SCOPED_TRACE(where(method, threads, tests));
        expectIdenticalRows(perSizeRows(p, method, threads), perSize);
        expectIdenticalRows(criterionRows(p, method, threads, bic), byBic);
      }
    }
  }
}

// Initial cut values (SearchOptions::initialCuts) stand for subsets found elsewhere: the table
// keeps every subset below them as the uncut search does, and only what lies above them may go
// missing. The oracle is the same method without cuts (itself checked against the exhaustive
// walk above). A subset that the preordering methods offer from several nodes may carry RSS
// values a few bits apart, so the rows compared are those clearly below the cut.

// The rows of want below cut by a relative margin (per size: the cut of the row's size).
std::vector<Row> rowsBelow(const std::vector<Row>& want, const Problem& p,
                           const std::vector<double>& cuts, bool perSize) {
  std::vector<Row> kept;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const double cut = perSize ? cuts[i / std::size_t(p.nbest)] : cuts[0];
    if ((perSize ? want[i].rss : want[i].crit) < cut - 1e-9 * std::fabs(cut))
      kept.push_back(want[i]);
  }
  return kept;
}

// Per size: the RSS of rank `rank` (from 1) of every size of the sorted rows.
std::vector<double> perSizeCutsAtRank(const std::vector<Row>& rows, const Problem& p, int rank) {
  std::vector<double> cuts;
  for (int h = 0; h < p.units() - p.mark; ++h)
    cuts.push_back(rows[std::size_t(h) * std::size_t(p.nbest) + std::size_t(rank - 1)].rss);
  return cuts;
}

void expectSameRowsBelow(const std::vector<Row>& got, const std::vector<Row>& want,
                         const Problem& p, const std::vector<double>& cuts, bool perSize) {
  expectSameRows(rowsBelow(got, p, cuts, perSize), rowsBelow(want, p, cuts, perSize));
}

TEST_P(ParallelAgainstSerial, InitialCutsPerSize) {
  Problem p = problemFor(GetParam());
  const std::vector<double> none(std::size_t(p.nvar - p.mark), HUGE_VAL);
  for (const ChildTests tests : kChildTests) {
    p.tests = tests;
    for (Method method : kExactMethods) {
      std::int64_t uncutNodes = 0, infiniteNodes = 0;
      const std::vector<Row> want = perSizeRows(p, method, 1, nullptr, &uncutNodes);
      SCOPED_TRACE(where(method, 1, tests));
      // +Inf cuts nothing: the same table from the same nodes.
      expectIdenticalRows(perSizeRows(p, method, 1, none.data(), &infiniteNodes), want);
      EXPECT_EQ(infiniteNodes, uncutNodes);
      for (int rank : {p.nbest, (p.nbest + 1) / 2}) {
        SCOPED_TRACE("cuts at rank " + std::to_string(rank));
        const std::vector<double> cuts = perSizeCutsAtRank(want, p, rank);
        std::int64_t cutNodes = 0;
        const std::vector<Row> got = perSizeRows(p, method, 1, cuts.data(), &cutNodes);
        if (rank == p.nbest) expectIdenticalRows(got, want);
        expectSameRowsBelow(got, want, p, cuts, true);
        EXPECT_LE(cutNodes, uncutNodes);
        for (int threads : {2, 3}) {
          SCOPED_TRACE("threads " + std::to_string(threads));
          expectSameRowsBelow(perSizeRows(p, method, threads, cuts.data()), want, p, cuts, true);
        }
      }
    }
  }
}

TEST_P(ParallelAgainstSerial, InitialCutsByCriterion) {
  Problem p = problemFor(GetParam());
  const double none = HUGE_VAL;
  for (double penalty : {std::log(double(p.z.rows)), -3.0}) {
    for (const ChildTests tests : kChildTests) {
      p.tests = tests;
      for (Method method : kExactMethods) {
        std::int64_t uncutNodes = 0, infiniteNodes = 0, cutNodes = 0;
        SCOPED_TRACE(where(method, 1, tests) + ", penalty " + std::to_string(penalty));
        const std::vector<Row> want = criterionRows(p, method, 1, penalty, nullptr, &uncutNodes);
        expectIdenticalRows(criterionRows(p, method, 1, penalty, &none, &infiniteNodes), want);
        EXPECT_EQ(infiniteNodes, uncutNodes);
        const std::vector<double> cuts = {want[std::size_t(p.nbest - 1) / 2].crit};
        const std::vector<Row> got = criterionRows(p, method, 1, penalty, cuts.data(), &cutNodes);
        expectSameRowsBelow(got, want, p, cuts, false);
        EXPECT_LE(cutNodes, uncutNodes);
        for (int threads : {2, 4}) {
          SCOPED_TRACE("threads " + std::to_string(threads));
          expectSameRowsBelow(criterionRows(p, method, threads, penalty, cuts.data()), want, p,
                              cuts, false);
        }
      }
    }
  }
}

// With ties, a cut equal to the tied value keeps every tied subset the uncut search keeps,
// to the bit, and the cut of the final table prunes without changing it.
TEST(ExactTies, InitialCutsEqualToATieKeepIt) {
  Problem p = hadamardTies();
  const double bic = std::log(double(p.z.rows));
  for (Method method : kExactMethods) {
    const std::vector<Row> perSize = perSizeRows(p, method, 1);
    const std::vector<Row> byBic = criterionRows(p, method, 1, bic);
    const std::vector<double> sizeCuts = perSizeCutsAtRank(perSize, p, p.nbest);
    const double bicCut = byBic.back().crit;
    for (int threads : {1, 3}) {
      SCOPED_TRACE(where(method, threads, p.tests));
      expectIdenticalRows(perSizeRows(p, method, threads, sizeCuts.data()), perSize);
      expectIdenticalRows(criterionRows(p, method, threads, bic, &bicCut), byBic);
    }
  }
}

// Cuts that only stand for subsets the search would find anyway still spare nodes: with the
// final cut values known from the start, the search visits fewer nodes.
TEST(InitialCuts, FinalCutValuesSpareNodes) {
  Problem p = problemFor(Case{1, 20, 1, 1, 2});
  for (Method method : {Method::Bba, Method::Xbba2}) {
    std::int64_t uncutNodes = 0, cutNodes = 0;
    const std::vector<Row> want = perSizeRows(p, method, 1, nullptr, &uncutNodes);
    const std::vector<double> cuts = perSizeCutsAtRank(want, p, 1);
    expectIdenticalRows(perSizeRows(p, method, 1, cuts.data(), &cutNodes), want);
    EXPECT_LT(cutNodes, uncutNodes) << where(method, 1, p.tests);
  }
}

// Every thread count from 1 to 16 returns the table of one thread (the same subsets in the same
// order), per size and by criterion, nbest 1, 10 and 50, with forced columns, size ranges, units
// of several columns with needs, and from initial cuts. The threads cut with the nbest-th value of
// everything any of them has found, so a value shared wrongly (counted twice, or lost) would
// cut a subset of the table. The trees run from fewer nodes than threads, which the first thread
// searches alone, to ones large enough to be shared out; the walk visits exactly the whole tree
// on every count.
struct CountCase {
  int kind, nvar, mark, nbest;
  vesk::subset::detail::SizeRange sizes{};
  bool units = false;  // over the units (and needs) of unitsWithNeeds, nvar its columns
};

// Nine units of widths 1 to 3 over 14 columns; units 5 and 7 need others (marginality).
const vesk::subset::detail::UnitLayout& unitsWithNeeds() {
  static const std::vector<int> widths{1, 2, 1, 3, 2, 1, 2, 1, 1};
  static const std::vector<int> needStart{0, 0, 0, 0, 0, 2, 2, 3, 3, 3};
  static const std::vector<int> needList{1, 2, 5};
  static const vesk::subset::detail::UnitLayout layout{int(widths.size()), widths.data(),
                                                       needStart.data(), needList.data()};
  return layout;
}

Problem countProblem(const CountCase& c) {
  Problem p = problemFor(Case{c.kind, c.nvar, c.mark, c.nbest, 2});
  p.tests = kChildBounds | kDropBound | kEarlyCuts;
  p.sizes = c.sizes;
  if (c.units) {
    p.layout = &unitsWithNeeds();
    p.which = vesk::test::iota(p.layout->count);
  }
  return p;
}

TEST(ThreadCounts, OneToSixteenReturnTheTableOfOneThread) {
  const CountCase cases[] = {{0, 3, 0, 1},
                             {1, 9, 7, 10},
                             {0, 16, 0, 1},
                             {1, 20, 2, 10},
                             {0, 22, 1, 1},
                             {1, 18, 1, 50},
                             {2, 20, 0, 10, {3, 9}},
                             {1, 14, 1, 10, {2, 6}, true},
                             {0, 14, 0, 50, {}, true}};
  for (const CountCase& c : cases) {
    Problem p = countProblem(c);
    const double bic = std::log(double(p.z.rows));
    const std::vector<Row> perSize = perSizeRows(p, Method::Xbba2, 1);
    const std::vector<Row> byBic = criterionRows(p, Method::Xbba2, 1, bic);
    const std::vector<double> sizeCuts = perSizeCutsAtRank(perSize, p, (p.nbest + 1) / 2);
    const std::vector<double> bicCut = {byBic[std::size_t(p.nbest - 1) / 2].crit};
    std::int64_t walk = 0;
    if (c.nvar <= 16) perSizeRows(p, Method::Dca, 1, nullptr, &walk);
    for (int threads = 1; threads <= 16; ++threads) {
      SCOPED_TRACE("nvar " + std::to_string(c.nvar) + ", nbest " + std::to_string(c.nbest) +
                   (c.units ? ", units" : "") + ", threads " + std::to_string(threads));
      expectSameRows(perSizeRows(p, Method::Xbba2, threads), perSize);
      expectSameRows(criterionRows(p, Method::Xbba2, threads, bic), byBic);
      expectSameRowsBelow(perSizeRows(p, Method::Xbba2, threads, sizeCuts.data()), perSize, p,
                          sizeCuts, true);
      expectSameRowsBelow(criterionRows(p, Method::Xbba2, threads, bic, bicCut.data()), byBic, p,
                          bicCut, false);
      if (walk > 0) {
        std::int64_t nodes = 0;
        perSizeRows(p, Method::Dca, threads, nullptr, &nodes);
        EXPECT_EQ(nodes, walk);
      }
    }
  }
}

// The tables of every exact method on several threads equal the exhaustive walk's on one, at
// nbest 10 and 50, where the shared cuts are the nbest-th values of the threads' subsets together.
TEST(ThreadCounts, LargeNbestEveryMethodEqualsTheWalk) {
  for (const CountCase& c :
       {CountCase{1, 16, 1, 10}, CountCase{2, 15, 0, 50}, CountCase{1, 14, 0, 50, {}, true}}) {
    Problem p = countProblem(c);
    const double bic = std::log(double(p.z.rows));
    const std::vector<Row> perSize = perSizeRows(p, Method::Dca, 1);
    const std::vector<Row> byBic = criterionRows(p, Method::Dca, 1, bic);
    for (Method method : kExactMethods)
      for (int threads : {2, 6, 15}) {
        SCOPED_TRACE(where(method, threads, p.tests) + ", nbest " + std::to_string(c.nbest));
        expectSameRows(perSizeRows(p, method, threads), perSize);
        expectSameRows(criterionRows(p, method, threads, bic), byBic);
      }
  }
}

// The shared cut values under concurrent offers: threads offer, in their own orders, the values
// of their own subsets (with many ties, a few below a cap) whenever a value beats the cut they
// read, as the search does. Every cut a thread reads is sound (never below the nbest-th value of
// all the values) and never rises; at the end each cut is exactly the lower of its cap and the
// nbest-th value of all, as one table of every subset would hold.
TEST(SharedCuts, ConcurrentOffersLeaveTheNbestThValueOfAll) {
  using Cuts = vesk::subset::detail::SharedCuts<double>;
  const int sizes = 3, mark = 1, threads = 8, perThread = 4000;
  for (int nbest : {1, 10, 50}) {
    // values[t] for thread t: per size, integers 0 .. 999 (so that they tie) plus the size.
    std::vector<std::vector<double>> values(threads);
    vesk::test::Rng rng(7000u + unsigned(nbest));
    for (auto& mine : values)
      for (int i = 0; i < perThread; ++i) mine.push_back(double(rng() % 1000u));
    std::vector<double> nbestTh(sizes);
    for (int h = 0; h < sizes; ++h) {
      std::vector<double> all;
      for (const auto& mine : values)
        for (double v : mine) all.push_back(v + h);
      std::nth_element(all.begin(), all.begin() + (nbest - 1), all.end());
      nbestTh[std::size_t(h)] = all[std::size_t(nbest - 1)];
    }
    const double caps[] = {DBL_MAX, nbestTh[1] - 0.5, std::numeric_limits<double>::infinity()};
    Cuts cuts(sizes, mark, nbest);
    cuts.capAll(caps);
    std::vector<int> unsound(threads, 0), rose(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        std::vector<double> last(sizes, DBL_MAX);
        for (double v : values[std::size_t(t)])
          for (int h = 0; h < sizes; ++h) {
            const int m = mark + 1 + h;
            const double cut = cuts.cutValue(m);
            if (cut < std::min(caps[h], nbestTh[std::size_t(h)])) ++unsound[std::size_t(t)];
            if (cut > last[std::size_t(h)]) ++rose[std::size_t(t)];
            last[std::size_t(h)] = cut;
            if (v + h < cut) cuts.offer(h, v + h);
          }
      });
    for (auto& thread : pool) thread.join();
    for (int t = 0; t < threads; ++t) {
      EXPECT_EQ(unsound[std::size_t(t)], 0) << "nbest " << nbest << ", thread " << t;
      EXPECT_EQ(rose[std::size_t(t)], 0) << "nbest " << nbest << ", thread " << t;
    }
    for (int h = 0; h < sizes; ++h)
      EXPECT_EQ(cuts.cutValue(mark + 1 + h), std::min(caps[h], nbestTh[std::size_t(h)]))
          << "nbest " << nbest << ", size " << mark + 1 + h;
  }
  // Fewer values than nbest leave the cut open; a cap of -Inf closes a size.
  Cuts few(2, 0, 5);
  few.offer(0, 3.0);
  few.cap(1, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(few.cutValue(1), DBL_MAX);
  EXPECT_EQ(few.cutValue(2), -std::numeric_limits<double>::infinity());
  Cuts criterion(1, 0, 2);
  criterion.offer(0, 4.0);
  criterion.offer(0, 2.0);
  criterion.offer(0, 3.0);
  EXPECT_EQ(criterion.cutValue(), 3.0);
}

// A node handed over leaves its owner's stack whole and arrives whole: the packet carries the
// node handOverChoice picks (the one nearest the top, the top itself excepted, with enough sizes
// open; halfway down when none has), the owner keeps its other nodes in their order, and the
// node pushed onto another stack has the variables and the factor it had.
TEST(HandOver, MovesTheChosenNodeWholeAndKeepsTheOthersInOrder) {
  using State = vesk::subset::detail::DcaState<double>;
  using Node = State::Node;
  using vesk::subset::detail::kOpenSizesToHandOver;
  const int nvar = 8;
  const Matrix r = vesk::test::qrFactor(vesk::test::randomData(40, nvar, 11));
  const std::vector<int> which = vesk::test::iota(nvar);
  struct Case {
    std::vector<int> openAt;  // the k of the nodes with enough sizes open
    int chosenK;
  };
  // The root's children drop positions 0 .. 6 (child k = j), pushed in that order: the top is k = 6.
  const Case cases[] = {{{2, 4}, 4}, {{1}, 1}, {{6}, 2}, {{}, 2}};
  for (const Case& c : cases) {
    State state(vesk::subset::detail::FromTriangle(), nvar, 0, which.data(), r.data(), r.ld);
    state.nextNode();
    for (int j = 0; j < nvar - 1; ++j) state.dropColumn(j);
    std::vector<std::vector<int>> varsBefore;
    std::vector<std::vector<double>> factorBefore;
    for (Node* node = state.work + 1; node <= state.top; ++node) {
      varsBefore.emplace_back(node->s, node->s + node->n);
      std::vector<double> factor;
      for (int col = 0; col <= node->n; ++col)
        for (int row = 0; row <= col; ++row) factor.push_back(state.at(*node, row, col));
      factorBefore.push_back(factor);
    }
    auto open = [&c](const Node& node) {
      const bool enough = std::find(c.openAt.begin(), c.openAt.end(), node.k) != c.openAt.end();
      return enough ? kOpenSizesToHandOver : kOpenSizesToHandOver - 1;
    };
    Node* chosen = vesk::subset::detail::handOverChoice(state, open);
    ASSERT_EQ(chosen->k, c.chosenK);
    vesk::subset::detail::NodePacket<double> packet(nvar, nvar);
    vesk::subset::detail::packNode(state, chosen, packet);

    std::vector<int> keptK;
    for (Node* node = state.work + 1; node <= state.top; ++node) {
      keptK.push_back(node->k);
      EXPECT_EQ(std::vector<int>(node->s, node->s + node->n), varsBefore[std::size_t(node->k)]);
    }
    std::vector<int> wantK;
    for (int k = 0; k < nvar - 1; ++k)
      if (k != c.chosenK) wantK.push_back(k);
    EXPECT_EQ(keptK, wantK);

    State other(nvar, 0, nvar + 1);
    vesk::subset::detail::unpackOnTop(packet, other);
    ASSERT_EQ(other.top - other.work, 1);
    const Node& arrived = *other.top;
    EXPECT_EQ(arrived.k, c.chosenK);
    EXPECT_EQ(std::vector<int>(arrived.s, arrived.s + arrived.n),
              varsBefore[std::size_t(c.chosenK)]);
    std::vector<double> factor;
    for (int col = 0; col <= arrived.n; ++col)
      for (int row = 0; row <= col; ++row) factor.push_back(other.at(arrived, row, col));
    EXPECT_EQ(factor, factorBefore[std::size_t(c.chosenK)]);
  }
}

// The queue's answers to the calling thread: a stop ends the wait at once (a thread that fails
// stops the search, and the caller must not wait for an end that never comes), a call for help
// ends the wait alone without ending the search, and threads cannot join a search that is over
// or past the queue's capacity.
TEST(WorkQueue, TellsTheCallingThreadWhereTheSearchIs) {
  using Queue = vesk::subset::detail::WorkQueue<double>;
  using State = vesk::subset::detail::DcaState<double>;
  const auto forever = std::chrono::seconds(60);
  const auto start = std::chrono::steady_clock::now();
  {
    Queue queue(2, 4, 4);
    EXPECT_FALSE(queue.join(3));
    EXPECT_TRUE(queue.join(2));
    queue.stop();
    EXPECT_TRUE(queue.waitForEnd(forever));
    EXPECT_TRUE(queue.waitAlone(forever));
    EXPECT_FALSE(queue.join(0));
  }
  {
    Queue queue(3, 4, 4);
    ASSERT_TRUE(queue.join(1));
    queue.callForHelp();
    EXPECT_FALSE(queue.waitAlone(forever));
    State empty(4, 0, 5);
    EXPECT_FALSE(queue.acquire(empty));  // the one thread joined is idle: the search is over
    EXPECT_TRUE(queue.waitForEnd(forever));
    EXPECT_FALSE(queue.join(1));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Calls observe like the R host does and stops the search on the first call.
struct StopAtOnce {
  int calls = 0;
  bool afterNode(int, int, int) { return true; }
  void skippedChild(int, int) {}
  bool observe(double settled, std::uint64_t nodes) {
    ++calls;
    EXPECT_GE(settled, double(nodes) - 0.5);  // every expanded node is settled
    return false;
  }
};

TEST(ParallelSearch, StopsWhenTheWatchSaysSo) {
  const Case c{0, 24, 0, 1, 2};
  const Problem p = problemFor(c);
  for (int threads : {3, 16}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    Slots s(std::size_t(p.nvar), p.nvar);
    PerSize table(p.nvar, p.mark, 1, s.heap.data(), s.rss.data(), s.vars.data());
    StopAtOnce watch;
    const std::int64_t nodes =
        vesk::subset::search(p.data(), table, {Method::Dca, threads, kNoFactors}, watch);
    EXPECT_EQ(watch.calls, 1);
    EXPECT_GT(nodes, 0);
    EXPECT_LT(nodes, std::int64_t(1) << 23);  // the whole tree has 2^23 nodes
  }
}

// A watch that never stops sees monotone totals that end at the whole tree for the walk.
struct RecordTotals {
  double lastSettled = 0;
  std::uint64_t lastNodes = 0;
  bool afterNode(int, int, int) { return true; }
  void skippedChild(int, int) {}
  bool observe(double settled, std::uint64_t nodes) {
    EXPECT_GE(settled, lastSettled);
    EXPECT_GE(nodes, lastNodes);
    lastSettled = settled;
    lastNodes = nodes;
    return true;
  }
};

TEST(ParallelSearch, TotalsCoverTheWholeTree) {
  Problem p = problemFor(Case{1, 18, 1, 2, 2});
  p.tests = kChildBounds | kDropBound;  // children left out by their bounds count as settled too
  for (Method method : {Method::Dca, Method::Xbba2}) {
    Slots s(std::size_t(p.nvar - p.mark) * 2, p.nvar);
    PerSize table(p.nvar, p.mark, 2, s.heap.data(), s.rss.data(), s.vars.data());
    RecordTotals watch;
    const std::int64_t nodes =
        vesk::subset::search(p.data(), table, {method, 4, kNoFactors}, watch);
    EXPECT_EQ(watch.lastSettled, std::ldexp(1.0, p.nvar - p.mark - 1));
    EXPECT_EQ(watch.lastNodes, std::uint64_t(nodes));
    if (method == Method::Dca) {
      EXPECT_EQ(nodes, std::int64_t(1) << (p.nvar - p.mark - 1));
    }
  }
}

}  // namespace
