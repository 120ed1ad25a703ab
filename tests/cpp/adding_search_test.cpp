// The search that builds subsets of small sizes by adding columns: its tables against brute
// force over every subset and against the dropping tree (dca, which never adds), per size and
// by criterion, with forced columns, ranges of several shapes, near-collinear columns and
// exact ties; a stop through the watch; where the driver chooses it; its storage.

#include "subset/detail/adding_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "subset/detail/adding_cost.h"
#include "subset/detail/owned_table.h"
#include "subset/driver.h"
#include "subset/search_bytes.h"
#include "test_support.h"

namespace {

using vesk::subset::Method;
using vesk::subset::OwnCuts;
using vesk::subset::SearchData;
using vesk::subset::Criteria::Aic;
using vesk::subset::Criteria::Form;
using vesk::subset::detail::AddingSearch;
using vesk::subset::detail::LogLik;
using vesk::subset::detail::SizeRange;
using vesk::test::Matrix;
using PerSizeTable = vesk::subset::detail::OwnedTable<double, vesk::subset::detail::Criteria::None>;
using CriterionTable = vesk::subset::detail::OwnedTable<double, Aic>;

enum class Design { Random, Correlated, NearCollinear };

struct AddingCase {
  const char* name;
  Design design;
  int nvar;
  int mark;
  SizeRange sizes;
};

void PrintTo(const AddingCase& c, std::ostream* os) { *os << c.name; }

Matrix dataOf(const AddingCase& c) {
  const int nobs = c.nvar + 15;
  if (c.design == Design::Random)
    return vesk::test::randomData(nobs, c.nvar, 77u + unsigned(c.nvar));
  if (c.design == Design::Correlated) return vesk::test::structuredData(nobs, c.nvar, 31u);
  // Column 3 is column 1 plus a perturbation at the rounding level of the cross-products, and
  // column 5 nearly the sum of columns 2 and 4: their pivots vanish in a sweep.
  Matrix z = vesk::test::randomData(nobs, c.nvar, 5u);
  vesk::test::Rng rng(9);
  for (int i = 0; i < nobs; ++i) {
    z(i, 3) = z(i, 1) + 1e-7 * vesk::test::normal(rng);
    z(i, 5) = z(i, 2) + z(i, 4) + 1e-9 * vesk::test::normal(rng);
    z(i, c.nvar) += 0.5 * z(i, 3);
  }
  return z;
}

// A row of a table: size, RSS, criterion value and variables.
struct Row {
  int size;
  double rss;
  double value;
  std::vector<int> vars;
};

template <class Table>
std::vector<Row> rowsOf(const Table& table) {
  std::vector<Row> rows;
  vesk::subset::detail::forEachRow(table, [&](const vesk::subset::detail::TableRow<double>& r) {
    if (r.filled)
      rows.push_back({r.size, r.rss, r.value, std::vector<int>(r.vars, r.vars + r.size)});
  });
  return rows;
}

void expectSameRows(const std::vector<Row>& got, const std::vector<Row>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].size, want[i].size) << "row " << i;
    EXPECT_EQ(got[i].vars, want[i].vars) << "row " << i;
    EXPECT_TRUE(vesk::test::relClose(got[i].rss, want[i].rss, tol))
        << "row " << i << ": " << got[i].rss << " vs " << want[i].rss;
  }
}

// The subsets of the sizes kept, fitted from scratch, as rows of a per-size table (nbest per
// size, ascending RSS) or of a criterion table.
std::vector<Row> bruteForce(const Matrix& z, const AddingCase& c, int nbest, double penalty) {
  const std::vector<int> which = vesk::test::iota(c.nvar);
  std::vector<vesk::test::Subset> kept;
  for (auto& s : vesk::test::allSubsets(z, c.nvar, c.mark, which))
    if (c.sizes.holds(int(s.vars.size()))) kept.push_back(s);
  std::vector<Row> rows;
  if (penalty == 0) {
    for (const auto& best : vesk::test::bestPerSize(kept, c.nvar, c.mark, nbest))
      for (const auto& s : best) rows.push_back({int(s.vars.size()), s.rss, s.rss, s.vars});
  } else {
    for (const auto& s : vesk::test::bestByCriterion(kept, z.rows, penalty, nbest))
      rows.push_back({int(s.vars.size()), s.rss, s.crit, s.vars});
  }
  return rows;
}

