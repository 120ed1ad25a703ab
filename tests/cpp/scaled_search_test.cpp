// scaledSearch (subset/scaled_search.h): the table of a design whose columns and response are
// scaled is the table of the design, the RSS scaled with the response's square, for every
// method on one and several threads, per size and by criterion; what no double holds is
// refused.

#include "subset/scaled_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "subset/aic.h"
#include "subset/detail/kernels/triangle.h"
#include "subset/detail/owned_table.h"
#include "subset/detail/table_rows.h"
#include "test_support.h"

namespace {

using vesk::subset::Method;
using vesk::subset::SearchData;
using vesk::subset::Criteria::Aic;
namespace detail = vesk::subset::detail;

constexpr Method kMethods[] = {Method::Dca,  Method::Bba,   Method::Pbba,
                               Method::Hbba, Method::Xbba1, Method::Xbba2};

struct Row {
  int size;
  double rss;
  double value;
  std::vector<int> vars;
};

// The triangle of the data with column c multiplied by scale[c].
std::vector<double> scaledTriangle(const vesk::test::Matrix& z, const std::vector<double>& scale) {
  const int order = z.cols;
  std::vector<double> r = detail::triangleOf(z.rows, order, z.data(), z.ld).r;
  for (int c = 0; c < order; ++c)
    for (int i = 0; i <= c; ++i) r[std::size_t(i) + std::size_t(c) * order] *= scale[c];
  return r;
}

// The search of the triangle as the R interface's entry runs it (every bound and shortcut on),
// per size (penalty 0) or by criterion; sets problem when the search refused the data.
std::vector<Row> searched(const std::vector<double>& r, int nobs, int nvar, Method method,
                          int threads, double penalty, const char** problem) {
  std::vector<int> which(static_cast<std::size_t>(nvar));
  for (int i = 0; i < nvar; ++i) which[std::size_t(i)] = i;
  const int ld = nvar + 1;
  SearchData<double> data{ld, nvar, 1, 2, which.data(), r.data(), ld};
  data.upperTriangular = true;
  data.childBounds = true;
  data.dropBound = true;
  data.earlyCuts = true;
  data.listsSmallest = true;
  const std::vector<double> ones(std::size_t(nvar), 1.0);
  std::vector<Row> rows;
  auto keep = [&rows](const detail::TableRow<double>& row) {
    if (row.filled) rows.push_back({row.size, row.rss, row.value, {row.vars, row.vars + row.size}});
  };
  if (penalty == 0) {
    detail::OwnedTable<double, detail::Criteria::None> owned(nvar, 1, 2);
    *problem =
        vesk::subset::scaledSearch(data, owned.table, {method, threads, ones.data()}).problem;
    detail::forEachRow(owned.table, keep);
  } else {
    const Aic<double> aic{penalty, {nobs, std::log(double(nobs))}};
    detail::OwnedTable<double, Aic> owned(nvar, 3, aic);
    *problem =
        vesk::subset::scaledSearch(data, owned.table, {method, threads, ones.data()}).problem;
    detail::forEachRow(owned.table, keep);
  }
  return rows;
}

TEST(ScaledSearch, RescaledDesignGivesTheRescaledTable) {
  const int nobs = 40, nvar = 14;
  const vesk::test::Matrix z = vesk::test::randomData(nobs, nvar, 4242);
  const std::vector<double> unit(std::size_t(nvar) + 1, 1.0);
  // Scales of every column alike, and of each column its own (the response apart).
  std::vector<std::vector<double>> scales;
  for (double s : {1e-150, 1e-85, 1e80, 1e150, std::ldexp(1.0, -500), std::ldexp(1.0, 500)})
    scales.push_back(std::vector<double>(std::size_t(nvar) + 1, s));
  std::vector<double> mixed(std::size_t(nvar) + 1);
  for (int c = 0; c <= nvar; ++c) mixed[std::size_t(c)] = std::pow(10.0, 140 - 20 * c);
  scales.push_back(mixed);
  for (double penalty : {0.0, std::log(double(nobs))})
    for (Method method : kMethods)
      for (int threads : {1, 3}) {
        const char* problem = nullptr;
        const std::vector<Row> want =
            searched(scaledTriangle(z, unit), nobs, nvar, method, threads, penalty, &problem);
        ASSERT_EQ(problem, nullptr);
        for (const std::vector<double>& scale : scales) {
          SCOPED_TRACE("method " + std::to_string(int(method)) + ", threads " +
                       std::to_string(threads) + ", penalty " + std::to_string(penalty) +
                       ", first scale " + std::to_string(std::log10(scale[0])));
          const std::vector<Row> got = searched(scaledTriangle(z, scale), nobs, nvar, method,
                                                threads, penalty, &problem);
          ASSERT_EQ(problem, nullptr);
          ASSERT_EQ(got.size(), want.size());
          const double square = scale[std::size_t(nvar)] * scale[std::size_t(nvar)];
          for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].size, want[i].size) << "row " << i;
            EXPECT_EQ(got[i].vars, want[i].vars) << "row " << i;
            EXPECT_TRUE(vesk::test::relClose(got[i].rss / square, want[i].rss, 1e-10))
                << "row " << i << ": " << got[i].rss / square << " vs " << want[i].rss;
            if (penalty != 0) {
              EXPECT_NEAR(got[i].value, want[i].value + nobs * std::log(square),
                          1e-9 * std::abs(want[i].value + nobs * std::log(square)) + 1e-9);
            }
          }
        }
      }
}

TEST(ScaledSearch, RefusesTablesNoDoubleHolds) {
  const int nobs = 30, nvar = 6;
  const vesk::test::Matrix z = vesk::test::randomData(nobs, nvar, 99);
  for (double s : {1e160, 1e-160})
    for (double penalty : {0.0, 2.0}) {
      const char* problem = nullptr;
      searched(scaledTriangle(z, std::vector<double>(std::size_t(nvar) + 1, s)), nobs, nvar,
               Method::Xbba2, 1, penalty, &problem);
      EXPECT_NE(problem, nullptr) << "scale " << s << ", penalty " << penalty;
    }
}

}  // namespace
