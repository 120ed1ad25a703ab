// The searches: the shared loop and child rules (subset/search.h), the driver run by the entry
// (subset/driver.h), the heuristic per-size search (subset/hbba.h) and the single-node
// preordering searches (subset/xbba.h). Every exact method must return the exhaustive table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "subset/driver.h"
#include "subset/hbba.h"
#include "subset/search.h"
#include "subset/xbba.h"
#include "test_support.h"

namespace {

using vesk::subset::SearchData;
using vesk::subset::Criteria::Aic;
using vesk::subset::detail::LogLik;
using PerSize = vesk::subset::detail::DcaTable<double, vesk::subset::detail::Criteria::None>;
using ByAic = vesk::subset::detail::DcaTable<double, Aic>;
using vesk::test::EntryCall;
using vesk::test::Matrix;
using vesk::test::SlotRow;
using vesk::test::Subset;

const char* const kExactMethods[] = {"dca", "bba", "pbba", "xbba1", "xbba2", "hbba"};

// Eight more rows than variables, so a fit on all the variables still leaves residual degrees of
// freedom. The matrix has nvar + 1 columns, the response being the last.
Matrix dataFor(int nvar, unsigned seed) { return vesk::test::randomData(nvar + 8, nvar, seed); }

// Dense random data, or correlated columns with a sparse response.
Matrix dataOfKind(int kind, int nvar, unsigned seed) {
  return kind == 0 ? dataFor(nvar, seed) : vesk::test::structuredData(nvar + 5, nvar, seed);
}

struct DataCase {
  int nvar, kind;
};

// The kind is the outer loop, so all dense cases come first. With eight sizes this yields sixteen
// cases.
std::vector<DataCase> dataCases(std::vector<int> sizes) {
  std::vector<DataCase> cases;
  for (int kind : {0, 1})
    for (int nvar : sizes) cases.push_back({nvar, kind});
  return cases;
}

// gtest needs names that are unique and alphanumeric within a suite; kind and size together
// identify a case, as in DenseNvar5.
std::string dataCaseName(const ::testing::TestParamInfo<DataCase>& info) {
  return std::string(info.param.kind == 0 ? "Dense" : "Structured") + "Nvar" +
         std::to_string(info.param.nvar);
}

// The options are set between construction and run(), because run() is what performs the search.
// In these tests a penalty of 0.0 goes with reading perSize(), any other penalty with reading
// byCriterion().
EntryCall runEntry(const Matrix& z, const char* method, int mark, int nbest, int radius,
                   double penalty) {
  EntryCall call(z, mark, nbest, method);
  call.radius = radius;
  call.penalty = penalty;
  call.run();
  return call;
}

std::string where(const char* method, int nvar, int mark, int nbest, int radius) {
  return std::string(method) + " nvar " + std::to_string(nvar) + " mark " + std::to_string(mark) +
         " nbest " + std::to_string(nbest) + " radius " + std::to_string(radius);
}

// The per-size output agrees with the exhaustive table: ranks the size cannot fill are empty.
void expectPerSizeTable(const std::vector<std::vector<SlotRow>>& got,
                        const std::vector<std::vector<Subset>>& best, int nbest) {
  // A fatal assertion leaves only this function, which is enough to keep the loops below from
  // indexing got beyond its sizes.
  ASSERT_EQ(got.size(), best.size());
  for (std::size_t h = 0; h < best.size(); ++h)
    for (int b = 0; b < nbest; ++b) {
      // best[h] holds no more subsets than the size has, so its length separates filled ranks from
      // empty ones. With nvar 3 and mark 0 the full size has one subset, and ranks 1 and up must
      // be empty.
      if (b < int(best[h].size())) {
        // The RSS values are compared to a relative tolerance, but the variable lists below must
        // match exactly and in the same order.
        EXPECT_TRUE(vesk::test::relClose(got[h][b].rss, best[h][b].rss, 1e-10))
            << "size index " << h << " rank " << b << ": " << got[h][b].rss << " vs "
            << best[h][b].rss;
        EXPECT_EQ(got[h][b].vars, best[h][b].vars) << "size index " << h << " rank " << b;
      } else {
        // DBL_MAX is the exact marker of an unfilled rank, so it is compared without tolerance.
        EXPECT_EQ(got[h][b].rss, DBL_MAX) << "size index " << h << " rank " << b;
        EXPECT_TRUE(got[h][b].vars.empty());
      }
    }
}

void expectCriterionTable(const std::vector<SlotRow>& got, const std::vector<Subset>& best,
                          int nbest) {
  for (int b = 0; b < nbest; ++b) {
    // There is one list over all sizes here, so a rank is empty only when the number of subsets of
    // all sizes together is used up.
    if (b < int(best.size())) {
      EXPECT_TRUE(vesk::test::relClose(got[b].rss, best[b].rss, 1e-10)) << "rank " << b;
      // The tolerance grows with the size of the criterion, which may be negative, and is floored
      // at 1e-9 so that a value near zero is not held to an unreachable relative precision.
      EXPECT_NEAR(got[b].crit, best[b].crit, 1e-9 * std::max(1.0, std::fabs(best[b].crit)))
          << "rank " << b;
      EXPECT_EQ(got[b].vars, best[b].vars) << "rank " << b;
    } else {
      EXPECT_EQ(got[b].rss, DBL_MAX);
      EXPECT_EQ(got[b].crit, DBL_MAX);
      EXPECT_TRUE(got[b].vars.empty());
    }
  }
}

// For small free some values coincide: free 1 gives 1, 2, 3, 5, 3. The repeat costs a run and
// changes nothing.
std::vector<int> nbestValues(int free) {
  // 5 exceeds the number of subsets of the largest size; 2^free + 1 exceeds every size's.
  return {1, 2, 3, 5, (1 << free) + 1};
}

// The set drops repeated radii: for free 1 the six entries reduce to -1, 0, 1, 3. The values cover
// a negative radius, zero, and radii at and beyond the number of free variables.
std::vector<int> radiusValues(int free) {
  std::set<int> r{-1, 0, 1, 3, free, free + 2};
  return std::vector<int>(r.begin(), r.end());
}

// ---------------------------------------------------------------------------------------------
// Exact methods, best subsets of every size
// ---------------------------------------------------------------------------------------------

class ExactPerSize : public ::testing::TestWithParam<DataCase> {};

TEST_P(ExactPerSize, EveryMethodReturnsTheExhaustiveTable) {
  const int nvar = GetParam().nvar;
  const Matrix z = dataOfKind(GetParam().kind, nvar, 40 + nvar);
  // mark leading variables are kept in every subset. It stops at nvar - 1, so free is at least 1
  // and the shift by free - 1 below is defined.
  for (int mark = 0; mark < nvar; ++mark) {
    const int free = nvar - mark;
    // The exhaustive list depends on the data and mark only, so it is built once and cut down for
    // each nbest.
    const auto all = vesk::test::allSubsets(z, nvar, mark, vesk::test::iota(nvar));
    for (int nbest : nbestValues(free)) {
      const auto best = vesk::test::bestPerSize(all, nvar, mark, nbest);
      // The dca and bba runs serve as references for the node counts of the other methods, so they
      // are made once, outside the radius loop.
      const EntryCall dca = runEntry(z, "dca", mark, nbest, 0, 0.0);
      const EntryCall bba = runEntry(z, "bba", mark, nbest, 0, 0.0);
      {
        SCOPED_TRACE(where("dca", nvar, mark, nbest, 0));
        ASSERT_EQ(dca.status, 0);
        // The exhaustive walk expands a fixed number of nodes whatever the data: with nvar 5 and
        // mark 2, free is 3 and the count is 4.
        EXPECT_EQ(dca.nodeCount, 1 << (free - 1));
        expectPerSizeTable(dca.perSize(), best, nbest);
      }
      {
        SCOPED_TRACE(where("bba", nvar, mark, nbest, 0));
        ASSERT_EQ(bba.status, 0);
        EXPECT_GE(bba.nodeCount, 1);
        // Cutting may save nodes but must not add them, so the exhaustive count is a ceiling.
        EXPECT_LE(bba.nodeCount, dca.nodeCount);
        expectPerSizeTable(bba.perSize(), best, nbest);
      }
      for (int radius : radiusValues(free)) {
        // Filled in by the pbba run, which therefore has to come before hbba in the list below. If
        // the order changed, hbba would be compared with -1 and fail.
        int pbbaCount = -1;
        for (const char* method : {"pbba", "xbba1", "xbba2", "hbba"}) {
          SCOPED_TRACE(where(method, nvar, mark, nbest, radius));
          const EntryCall run = runEntry(z, method, mark, nbest, radius, 0.0);
          ASSERT_EQ(run.status, 0);
          EXPECT_LE(run.nodeCount, dca.nodeCount);
          expectPerSizeTable(run.perSize(), best, nbest);
          const std::string name = method;
          if (name == "pbba") pbbaCount = run.nodeCount;
          // Factors of one make the heuristic scan the exact test, over the same preordering.
          if (name == "hbba") {
            EXPECT_EQ(run.nodeCount, pbbaCount);
          }
          // With no node preordered, these searches must walk exactly as bba does. hbba needs no
          // check of its own, since its count was just tied to that of pbba, which is checked
          // here.
          if (radius >= free && name != "hbba") {
            EXPECT_EQ(run.nodeCount, bba.nodeCount) << "no preordering within the radius";
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExactPerSize,
                         ::testing::ValuesIn(dataCases({3, 4, 5, 6, 7, 8, 9, 10})), dataCaseName);

// ---------------------------------------------------------------------------------------------
// Exact methods, best subsets by a criterion
// ---------------------------------------------------------------------------------------------

class ExactCriterion : public ::testing::TestWithParam<DataCase> {};

// Same scheme as the per-size test, but the subsets of all sizes compete for one list of nbest
// ranks.
TEST_P(ExactCriterion, EveryMethodReturnsTheExhaustiveTable) {
  const int nvar = GetParam().nvar;
  const Matrix z = dataOfKind(GetParam().kind, nvar, 80 + nvar);
  const int nobs = z.rows;
  // The negative penalty rewards additional columns, which turns round the size at which a
  // subtree's bound is taken. Zero is absent because it stands for the per-size search.
  for (double penalty : {2.0, std::log(double(nobs)), -1.5})
    for (int mark = 0; mark < nvar; ++mark) {
      const int free = nvar - mark;
      const auto all = vesk::test::allSubsets(z, nvar, mark, vesk::test::iota(nvar));
      // The last value exceeds the number of subsets: with free 3 there are 7 subsets and 9 ranks,
      // so the two last ranks must come back empty.
      for (int nbest : {1, 3, (1 << free) + 1}) {
        const auto best = vesk::test::bestByCriterion(all, nobs, penalty, nbest);
        const EntryCall dca = runEntry(z, "dca", mark, nbest, 0, penalty);
        const EntryCall bba = runEntry(z, "bba", mark, nbest, 0, penalty);
        // Pointers let both finished runs share one set of checks without copying their tables.
        for (const EntryCall* run : {&dca, &bba}) {
          SCOPED_TRACE(where(run->method.c_str(), nvar, mark, nbest, 0) + " penalty " +
                       std::to_string(penalty));
          ASSERT_EQ(run->status, 0);
          expectCriterionTable(run->byCriterion(), best, nbest);
        }
        EXPECT_EQ(dca.nodeCount, 1 << (free - 1));
        EXPECT_LE(bba.nodeCount, dca.nodeCount);
        for (int radius : {-1, 1, free}) {
          int pbbaCount = -1;
          for (const char* method : {"pbba", "xbba1", "xbba2", "hbba"}) {
            SCOPED_TRACE(where(method, nvar, mark, nbest, radius) + " penalty " +
                         std::to_string(penalty));
            const EntryCall run = runEntry(z, method, mark, nbest, radius, penalty);
            ASSERT_EQ(run.status, 0);
            expectCriterionTable(run.byCriterion(), best, nbest);
            const std::string name = method;
            if (name == "pbba") pbbaCount = run.nodeCount;
            if (name == "hbba") {
              EXPECT_EQ(run.nodeCount, pbbaCount);
            }
            // As in the per-size test, hbba is covered through its equality with pbba.
            if (radius >= free && name != "hbba") {
              EXPECT_EQ(run.nodeCount, bba.nodeCount);
            }
          }
        }
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExactCriterion, ::testing::ValuesIn(dataCases({3, 4, 6, 8, 10})),
                         dataCaseName);

// The branch-and-bound searches do cut: on data with a clear structure they expand fewer
// nodes than the exhaustive walk.
TEST(BranchAndBound, CutsSubtrees) {
  // The comparison below is strict. The exhaustive-table tests only ask for no more nodes than
  // dca, and a bound that never cut anything would satisfy them.
  const Matrix z = dataFor(10, 4);
  for (double penalty : {0.0, 2.0}) {
    const EntryCall dca = runEntry(z, "dca", 0, 1, 0, penalty);
    for (const char* method : {"bba", "pbba", "xbba1", "xbba2"}) {
      const EntryCall run = runEntry(z, method, 0, 1, 0, penalty);
      EXPECT_LT(run.nodeCount, dca.nodeCount) << method << " penalty " << penalty;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// hbba with tolerances above one
// ---------------------------------------------------------------------------------------------

struct HbbaOut {
  // heap gives the slot of each rank, and vars holds nvar entries per slot.
  std::vector<int> heap, vars;
  std::vector<double> rss;
  int count = 0;
};

// Calls the template directly, without the entry. f holds one factor per size of the table, f[h]
// belonging to size mark + 1 + h, so it needs nvar - mark elements.
HbbaOut runHbba(const Matrix& z, int mark, int nbest, int radius, const std::vector<double>& f) {
  const int nvar = z.cols - 1;
  // The table has nbest slots for each size from mark + 1 to nvar; the cast makes the product a
  // std::size_t one.
  const std::size_t nslots = std::size_t(nvar - mark) * nbest;
  HbbaOut out;
  // The buffers start with values no finished table holds, so a slot the search failed to
  // initialise shows up in the checks.
  out.heap.assign(nslots, -3);
  out.rss.assign(nslots, -3.0);
  out.vars.assign(nslots * nvar, -3);
  const std::vector<int> which = vesk::test::iota(nvar);
  out.count =
      vesk::subset::hbba<double>(z.rows, nvar, mark, nbest, radius, which.data(), z.data(), z.ld,
                                 out.heap.data(), out.rss.data(), out.vars.data(), f.data());
  return out;
}

class HbbaTolerance : public ::testing::TestWithParam<DataCase> {};

// Rank b of size m lies between the true b-th best RSS and f_m times it.
TEST_P(HbbaTolerance, EveryRankWithinItsSizesFactor) {
  // With factors above one the search may return other subsets than the best, so the results
  // cannot be compared with the exhaustive table directly. Each rank is instead checked against an
  // interval, and each reported subset for being genuine.
  const int nvar = GetParam().nvar;
  std::mt19937_64 rng(900 + nvar);
  for (int rep = 0; rep < 3; ++rep) {
    const Matrix z = dataOfKind(GetParam().kind, nvar, 700 + 10 * nvar + rep);
    for (int mark = 0; mark < nvar; ++mark) {
      const int free = nvar - mark;
      const auto all = vesk::test::allSubsets(z, nvar, mark, vesk::test::iota(nvar));
      for (int nbest : {1, 3}) {
        std::vector<double> f(std::size_t(std::max(free, 1)));
        // The generator lives across repetitions, so every configuration gets different factors, a
        // separate one for each size.
        for (double& x : f) x = std::uniform_real_distribution<double>(1.0, 1.6)(rng);
        // Picks a radius by repetition, shifted by one place for nbest 3. nbest 1 sees -1, 0, 2
        // and nbest 3 sees 0, 2, free; repetition 2 with nbest 3 takes index 3, which is free.
        const int radius = std::vector<int>{-1, 0, 2, free}[rep + (nbest == 3)];
        const HbbaOut out = runHbba(z, mark, nbest, radius, f);
        const auto got = vesk::test::readPerSize(nvar, mark, nbest, out.heap, out.rss, out.vars);
        const auto best = vesk::test::bestPerSize(all, nvar, mark, nbest);
        SCOPED_TRACE(where("hbba", nvar, mark, nbest, radius) + " rep " + std::to_string(rep));
        EXPECT_GE(out.count, 1);
        EXPECT_LE(out.count, 1 << (free - 1));
        for (int h = 0; h < free; ++h) {
          const int m = mark + 1 + h;
          std::set<std::vector<int>> distinct;
          for (int b = 0; b < nbest; ++b) {
            const SlotRow& row = got[h][b];
            // Tolerances may change which subsets are found but not how many: a rank stays empty
            // exactly when the size has too few subsets.
            if (b >= int(best[h].size())) {
              EXPECT_EQ(row.rss, DBL_MAX);
              continue;
            }
            ASSERT_NE(row.rss, DBL_MAX) << "size " << m << " rank " << b;
            const double truth = best[h][b].rss;
            // The b-th smallest RSS among distinct real subsets cannot lie below the true b-th
            // best. The small slack absorbs rounding only.
            EXPECT_GE(row.rss, truth * (1 - 1e-10)) << "size " << m << " rank " << b;
            // With a factor of 1.5 and a true value of 10, any RSS up to 15 is accepted at this
            // rank.
            EXPECT_LE(row.rss, f[h] * truth * (1 + 1e-10)) << "size " << m << " rank " << b;
            // A real subset of the size with the kept variables, and its own RSS.
            ASSERT_EQ(int(row.vars.size()), m);
            for (int i = 0; i < mark; ++i) EXPECT_EQ(row.vars[i], i);
            // Recomputes the RSS from the data by a separate least-squares fit, so a value stored
            // beside the wrong variables is caught.
            EXPECT_TRUE(
                vesk::test::relClose(row.rss, double(vesk::test::lsRss(z, row.vars, nvar)), 1e-10));
            if (b > 0) {
              EXPECT_GE(row.rss, got[h][b - 1].rss);
            }
            // insert reports false for a list already present. Without this check a repeated good
            // subset could fill several ranks and still pass the interval test.
            EXPECT_TRUE(distinct.insert(row.vars).second) << "subset reported twice";
          }
        }

        // The entry runs the same search with the tolerances of sizes 1 .. nvar.
        EntryCall call(z, mark, nbest, "hbba");
        call.radius = radius;
        // The entry indexes tolerances by size from 1, the template from mark + 1. With nvar 5 and
        // mark 2 the vector becomes 99, 99, f[0], f[1], f[2]. The 99s belong to sizes without
        // slots, and a shifted index would show as a differing result.
        call.tolerance.assign(std::size_t(nvar), 99.0);
        for (int h = 0; h < free; ++h) call.tolerance[mark + h] = f[h];
        call.run();
        ASSERT_EQ(call.status, 0);
        EXPECT_EQ(call.nodeCount, out.count);
        const auto viaEntry = call.perSize();
        for (int h = 0; h < free; ++h)
          for (int b = 0; b < nbest; ++b) {
            // Both paths run the same arithmetic on the same input, so equality is exact here,
            // unlike in the comparisons with the exhaustive table.
            EXPECT_EQ(viaEntry[h][b].rss, got[h][b].rss);
            if (got[h][b].rss != DBL_MAX) {
              EXPECT_EQ(viaEntry[h][b].vars, got[h][b].vars);
            }
          }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HbbaTolerance,
                         ::testing::ValuesIn(dataCases({4, 5, 6, 7, 8, 9, 10})), dataCaseName);

// ---------------------------------------------------------------------------------------------
// The exported templates against the entry
// ---------------------------------------------------------------------------------------------

struct Slots {
  // heap and vars serve both kinds of table. size, and aic below, are used only by the criterion
  // table, where a slot may hold a subset of any size.
  std::vector<int> heap, size, vars;
  std::vector<double> rss, aic;
  // Every element starts at -5, a value no initialised table contains, which makes an untouched
  // slot visible.
  Slots(std::size_t nslots, int nvar)
      : heap(nslots, -5),
        size(nslots, -5),
        vars(nslots * nvar, -5),
        rss(nslots, -5.0),
        aic(nslots, -5.0) {}
};

class TemplatesAgainstEntry : public ::testing::TestWithParam<int> {};

// Runs each method twice, through the templates on buffers owned by the test and through the
// entry, and requires identical values, subsets and node counts.
TEST_P(TemplatesAgainstEntry, SameTablesAndNodeCounts) {
  const int mark = GetParam();
  const int nvar = 7, nbest = 3, radius = 1;
  const Matrix z = dataFor(nvar, 3131);
  const std::vector<int> which = vesk::test::iota(nvar);
  const SearchData<double> d{z.rows, nvar, mark, radius, which.data(), z.data(), z.ld};
  const std::size_t nslots = std::size_t(nvar - mark) * nbest;
  // Factors of one leave hbba exact. They are passed to every method that goes through search,
  // whichever it is.
  const std::vector<double> ones(std::size_t(nvar), 1.0);

  for (const char* method : kExactMethods) {
    SCOPED_TRACE(method);
    const std::string name = method;
    // Per-size table.
    Slots s(nslots, nvar);
    int count = 0;
    // Only xbba writes a status. For the other methods it stays 0 and the check after the branches
    // holds trivially.
    int status = 0;
    if (name == "hbba") {
      count =
          vesk::subset::hbba<double>(z.rows, nvar, mark, nbest, radius, which.data(), z.data(),
                                     z.ld, s.heap.data(), s.rss.data(), s.vars.data(), ones.data());
    } else if (name.rfind("xbba", 0) == 0) {
      count = vesk::subset::xbba<double>(method, &status, z.rows, nvar, mark, nbest, radius,
                                         which.data(), z.data(), z.ld, s.heap.data(), s.rss.data(),
                                         s.vars.data());
    } else {
      // The table works on the buffers of s, so the results are read from s once the search has
      // returned.
      PerSize t(nvar, mark, nbest, s.heap.data(), s.rss.data(), s.vars.data());
      count = int(vesk::subset::search(d, t, {vesk::subset::methodNamed(method), 1, ones.data()}));
    }
    EXPECT_EQ(status, 0);
    EntryCall call(z, mark, nbest, method);
    call.radius = radius;
    call.run();
    ASSERT_EQ(call.status, 0);
    EXPECT_EQ(call.nodeCount, count);
    const auto direct = vesk::test::readPerSize(nvar, mark, nbest, s.heap, s.rss, s.vars);
    const auto entry = call.perSize();
    for (int h = 0; h < nvar - mark; ++h)
      for (int b = 0; b < nbest; ++b) {
        EXPECT_EQ(entry[h][b].rss, direct[h][b].rss);
        std::vector<int> vars;
        // Negative entries mark unused places in a slot's variable list; they are dropped so that
        // only real variables are compared.
        for (int v : direct[h][b].vars)
          if (v >= 0) vars.push_back(v);
        EXPECT_EQ(entry[h][b].vars, vars);
      }

    // Criterion table.
    for (double penalty : {2.0, -0.5}) {
      const Aic<double> aic{penalty, LogLik<double>{z.rows, std::log(double(z.rows))}};
      // nbest slots suffice, as the criterion table is not divided by size.
      Slots c(std::size_t(nbest), nvar);
      int ccount = 0;
      int cstatus = 0;
      // Only the xbba names have their own call here; hbba takes the other branch, through search,
      // unlike in the per-size part.
      if (name.rfind("xbba", 0) == 0) {
        ccount = vesk::subset::xbba<double, Aic>(
            method, &cstatus, z.rows, nvar, mark, nbest, radius, which.data(), z.data(), z.ld,
            c.heap.data(), c.rss.data(), c.aic.data(), c.size.data(), c.vars.data(), aic);
      } else {
        ByAic t(nvar, nbest, c.heap.data(), c.rss.data(), c.aic.data(), c.size.data(),
                c.vars.data(), aic);
        ccount =
            int(vesk::subset::search(d, t, {vesk::subset::methodNamed(method), 1, ones.data()}));
      }
      EXPECT_EQ(cstatus, 0);
      EntryCall ccall(z, mark, nbest, method);
      ccall.radius = radius;
      ccall.penalty = penalty;
      ccall.run();
      ASSERT_EQ(ccall.status, 0);
      EXPECT_EQ(ccall.nodeCount, ccount);
      const auto entryRows = ccall.byCriterion();
      for (int b = 0; b < nbest; ++b) {
        // Ranks refer to slots through heap, so the rss, aic, size and vars of rank b must all be
        // read at heap[b] and not at b.
        const int slot = c.heap[b];
        EXPECT_EQ(entryRows[b].rss, c.rss[slot]);
        EXPECT_EQ(entryRows[b].crit, c.aic[slot]);
        // An empty slot has a negative size; raising it to 0 gives an empty list instead of an end
        // iterator before the begin.
        std::vector<int> vars(
            c.vars.begin() + std::ptrdiff_t(slot) * nvar,
            c.vars.begin() + std::ptrdiff_t(slot) * nvar + std::max(c.size[slot], 0));
        EXPECT_EQ(entryRows[b].vars, vars);
      }
    }
  }
}

// With nvar 7 these marks leave 7, 5, 2 and 1 free variables; the last is a tree of a single node.
INSTANTIATE_TEST_SUITE_P(Marks, TemplatesAgainstEntry, ::testing::Values(0, 2, 5, 6));

// ---------------------------------------------------------------------------------------------
// xbba with a name it does not know
// ---------------------------------------------------------------------------------------------

class XbbaUnknownName : public ::testing::TestWithParam<const char*> {};

// A refused call must still initialise the output, so that a caller who reads the table finds it
// empty and not full of leftovers.
TEST_P(XbbaUnknownName, RefusesWithStatusOneAndAnEmptyTable) {
  const char* name = GetParam();
  const int nvar = 4, mark = 1, nbest = 2;
  const Matrix z = dataFor(nvar, 17);
  const std::vector<int> which = vesk::test::iota(nvar);
  const std::size_t nslots = std::size_t(nvar - mark) * nbest;

  Slots s(nslots, nvar);
  // Starts at 0 so that the 1 checked below can only come from the call.
  int status = 0;
  EXPECT_EQ(vesk::subset::xbba<double>(name, &status, z.rows, nvar, mark, nbest, 0, which.data(),
                                       z.data(), z.ld, s.heap.data(), s.rss.data(), s.vars.data()),
            -1);
  EXPECT_EQ(status, 1);
  // The heap is the identity, a valid order of slots, so the empty table can be read by rank like
  // any other. Here there are 3 sizes of 2 ranks, hence 0 to 5.
  EXPECT_EQ(s.heap, vesk::test::iota(int(nslots)));
  EXPECT_EQ(s.rss, std::vector<double>(nslots, DBL_MAX));
  EXPECT_EQ(s.vars, std::vector<int>(nslots * nvar, -1));

  Slots c(std::size_t(nbest), nvar);
  int cstatus = 0;
  const Aic<double> aic{2.0, LogLik<double>{z.rows, std::log(double(z.rows))}};
  // The additional parentheses keep the preprocessor from splitting the macro argument at the
  // comma in the template argument list.
  EXPECT_EQ((vesk::subset::xbba<double, Aic>(
                name, &cstatus, z.rows, nvar, mark, nbest, 0, which.data(), z.data(), z.ld,
                c.heap.data(), c.rss.data(), c.aic.data(), c.size.data(), c.vars.data(), aic)),
            -1);
  EXPECT_EQ(cstatus, 1);
  EXPECT_EQ(c.heap, vesk::test::iota(nbest));
  EXPECT_EQ(c.rss, std::vector<double>(std::size_t(nbest), DBL_MAX));
  EXPECT_EQ(c.aic, std::vector<double>(std::size_t(nbest), DBL_MAX));
  EXPECT_EQ(c.size, std::vector<int>(std::size_t(nbest), -1));
  EXPECT_EQ(c.vars, std::vector<int>(std::size_t(nbest) * nvar, -1));
}

// The names include a bare prefix, a wrong digit, another case, an extra digit and a trailing
// space, so neither prefix matching nor trimming would pass.
INSTANTIATE_TEST_SUITE_P(Names, XbbaUnknownName,
                         ::testing::Values("xbba", "xbba3", "XBBA1", "xbba12", "xbba1 ", ""));

// ---------------------------------------------------------------------------------------------
// Child rules
// ---------------------------------------------------------------------------------------------

TEST(CriterionBound, SizeOfTheCheapestPenalty) {
  const Aic<double> pos{2.0, LogLik<double>{10, std::log(10.0)}};
  const Aic<double> neg{-2.0, LogLik<double>{10, std::log(10.0)}};
  const Aic<double> nan{vesk::test::kNaN, LogLik<double>{10, std::log(10.0)}};
  // A subtree whose subsets have 3 .. 5 columns.
  const vesk::subset::detail::ColumnRange columns{3, 5};
  // A positive penalty makes the smallest subset cheapest: going from 3 to 5 columns adds 2 * 2 =
  // 4 to the penalty term. With -2 the same step subtracts 4, so the bound moves to 5 columns.
  EXPECT_EQ(vesk::subset::criterionBound(pos, 5.0, columns), pos.value(3, 5.0));
  EXPECT_EQ(vesk::subset::criterionBound(neg, 5.0, columns), neg.value(5, 5.0));
  // A NaN penalty has to come through as NaN. It is tested with isnan because NaN compares unequal
  // to itself.
  EXPECT_TRUE(std::isnan(vesk::subset::criterionBound(nan, 5.0, columns)));
}

TEST(MethodNamed, WholeNamesOnly) {
  using vesk::subset::Method;
  using vesk::subset::methodNamed;
  EXPECT_EQ(methodNamed("dca"), Method::Dca);
  EXPECT_EQ(methodNamed("bba"), Method::Bba);
  EXPECT_EQ(methodNamed("pbba"), Method::Pbba);
  EXPECT_EQ(methodNamed("hbba"), Method::Hbba);
  EXPECT_EQ(methodNamed("xbba1"), Method::Xbba1);
  EXPECT_EQ(methodNamed("xbba2"), Method::Xbba2);
  // Shortened, lengthened and differently cased names all map to Unknown, so a near miss cannot
  // silently select another search.
  for (const char* name : {"DCA", "dca ", "dc", "", "xbba", "xbba3", "bbax", "pbb"})
    EXPECT_EQ(methodNamed(name), Method::Unknown) << '"' << name << '"';
}

// runSearch expands nodes until the stack is empty and sorts the table once.
TEST(RunSearch, ExhaustiveWalkWithARecordingTable) {
  // Four variables are free, so the walk expands 2^3 = 8 nodes and offers 2^4 - 1 = 15 subsets,
  // one for each nonempty choice of free variables.
  const int nvar = 6, mark = 2;
  const Matrix z = dataFor(nvar, 5);
  const std::vector<int> which = vesk::test::iota(nvar);
  vesk::subset::detail::DcaState<double> state(z.rows, nvar, mark, which.data(), z.data(), z.ld);
  vesk::test::Recorder table;
  // The first callback makes the next stacked node the work node, and the second pushes its
  // children. The search ends when no node is left on the stack.
  const int count = vesk::subset::runSearch(
      state, table, [&] { state.nextNode(); }, [&] { return vesk::subset::allChildren(state); });
  EXPECT_EQ(count, 1 << (nvar - mark - 1));
  EXPECT_EQ(table.sorts, 1);
  EXPECT_EQ(table.offers.size(), (1u << (nvar - mark)) - 1);
}

// A watch sees every expanded node after its children are pushed, and stops the search (the
// table left unsorted) when it returns false.
struct CountingWatch {
  int calls = 0;
  // calls is never negative, so the default of -1 lets the search run to its end.
  int stopAfter = -1;
  std::vector<int> lastChildren;
  bool afterNode(int n, int k, int lastChild) {
    ++calls;
    // Children drop the positions k to n - 2, so a full walk reports n - 2 as the last one, and
    // the stored difference is 0.
    lastChildren.push_back(lastChild - (n - 2));  // zero for every node of a full walk
    EXPECT_LE(k, n);
    // The node at which this turns false has already been expanded, so it is included in the
    // count.
    return calls != stopAfter;
  }
  // Empty because these tests assert on expanded nodes only.
  void skippedChild(int /*n*/, int /*j*/) {}
};

TEST(RunSearch, WatchSeesEveryNodeAndCanStop) {
  // Five free variables give 16 nodes, well beyond the third one, at which the second search is
  // stopped.
  const int nvar = 6, mark = 1;
  const Matrix z = dataFor(nvar, 6);
  const std::vector<int> which = vesk::test::iota(nvar);
  {
    vesk::subset::detail::DcaState<double> state(z.rows, nvar, mark, which.data(), z.data(), z.ld);
    vesk::test::Recorder table;
    CountingWatch watch;
    const auto count = vesk::subset::runSearch(
        state, table, [&] { state.nextNode(); }, [&] { return vesk::subset::allChildren(state); },
        watch);
    EXPECT_EQ(count, 1 << (nvar - mark - 1));
    EXPECT_EQ(watch.calls, count);
    EXPECT_EQ(watch.lastChildren, std::vector<int>(std::size_t(count), 0));
    EXPECT_EQ(table.sorts, 1);
  }
  {
    // The first search has used up its stack, so the second one needs a state of its own.
    vesk::subset::detail::DcaState<double> state(z.rows, nvar, mark, which.data(), z.data(), z.ld);
    vesk::test::Recorder table;
    CountingWatch watch;
    watch.stopAfter = 3;
    const auto count = vesk::subset::runSearch(
        state, table, [&] { state.nextNode(); }, [&] { return vesk::subset::allChildren(state); },
        watch);
    // The stopping node counts: the result is 3, not 2.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(watch.calls, 3);
    EXPECT_EQ(table.sorts, 0);
  }
}

}  // namespace