SearchData<double> dataFor(const Matrix& z, const AddingCase& c, const std::vector<int>& which) {
  SearchData<double> d{z.rows, c.nvar, c.mark, 1, which.data(), z.data(), z.ld};
  d.sizes = c.sizes;
  return d;
}

// The adding search alone, on the factor of z, into a fresh table of the sizes of c.
template <class Owned>
std::vector<Row> byAdding(const Matrix& z, const AddingCase& c, Owned& owned,
                          std::int64_t* refits = nullptr) {
  const std::vector<int> which = vesk::test::iota(c.nvar);
  const auto r = vesk::subset::detail::triangleOf(z.rows, c.nvar + 1, z.data(), z.ld);
  owned.table.keepSizes(c.sizes);
  AddingSearch<double> adding(c.nvar, c.mark, which.data(), r.data(), r.ld(), c.sizes);
  const OwnCuts<decltype(owned.table)> cuts{owned.table, vesk::subset::detail::markOf(owned.table)};
  vesk::subset::NoWatch watch;
  EXPECT_TRUE(adding.run(owned.table, cuts, watch));
  owned.table.sortSubsets();
  if (refits != nullptr) *refits = adding.refitCount;
  return rowsOf(owned.table);
}

// The dropping tree (dca) on the same data.
template <class Owned>
std::vector<Row> byTree(const Matrix& z, const AddingCase& c, Owned& owned) {
  const std::vector<int> which = vesk::test::iota(c.nvar);
  const double one = 1.0;
  vesk::subset::search(dataFor(z, c, which), owned.table, {Method::Dca, 1, &one});
  return rowsOf(owned.table);
}

Aic<double> criterionFor(int nobs, double penalty) {
  return {penalty, LogLik<double>{nobs, std::log(double(nobs))}};
}

const AddingCase kCases[] = {
    {"UpToThree", Design::Random, 12, 1, {1, 4}},
    {"OneSize", Design::Random, 12, 1, {3, 3}},
    {"FromTwoToFive", Design::Correlated, 13, 1, {3, 6}},
    {"NoneForced", Design::Random, 11, 0, {1, 3}},
    {"ThreeForced", Design::Correlated, 12, 3, {4, 6}},
    {"SingleFree", Design::Random, 10, 1, {2, 2}},
    {"Everything", Design::Random, 9, 1, {1, 9}},
    {"NearCollinear", Design::NearCollinear, 12, 1, {1, 5}},
    {"NearCollinearLarge", Design::NearCollinear, 10, 0, {2, 6}},
};

class AddingSearchCases : public ::testing::TestWithParam<AddingCase> {};

TEST_P(AddingSearchCases, PerSizeEqualsBruteForceAndTheTree) {
  const AddingCase& c = GetParam();
  const Matrix z = dataOf(c);
  for (int nbest : {1, 3}) {
    SCOPED_TRACE("nbest " + std::to_string(nbest));
    PerSizeTable adding(c.nvar, c.mark, nbest), tree(c.nvar, c.mark, nbest);
    const std::vector<Row> got = byAdding(z, c, adding);
    expectSameRows(got, byTree(z, c, tree), 1e-9);
    expectSameRows(got, bruteForce(z, c, nbest, 0), 1e-8);
  }
}

TEST_P(AddingSearchCases, CriterionEqualsBruteForceAndTheTree) {
  const AddingCase& c = GetParam();
  const Matrix z = dataOf(c);
  for (double penalty : {2.0, std::log(double(z.rows)), -1.5})
    for (int nbest : {1, 3}) {
      SCOPED_TRACE("penalty " + std::to_string(penalty) + ", nbest " + std::to_string(nbest));
      CriterionTable adding(c.nvar, nbest, criterionFor(z.rows, penalty));
      CriterionTable tree(c.nvar, nbest, criterionFor(z.rows, penalty));
      const std::vector<Row> got = byAdding(z, c, adding);
      expectSameRows(got, byTree(z, c, tree), 1e-9);
      expectSameRows(got, bruteForce(z, c, nbest, penalty), 1e-8);
    }
}

