// A table whose last row is a guard row (DcaTable::setGuardRows(1)) cuts at the tie band above
// the row before it: the rows asked for are those of every subset searched, on one thread and
// on several, per size and by criterion, and the search visits no more nodes than one that
// keeps the guard row as a row of its own.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "subset/detail/owned_table.h"
#include "subset/detail/table_rows.h"
#include "subset/driver.h"
#include "test_support.h"

namespace {

using vesk::subset::Method;
using vesk::subset::SearchData;
using vesk::subset::Criteria::Aic;
using vesk::subset::detail::Criteria::None;
using vesk::subset::detail::LogLik;
using vesk::subset::detail::OwnedTable;
using vesk::test::Matrix;
using TableRow = vesk::subset::detail::TableRow<double>;

struct Found {
  std::vector<std::vector<int>> vars;  // per size (or by criterion) rank by rank
  std::vector<double> values;          // RSS per size, criterion value by criterion
  std::int64_t nodes;
};

SearchData<double> dataOf(const Matrix& z, int nvar, const std::vector<int>& which) {
  SearchData<double> d{z.rows, nvar, 1, 1, which.data(), z.data(), z.ld};
  vesk::test::setChildTests(vesk::test::kChildBounds | vesk::test::kDropBound |
                                vesk::test::kEarlyCuts | vesk::test::kListsSmallest,
                            d);
  return d;
}

// The search of the data z (column 0 forced) per size with `rows` rows, `guard` of them guard
// rows; keeps the first `asked` rows of every size.
Found perSize(const Matrix& z, int nvar, Method method, int threads, int rows, int guard,
              int asked) {
  const std::vector<int> which = vesk::test::iota(nvar);
  OwnedTable<double, None> owned(nvar, 1, rows);
  owned.table.setGuardRows(guard);
  const std::vector<double> ones(std::size_t(nvar), 1.0);
  const std::int64_t nodes =
      vesk::subset::search(dataOf(z, nvar, which), owned.table, {method, threads, ones.data()});
  Found kept{{}, {}, nodes};
  int size = 0, rank = 0;
  forEachRow(owned.table, [&](const TableRow& row) {
    if (!row.filled) return;  // a guard row may stay empty
    rank = row.size == size ? rank + 1 : 0;
    size = row.size;
    if (rank >= asked) return;
    kept.vars.emplace_back(row.vars, row.vars + row.size);
    kept.values.push_back(row.rss);
  });
  return kept;
}

Found byCriterion(const Matrix& z, int nvar, Method method, int threads, int rows, int guard,
                  int asked) {
  const std::vector<int> which = vesk::test::iota(nvar);
  const Aic<double> bic{std::log(double(z.rows)), LogLik<double>{z.rows, std::log(double(z.rows))}};
  OwnedTable<double, Aic> owned(nvar, rows, bic);
  owned.table.setGuardRows(guard);
  const double one = 1.0;
  const std::int64_t nodes =
      vesk::subset::search(dataOf(z, nvar, which), owned.table, {method, threads, &one});
  Found found{{}, {}, nodes};
  forEachRow(owned.table, [&](const TableRow& row) {
    if (!row.filled || int(found.vars.size()) >= asked) return;
    found.vars.emplace_back(row.vars, row.vars + row.size);
    found.values.push_back(row.value);
  });
  return found;
}

void expectRows(const Found& got, const std::vector<vesk::test::Subset>& want, bool byCriterion) {
  ASSERT_EQ(got.vars.size(), want.size());
  for (std::size_t r = 0; r < want.size(); ++r) {
    EXPECT_EQ(got.vars[r], want[r].vars) << "row " << r;
    const double value = byCriterion ? want[r].crit : want[r].rss;
    EXPECT_TRUE(vesk::test::relClose(got.values[r], value, 1e-10)) << "row " << r;
  }
}

TEST(GuardRow, CutValueIsTheTieBandAboveTheRowBefore) {
  OwnedTable<double, None> owned(3, 0, 3);  // sizes 1 .. 3, two rows asked and a guard row
  auto& table = owned.table;
  table.setGuardRows(1);
  const int a[] = {0}, b[] = {1}, c[] = {2};
  EXPECT_EQ(table.cutValue(1), std::numeric_limits<double>::max());
  table.addSubset(1, 5.0, a);
  EXPECT_EQ(table.cutValue(1), std::numeric_limits<double>::max());  // one row asked is empty
  table.addSubset(1, 7.0, b);
  EXPECT_EQ(table.cutValue(1), 7.0 + 7.0 * 1e-9);  // the guard row is empty
  table.addSubset(1, 7.0 + 1e-12, c);
  EXPECT_EQ(table.cutValue(1), 7.0 + 1e-12);  // the guard row lies within the band
  table.addSubset(1, 6.0, c);                  // 5, 6, 7 kept: the band of 6 is below 7
  EXPECT_EQ(table.cutValue(1), 6.0 + 6.0 * 1e-9);

  OwnedTable<double, None> plain(3, 0, 3);
  plain.table.addSubset(1, 5.0, a);
  plain.table.addSubset(1, 7.0, b);
  plain.table.addSubset(1, 6.0, c);
  EXPECT_EQ(plain.table.cutValue(1), 7.0);  // no guard row: the worst kept

  OwnedTable<double, None> lone(3, 0, 1);  // a single row cannot be a guard row
  lone.table.setGuardRows(1);
  lone.table.addSubset(1, 5.0, a);
  EXPECT_EQ(lone.table.cutValue(1), 5.0);
}

TEST(GuardRow, RowsAskedForAreTheBestOfEverySubset) {
  const int nvar = 11;
  const Matrix designs[] = {vesk::test::randomData(nvar + 10, nvar, 4101u),
                            vesk::test::structuredData(nvar + 10, nvar, 4102u),
                            vesk::test::nearSumData(nvar + 10, nvar, 4103u, 5)};
  const Method methods[] = {Method::Bba, Method::Pbba, Method::Xbba1, Method::Xbba2};
  int fewerNodes = 0;
  for (std::size_t d = 0; d < std::size(designs); ++d) {
    const Matrix& z = designs[d];
    const auto all = vesk::test::allSubsets(z, nvar, 1, vesk::test::iota(nvar));
    for (const int nbest : {1, 3}) {
      std::vector<vesk::test::Subset> wantPerSize;
      for (const auto& size : vesk::test::bestPerSize(all, nvar, 1, nbest))
        wantPerSize.insert(wantPerSize.end(), size.begin(), size.end());
      const auto wantBic =
          vesk::test::bestByCriterion(all, z.rows, std::log(double(z.rows)), nbest);
      for (const Method method : methods)
        for (const int threads : {1, 3}) {
          SCOPED_TRACE("design " + std::to_string(d) + ", nbest " + std::to_string(nbest) +
                       ", method " + std::to_string(int(method)) + ", threads " +
                       std::to_string(threads));
          const Found guarded = perSize(z, nvar, method, threads, nbest + 1, 1, nbest);
          expectRows(guarded, wantPerSize, false);
          const Found guardedBic = byCriterion(z, nvar, method, threads, nbest + 1, 1, nbest);
          expectRows(guardedBic, wantBic, true);
          if (threads != 1) continue;  // node counts on several threads vary from run to run
          const Found plain = perSize(z, nvar, method, 1, nbest + 1, 0, nbest);
          const Found plainBic = byCriterion(z, nvar, method, 1, nbest + 1, 0, nbest);
          EXPECT_LE(guarded.nodes, plain.nodes);
          EXPECT_LE(guardedBic.nodes, plainBic.nodes);
          fewerNodes += (guarded.nodes < plain.nodes) + (guardedBic.nodes < plainBic.nodes);
        }
    }
  }
  EXPECT_GE(fewerNodes, 16);  // of 48: the band cuts where the guard row's value would not
}

}  // namespace
