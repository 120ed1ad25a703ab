// The open nodes of a search that its watch stopped (SearchOptions::open, subset/driver.h):
// each is a search of its own (its kept variables forced, its variables the data), and the
// table of the stopped search with the tables of those searches holds the table of the whole
// search, for the exact methods, per size and with every child test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "subset/detail/table_rows.h"
#include "subset/driver.h"
#include "test_support.h"

namespace {

using vesk::subset::Method;
using vesk::subset::OpenNodes;
using vesk::subset::SearchData;
using vesk::test::Matrix;
using PerSize = vesk::subset::detail::DcaTable<double, vesk::subset::detail::Criteria::None>;
using TableRow = vesk::subset::detail::TableRow<double>;

// Stops the search after `left` expanded nodes.
struct StopAfter {
  int left;
  bool afterNode(int /*n*/, int /*k*/, int /*lastChild*/) { return --left > 0; }
  void skippedChild(int /*n*/, int /*j*/) {}
  bool observe(double /*settled*/, std::uint64_t /*nodes*/) { return true; }
};

// Per size, the models of a table: RSS by sorted variables.
using Models = std::map<int, std::map<std::vector<int>, double>>;

// The search of the variables `vars` (the first `kept` forced) of the data z (response last)
// into models; stopped after `stopAfter` nodes when positive, its open nodes then in *open.
void searchInto(const Matrix& z, const std::vector<int>& vars, int kept, int nbest,
                Method method, int stopAfter, Models& models, OpenNodes* open) {
  const int nvar = int(vars.size());
  Matrix piece(z.rows, nvar + 1);
  for (int i = 0; i < z.rows; ++i) {
    for (int c = 0; c < nvar; ++c) piece(i, c) = z(i, vars[std::size_t(c)]);
    piece(i, nvar) = z(i, z.cols - 1);
  }
  SearchData<double> d{piece.rows, nvar, kept, 1, vars.data(), piece.data(), piece.ld};
  vesk::test::setChildTests(vesk::test::kChildBounds | vesk::test::kDropBound |
                                vesk::test::kEarlyCuts | vesk::test::kListsSmallest,
                            d);
  const std::size_t slots = std::size_t(std::max(1, nvar - kept)) * std::size_t(nbest);
  std::vector<int> heap(slots), vs(slots * std::size_t(nvar));
  std::vector<double> rss(slots);
  PerSize table(nvar, kept, nbest, heap.data(), rss.data(), vs.data());
  const std::vector<double> ones(std::size_t(nvar), 1.0);
  vesk::subset::SearchOptions<double> o{method, 1, ones.data(), nullptr};
  o.open = open;
  if (stopAfter > 0)
    vesk::subset::search(d, table, o, StopAfter{stopAfter});
  else
    vesk::subset::search(d, table, o);
  vesk::subset::detail::forEachRow(table, [&models](const TableRow& row) {
    if (!row.filled) return;
    std::vector<int> v(row.vars, row.vars + row.size);
    std::sort(v.begin(), v.end());
    models[row.size][v] = row.rss;
  });
}

// The nbest smallest RSS of every size, with their variables.
std::vector<std::pair<double, std::vector<int>>> best(const Models& models, int nbest) {
  std::vector<std::pair<double, std::vector<int>>> out;
  for (const auto& [size, bySubset] : models) {
    std::vector<std::pair<double, std::vector<int>>> rows;
    for (const auto& [vars, rss] : bySubset) rows.push_back({rss, vars});
    std::sort(rows.begin(), rows.end());
    rows.resize(std::min(rows.size(), std::size_t(nbest)));
    out.insert(out.end(), rows.begin(), rows.end());
  }
  return out;
}

TEST(OpenNodes, StoppedSearchAndItsOpenNodesHoldTheWholeTable) {
  const int nvar = 16;
  const Matrix z = vesk::test::structuredData(60, nvar, 2027u);
  const std::vector<int> all = vesk::test::iota(nvar);
  int stoppedWithOpenNodes = 0;
  for (const Method method : {Method::Bba, Method::Xbba1, Method::Xbba2})
    for (const int nbest : {1, 3})
      for (const int stopAfter : {1, 4, 20}) {
        SCOPED_TRACE("method " + std::to_string(int(method)) + ", nbest " +
                     std::to_string(nbest) + ", stop after " + std::to_string(stopAfter));
        Models whole;
        searchInto(z, all, 1, nbest, Method::Dca, 0, whole, nullptr);
        Models pieces;
        OpenNodes open;
        searchInto(z, all, 1, nbest, method, stopAfter, pieces, &open);
        ASSERT_EQ(open.size.size(), open.kept.size());
        if (!open.size.empty()) ++stoppedWithOpenNodes;
        for (std::size_t i = 0; i < open.size.size(); ++i) {
          ASSERT_GE(open.kept[i], 1);
          ASSERT_LT(open.kept[i], open.size[i]);
          const auto first = open.vars.begin() + open.start[i];
          const std::vector<int> vars(first, first + open.size[i]);
          EXPECT_EQ(std::set<int>(vars.begin(), vars.end()).size(), vars.size());
          searchInto(z, vars, open.kept[i], nbest, method, 0, pieces, nullptr);
        }
        const auto want = best(whole, nbest);
        const auto got = best(pieces, nbest);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t r = 0; r < want.size(); ++r) {
          EXPECT_EQ(got[r].second, want[r].second) << "row " << r;
          EXPECT_TRUE(vesk::test::relClose(got[r].first, want[r].first, 1e-10)) << "row " << r;
        }
      }
  // Most stops leave nodes open (a search whose bounds settle the root's children does not).
  EXPECT_GE(stoppedWithOpenNodes, 12);
}

}  // namespace