// Cp and adjusted R2 (subset/aic.h): the RSS at which each reaches the cut is its own inverse,
// and the subsets refitted by it are those the exhaustive tree keeps.
TEST_P(AddingSearchCases, CpAndAdjustedR2EqualTheTree) {
  const AddingCase& c = GetParam();
  const Matrix z = dataOf(c);
  const double sigma2 =
      double(vesk::test::lsRss(z, vesk::test::iota(c.nvar), c.nvar)) / (z.rows - c.nvar);
  const double s2 = double(vesk::test::lsRss(z, {}, c.nvar)) / (z.rows - 1);
  const Aic<double> forms[] = {
      {2.0, LogLik<double>{z.rows, std::log(double(z.rows))}, Form::Cp, sigma2},
      {1.0, LogLik<double>{z.rows, std::log(double(z.rows))}, Form::AdjR2, s2}};
  for (const Aic<double>& criterion : forms)
    for (int nbest : {1, 3}) {
      SCOPED_TRACE("form " + std::to_string(int(criterion.form)) + ", nbest " +
                   std::to_string(nbest));
      CriterionTable adding(c.nvar, nbest, criterion), tree(c.nvar, nbest, criterion);
      expectSameRows(byAdding(z, c, adding), byTree(z, c, tree), 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Designs, AddingSearchCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AddingCase>& info) {
                           return std::string(info.param.name);
                         });

// On well-conditioned data only subsets near the cut values are refitted: far fewer than the
// subsets screened.
TEST(AddingSearch, RefitsFewSubsets) {
  const AddingCase c{"Wide", Design::Random, 40, 1, {1, 4}};
  const Matrix z = dataOf(c);
  PerSizeTable owned(c.nvar, c.mark, 2);
  std::int64_t refits = 0;
  byAdding(z, c, owned, &refits);
  EXPECT_LT(refits, std::int64_t(vesk::test::binomial(39, 3) / 20));
}

// Exact ties: orthogonal unit columns, given as the identity triangle, and a response of ones
// and twos, so that every RSS is an integer that the adding search computes exactly and many
// subsets of a size share it: the tables' order alone decides which are kept. (The dropping
// tree's rotations round these RSS values differently from subset to subset, so it is no
// oracle here.) Expected: every subset, its RSS the squares of the response in the rows of
// the columns it lacks, ranked by the tables' order.
TEST(AddingSearch, ExactTiesFollowTheTablesOrder) {
  const int nvar = 9, nobs = 12, mark = 1;
  Matrix r(nvar + 1, nvar + 1);
  std::vector<double> y(std::size_t(nvar + 1));
  for (int i = 0; i <= nvar; ++i) y[std::size_t(i)] = r(i, nvar) = i % 3 == 1 ? 2 : 1;
  for (int i = 0; i < nvar; ++i) r(i, i) = 1;
  const std::vector<int> which = vesk::test::iota(nvar);
  struct Exact {
    int size;
    double rss, value;
    std::vector<int> vars;
  };
  for (const SizeRange sizes : {SizeRange{1, 4}, SizeRange{2, 3}, SizeRange{3, 5}})
    for (double penalty : {0.0, 2.0, -3.0})
      for (int nbest : {1, 3}) {
        SCOPED_TRACE("sizes " + std::to_string(sizes.smallest) + ".." +
                     std::to_string(sizes.largest) + ", penalty " + std::to_string(penalty) +
                     ", nbest " + std::to_string(nbest));
        const Aic<double> aic = criterionFor(nobs, penalty);
        std::vector<Exact> all;
        for (std::uint32_t bits = 1; bits < (1u << (nvar - mark)); ++bits) {
          Exact e{mark, y[std::size_t(nvar)] * y[std::size_t(nvar)], 0, {0}};
          for (int f = 0; f < nvar - mark; ++f) {
            const double yi = y[std::size_t(mark + f)];
            if (bits & (1u << f)) {
              e.vars.push_back(mark + f);
              ++e.size;
            } else {
              e.rss += yi * yi;
            }
          }
          if (!sizes.holds(e.size)) continue;
          e.value = penalty == 0 ? e.rss : aic.value(e.size, e.rss);
          all.push_back(e);
        }
        std::sort(all.begin(), all.end(), [](const Exact& a, const Exact& b) {
          if (a.value != b.value) return a.value < b.value;
          return vesk::subset::detail::subsetBefore(a.size, a.vars.data(), b.size, b.vars.data());
        });
        std::vector<Row> want;
        for (int size = mark + 1; size <= nvar; ++size) {
          int kept = 0;
          for (const Exact& e : all)
            if ((penalty != 0 || e.size == size) && kept < nbest) {
              want.push_back({e.size, e.rss, e.value, e.vars});
              ++kept;
            }
          if (penalty != 0) break;
        }
        AddingSearch<double> adding(nvar, mark, which.data(), r.data(), r.ld, sizes);
        vesk::subset::NoWatch watch;
        if (penalty == 0) {
          PerSizeTable owned(nvar, mark, nbest);
          owned.table.keepSizes(sizes);
          adding.run(owned.table, OwnCuts<decltype(owned.table)>{owned.table, mark}, watch);
          owned.table.sortSubsets();
          expectSameRows(rowsOf(owned.table), want, 0);
        } else {
          CriterionTable owned(nvar, nbest, aic);
          owned.table.keepSizes(sizes);
          adding.run(owned.table, OwnCuts<decltype(owned.table)>{owned.table, 0}, watch);
          owned.table.sortSubsets();
          expectSameRows(rowsOf(owned.table), want, 0);
        }
      }
}

// A watch that stops the search at its first look.
struct StoppingWatch {
  int looks = 0;
  bool afterNode(int, int, int) { return true; }
  void skippedChild(int, int) {}
  bool observe(double settled, std::uint64_t nodes) {
    ++looks;
    EXPECT_GE(settled, 0.0);
    EXPECT_GT(nodes, 0u);
    return false;
  }
};

// Every exact method but dca on a wide design with a small largest size goes through the
// adding search: the same table as dca, and it stops when the watch says so.
TEST(AddingSearch, DriverChoosesItAndTheWatchStopsIt) {
  const AddingCase c{"Wide", Design::Correlated, 45, 1, {2, 4}};
  const Matrix z = dataOf(c);
  const std::vector<int> which = vesk::test::iota(c.nvar);
  const SearchData<double> d = dataFor(z, c, which);
  PerSizeTable tree(c.nvar, c.mark, 2);
  const std::vector<Row> want = byTree(z, c, tree);
  const std::vector<double> tolerance(std::size_t(c.nvar), 1.0);
  const double* ones = tolerance.data();
  for (Method method : {Method::Bba, Method::Pbba, Method::Xbba1, Method::Xbba2}) {
    SCOPED_TRACE(int(method));
    EXPECT_TRUE(vesk::subset::detail::addsColumns(d, method));
    PerSizeTable owned(c.nvar, c.mark, 2);
    const std::int64_t nodes = vesk::subset::search(d, owned.table, {method, 3, ones});
    // The adding walk's nodes: the subsets of at most two of the 44 free columns that have a
    // column after their last one.
    EXPECT_EQ(nodes, std::int64_t(1 + 43 + vesk::test::binomial(43, 2)));
    expectSameRows(rowsOf(owned.table), want, 1e-9);

    PerSizeTable stopped(c.nvar, c.mark, 2);
    StoppingWatch watch;
    vesk::subset::search(d, stopped.table, {method, 1, ones}, watch);
    EXPECT_EQ(watch.looks, 1);
  }
  for (Method method : {Method::Dca, Method::Hbba})
    EXPECT_FALSE(vesk::subset::detail::addsColumns(d, method));
}

// Where the adding search is chosen: single columns without needs, a largest size, and a cost
// below the tree's; and never when the environment variable asks for the dropping tree.
TEST(AddingSearch, ChosenOnlyWhereItPays) {
  const int nvar = 60;
  const Matrix z = vesk::test::randomData(70, nvar, 3);
  const std::vector<int> which = vesk::test::iota(nvar);
  std::vector<int> ones(std::size_t(nvar), 1), blocks(std::size_t(nvar / 2), 2);
  const vesk::subset::detail::UnitLayout single{nvar, ones.data(), nullptr, nullptr};
  const vesk::subset::detail::UnitLayout pairs{nvar / 2, blocks.data(), nullptr, nullptr};
  struct Choice {
    SizeRange sizes;
    const vesk::subset::detail::UnitLayout* units;
    bool adds;
  };
  const Choice choices[] = {
      {{1, 4}, nullptr, true}, {{1, 4}, &single, true},   {{1, 4}, &pairs, false},
      {{}, nullptr, false},    {{1, 30}, nullptr, false}, {{5, 5}, nullptr, true},
  };
  for (const Choice& ch : choices) {
    SearchData<double> d{z.rows, nvar, 1, 1, which.data(), z.data(), z.ld};
    d.sizes = ch.sizes;
    d.units = ch.units;
    EXPECT_EQ(vesk::subset::detail::addsColumns(d, Method::Bba), ch.adds)
        << ch.sizes.smallest << ".." << ch.sizes.largest;
  }
  SearchData<double> d{z.rows, nvar, 1, 1, which.data(), z.data(), z.ld};
  d.sizes = {1, 4};
  setenv("VESKAL_DROPPING_TREE", "1", 1);
  EXPECT_FALSE(vesk::subset::detail::addsColumns(d, Method::Bba));
  setenv("VESKAL_DROPPING_TREE", "0", 1);
  EXPECT_TRUE(vesk::subset::detail::addsColumns(d, Method::Bba));
  unsetenv("VESKAL_DROPPING_TREE");
  EXPECT_FALSE(vesk::subset::detail::addingPays(20, 10));
  EXPECT_TRUE(vesk::subset::detail::addingPays(149, 3));
}

// The adding search takes no more than one thread's share of what searchBytes allows.
TEST(AddingSearch, StorageWithinTheSearchsBytes) {
  for (int nvar : {5, 40, 150})
    for (int mark : {0, 1, 3})
      for (int largestFree : {1, 3, nvar - mark}) {
        EXPECT_LE(AddingSearch<double>::bytes(nvar, mark, largestFree),
                  vesk::subset::searchBytes(nvar, nvar, mark, 1, false, 1))
            << nvar << " " << mark << " " << largestFree;
      }
}

// Initial cut values just above the best RSS of each size leave the best subsets in the table.
TEST(AddingSearch, InitialCutsKeepTheBest) {
  const AddingCase c{"Cut", Design::Random, 30, 1, {1, 4}};
  const Matrix z = dataOf(c);
  const std::vector<int> which = vesk::test::iota(c.nvar);
  PerSizeTable tree(c.nvar, c.mark, 1);
  const std::vector<Row> want = byTree(z, c, tree);
  std::vector<double> cuts(std::size_t(c.nvar - c.mark), -INFINITY);
  for (const Row& row : want) cuts[std::size_t(row.size - c.mark - 1)] = row.rss * (1 + 1e-12);
  vesk::subset::SearchOptions<double> o{Method::Bba, 1};
  o.initialCuts = cuts.data();
  PerSizeTable owned(c.nvar, c.mark, 1);
  ASSERT_TRUE(vesk::subset::detail::addsColumns(dataFor(z, c, which), Method::Bba));
  vesk::subset::search(dataFor(z, c, which), owned.table, o);
  expectSameRows(rowsOf(owned.table), want, 1e-9);
}

// Fewer rows than columns: a factor without full rank, padded with zero rows, whose subsets of
// the sizes kept (fewer columns than rows) are built by adding columns whatever the method,
// each tested for its rank. Column 5 is the sum of columns 2 and 3, column 7 repeats column 4
// and column 9 is zero: the subsets that hold a dependent set are never offered. Expected per
// size: the RSS of rank b is the b-th smallest over the subsets of full rank, and every
// subset kept is of full rank with its own RSS.
TEST(AddingSearch, WideFactorKeepsTheBestSubsetsOfFullRank) {
  const int nobs = 9, nvar = 14, mark = 1, nbest = 3;
  const SizeRange sizes{1, 5};
  Matrix z = vesk::test::randomData(nobs, nvar, 41u);
  for (int i = 0; i < nobs; ++i) {
    z(i, 0) = 1;
    z(i, 5) = z(i, 2) + z(i, 3);
    z(i, 7) = z(i, 4);
    z(i, 9) = 0;
  }
  // The rank test of lm(): no column keeps 1e-14 or less of its sum of squares once the
  // columns before it are swept out (Gram-Schmidt in long double).
  auto fullRank = [&](const std::vector<int>& cols) {
    std::vector<std::vector<long double>> q;
    for (int c : cols) {
      std::vector<long double> v(static_cast<std::size_t>(nobs));
      long double own = 0;
      for (int r = 0; r < nobs; ++r) own += (v[std::size_t(r)] = z(r, c)) * z(r, c);
      for (int pass = 0; pass < 2; ++pass)
        for (const auto& u : q) {
          long double d = 0;
          for (int r = 0; r < nobs; ++r) d += u[std::size_t(r)] * v[std::size_t(r)];
          for (int r = 0; r < nobs; ++r) v[std::size_t(r)] -= d * u[std::size_t(r)];
        }
      long double left = 0;
      for (long double x : v) left += x * x;
      if (!(left > 1e-14L * own)) return false;
      for (long double& x : v) x /= std::sqrt(left);
      q.push_back(std::move(v));
    }
    return true;
  };
  std::vector<std::vector<double>> truth(std::size_t(sizes.largest + 1));
  for (const auto& s : vesk::test::allSubsets(z, nvar, mark, vesk::test::iota(nvar)))
    if (sizes.holds(int(s.vars.size())) && fullRank(s.vars))
      truth[s.vars.size()].push_back(s.rss);
  for (auto& t : truth) std::sort(t.begin(), t.end());
  const std::vector<int> which = vesk::test::iota(nvar);
  for (Method method : {Method::Dca, Method::Xbba2, Method::Hbba}) {
    SCOPED_TRACE(int(method));
    SearchData<double> d{nobs, nvar, mark, 1, which.data(), z.data(), z.ld};
    d.sizes = sizes;
    d.fullRankRoot = false;
    ASSERT_TRUE(vesk::subset::detail::addsColumns(d, method));
    const std::vector<double> tolerance(std::size_t(nvar), 1.0);
    PerSizeTable owned(nvar, mark, nbest);
    vesk::subset::search(d, owned.table, {method, 1, tolerance.data()});
    std::vector<int> kept(std::size_t(sizes.largest + 1), 0);
    for (const Row& row : rowsOf(owned.table)) {
      const int rank = kept[std::size_t(row.size)]++;
      ASSERT_LT(rank, int(truth[std::size_t(row.size)].size()));
      EXPECT_TRUE(vesk::test::relClose(row.rss, truth[std::size_t(row.size)][std::size_t(rank)],
                                       1e-9))
          << "size " << row.size << " rank " << rank;
      EXPECT_TRUE(fullRank(row.vars)) << "size " << row.size << " rank " << rank;
      EXPECT_TRUE(vesk::test::relClose(row.rss, double(vesk::test::lsRss(z, row.vars, nvar)),
                                       1e-9));
    }
    for (int size = mark + 1; size <= sizes.largest; ++size)
      EXPECT_EQ(kept[std::size_t(size)],
                std::min<int>(nbest, int(truth[std::size_t(size)].size())))
          << "size " << size;
  }
}

}  // namespace
