#ifndef VESKAL_TESTS_CPP_TEST_SUPPORT_H
#define VESKAL_TESTS_CPP_TEST_SUPPORT_H

// Shared helpers of the C++ test suites: seeded random data, least-squares fits computed from
// scratch in long double, exhaustive best-subset tables, a table that records every offer, and
// a wrapper around the R_veskal entry with sentinel-filled outputs.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "entry/r_veskal.h"
#include "subset/detail/dca_table.h"
#include "subset/detail/kernels/lapack.h"
#include "subset/detail/kernels/qrz.h"
#include "subset/detail/table_rows.h"
#include "subset/search_data.h"

namespace vesk::test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Column-major matrix with a leading dimension of its own (>= rows).
struct Matrix {
  int rows = 0;
  int cols = 0;
  int ld = 0;
  std::vector<double> a;

  Matrix() = default;
  Matrix(int rows, int cols, int ld = 0, double fill = 0.0)
      : rows(rows),
        cols(cols),
        ld(ld > 0 ? ld : std::max(rows, 1)),
        a(std::size_t(this->ld) * std::size_t(std::max(cols, 1)), fill) {}

  double& operator()(int i, int j) { return a[std::size_t(i) + std::size_t(j) * ld]; }
  double operator()(int i, int j) const { return a[std::size_t(i) + std::size_t(j) * ld]; }
  double* data() { return a.data(); }
  const double* data() const { return a.data(); }
};

using Rng = std::mt19937_64;

inline double normal(Rng& rng) { return std::normal_distribution<double>(0.0, 1.0)(rng); }
inline double uniform(Rng& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// nobs x (nvar + 1) data [X y]: standard normal X, y = X beta + noise with beta of mixed
// magnitudes, so that the subsets' RSS values are spread and distinct.
inline Matrix randomData(int nobs, int nvar, std::uint64_t seed, int ld = 0) {
  Rng rng(seed);
  Matrix z(nobs, nvar + 1, ld);
  std::vector<double> beta(static_cast<std::size_t>(nvar));
  for (int j = 0; j < nvar; ++j) beta[j] = (j % 3 == 2 ? 0.05 : 1.0) * normal(rng);
  for (int j = 0; j < nvar; ++j)
    for (int i = 0; i < nobs; ++i) z(i, j) = normal(rng);
  for (int i = 0; i < nobs; ++i) {
    double y = normal(rng);
    for (int j = 0; j < nvar; ++j) y += beta[j] * z(i, j);
    z(i, nvar) = y;
  }
  return z;
}

// Data with strongly correlated neighbouring columns and a response carried by two of them
// plus small noise: many subsets are nearly as good as the best, and the bounds cut deeply.
inline Matrix structuredData(int nobs, int nvar, std::uint64_t seed) {
  Rng rng(seed);
  Matrix z(nobs, nvar + 1);
  const int a = int(seed % std::uint64_t(nvar)), b = nvar - 1;
  for (int i = 0; i < nobs; ++i) {
    double prev = normal(rng);
    for (int j = 0; j < nvar; ++j) {
      prev = 0.9 * prev + 0.45 * normal(rng);
      z(i, j) = prev;
    }
    z(i, nvar) = 3.0 * z(i, a) - 2.0 * z(i, b) + 0.05 * normal(rng);
  }
  return z;
}

// A regression widened as real designs are: four random columns, their squares and their
// products in pairs (14 columns; columns past them repeat those with a little of the first
// added), closely dependent without being collinear. The response takes some of the base
// columns and of one square, plus noise.
inline Matrix widenedData(int nobs, int nvar, std::uint64_t seed) {
  const int base = 4;
  const Matrix x = randomData(nobs, base, seed);
  Rng rng(seed + 1);
  Matrix z(nobs, nvar + 1);
  std::vector<double> row;
  for (int i = 0; i < nobs; ++i) {
    row.clear();
    for (int a = 0; a < base; ++a) row.push_back(x(i, a));
    for (int a = 0; a < base; ++a) row.push_back(x(i, a) * x(i, a));
    for (int a = 0; a < base; ++a)
      for (int b = a + 1; b < base; ++b) row.push_back(x(i, a) * x(i, b));
    for (int j = 0; j < nvar; ++j)
      z(i, j) = row[std::size_t(j) % row.size()] + (j >= int(row.size()) ? 0.1 * x(i, 0) : 0.0);
    z(i, nvar) = x(i, 0) - 0.5 * x(i, 2) + 0.3 * row[std::size_t(base + 1)] + 0.4 * normal(rng);
  }
  return z;
}

// structuredData with column `column` replaced by the sum of columns 0 and 1 up to a relative
// 1e-6: a design whose smallest singular value is tiny.
inline Matrix nearSumData(int nobs, int nvar, std::uint64_t seed, int column) {
  Matrix z = structuredData(nobs, nvar, seed);
  Rng rng(seed);
  for (int i = 0; i < nobs; ++i) z(i, column) = z(i, 0) + z(i, 1) + 1e-6 * normal(rng);
  return z;
}

// The LAPACK QR factor of a copy of m (Householder data left below the diagonal).
inline Matrix qrFactor(const Matrix& m) {
  Matrix r = m;
  vesk::subset::detail::Lapack<double>::geqrf(r.rows, r.cols, r.data(), r.ld);
  return r;
}

// Overwrites the strictly lower part of the leading (order x order) block at (row0, row0).
// The (n+1) x (n+1) upper-triangular factor of random data (rows observations of n columns and
// a response, seeded) in a matrix with ld rows, everything below the diagonal and below row n
// set to below, so that a read of those places shows.
inline Matrix randomFactorBlock(int n, int rows, std::uint64_t seed, int ld, double below) {
  const Matrix r = qrFactor(randomData(rows, n, seed));
  Matrix b(n + 1, n + 1, ld, below);
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= j; ++i) b(i, j) = r(i, j);
  return b;
}

// The preordering bounds of the block b of n droppable columns, chain by chain (the reference
// formulation), into an output that starts at -1.
inline std::vector<double> chainBounds(const Matrix& b, int n) {
  std::vector<vesk::subset::detail::Givens<double>> givens(static_cast<std::size_t>(n + 1));
  std::vector<double> out(static_cast<std::size_t>(n), -1.0);
  vesk::subset::detail::Qrz<double>::bounds(n, b.data(), b.ld, out.data(), givens);
  return out;
}

inline void fillBelowDiagonal(Matrix& m, int row0, int order, double value) {
  for (int j = 0; j < order; ++j)
    for (int i = j + 1; i < order; ++i) m(row0 + i, row0 + j) = value;
}

// Entry (r, c) of a as data: zero below the diagonal when the block is read as a triangle.
inline long double entry(const double* a, int ld, int r, int c, bool upperOnly) {
  if (upperOnly && r > c) return 0.0L;
  return a[r + std::ptrdiff_t(c) * ld];
}

// RSS of the least-squares fit of column ycol of the rows x ? matrix a on its columns cols, by
// modified Gram-Schmidt with one reorthogonalisation, in long double. With upperOnly the
// matrix is read as upper triangular (entries below the diagonal count as zero).
inline long double lsRss(const double* a, int rows, int ld, const std::vector<int>& cols, int ycol,
                         bool upperOnly = false) {
  std::vector<std::vector<long double>> q;
  auto column = [&](int c) {
    std::vector<long double> v(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) v[r] = entry(a, ld, r, c, upperOnly);
    return v;
  };
  auto project = [&](std::vector<long double>& v) {
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& u : q) {
        long double d = 0;
        for (int r = 0; r < rows; ++r) d += u[r] * v[r];
        for (int r = 0; r < rows; ++r) v[r] -= d * u[r];
      }
  };
  for (int c : cols) {
    std::vector<long double> v = column(c);
    long double before = 0;
    for (long double x : v) before += x * x;
    project(v);
    long double norm = 0;
    for (long double x : v) norm += x * x;
    if (norm <= before * 1e-24L) continue;  // dependent column
    norm = std::sqrt(norm);
    for (long double& x : v) x /= norm;
    q.push_back(std::move(v));
  }
  std::vector<long double> y = column(ycol);
  project(y);
  long double rss = 0;
  for (long double x : y) rss += x * x;
  return rss;
}

inline long double lsRss(const Matrix& m, const std::vector<int>& cols, int ycol,
                         bool upperOnly = false) {
  return lsRss(m.data(), m.rows, m.ld, cols, ycol, upperOnly);
}

// Cross-products G(a, b) = sum_r A(r, cols[a]) A(r, cols[b]) over rows 0 .. rows-1.
inline std::vector<long double> gram(const double* a, int rows, int ld,
                                     const std::vector<int>& cols, bool upperOnly) {
  const std::size_t n = cols.size();
  std::vector<long double> g(n * n, 0.0L);
  for (std::size_t x = 0; x < n; ++x)
    for (std::size_t y = 0; y < n; ++y) {
      long double s = 0;
      for (int r = 0; r < rows; ++r)
        s += entry(a, ld, r, cols[x], upperOnly) * entry(a, ld, r, cols[y], upperOnly);
      g[x + y * n] = s;
    }
  return g;
}

// Largest |G1 - G2| relative to the scale sqrt(G1(a,a) G1(b,b)) of the entry.
inline double gramDistance(const std::vector<long double>& g1, const std::vector<long double>& g2,
                           std::size_t n) {
  double worst = 0;
  for (std::size_t x = 0; x < n; ++x)
    for (std::size_t y = 0; y < n; ++y) {
      const long double scale = std::sqrt(g1[x + x * n] * g1[y + y * n]) + 1e-300L;
      worst = std::max(worst, double(std::fabs(g1[x + y * n] - g2[x + y * n]) / scale));
    }
  return worst;
}

// The 32 x 32 Hadamard matrix of Sylvester's construction: entries +-1, orthogonal columns,
// column 0 all ones.
inline Matrix hadamard32() {
  Matrix h(32, 32);
  h(0, 0) = 1;
  for (int order = 1; order < 32; order *= 2)
    for (int i = 0; i < order; ++i)
      for (int j = 0; j < order; ++j) {
        h(i, j + order) = h(i, j);
        h(i + order, j) = h(i, j);
        h(i + order, j + order) = -h(i, j);
      }
  return h;
}

inline std::vector<int> iota(int n, int from = 0) {
  std::vector<int> v(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) v[i] = from + i;
  return v;
}

inline bool relClose(double a, double b, double tol) {
  if (a == b) return true;
  return std::fabs(a - b) <= tol * std::max(std::fabs(a), std::fabs(b));
}

// -2 loglik + penalty (size + 1) of a Gaussian least-squares fit, from the formula.
inline long double criterionValue(long double rss, int size, int nobs, long double penalty) {
  const long double pi = 3.14159265358979323846264338327950288L;
  return nobs * (std::log(2 * pi * rss / nobs) + 1) + penalty * (size + 1);
}

// The tests of children a search can run beside its cut rule, and its shortcuts; none of them
// may change the table. A set of them is the or of their flags.
using ChildTests = unsigned;
constexpr ChildTests kChildBounds = 1u;    // the preordering bounds of each child
constexpr ChildTests kDropBound = 2u;      // the drop bound, on whatever its s2 (weak designs too)
constexpr ChildTests kEarlyCuts = 4u;      // the cut values of the stepwise passes to start from
constexpr ChildTests kListsSmallest = 8u;  // a child's smallest size listed from its parent

inline void setChildTests(ChildTests tests, vesk::subset::SearchData<double>& d) {
  d.childBounds = (tests & kChildBounds) != 0;
  d.dropBound = (tests & kDropBound) != 0;
  d.minDropBound = 0;
  d.earlyCuts = (tests & kEarlyCuts) != 0;
  d.listsSmallest = (tests & kListsSmallest) != 0;
}

// The tests of the set, for a trace.
inline std::string childTestsText(ChildTests tests) {
  return std::string((tests & kChildBounds) != 0 ? ", child bounds" : "") +
         ((tests & kDropBound) != 0 ? ", drop bound" : "") +
         ((tests & kEarlyCuts) != 0 ? ", early cuts" : "") +
         ((tests & kListsSmallest) != 0 ? ", smallest sizes listed" : "");
}

// A subset given by its variable numbers (ascending) with its RSS from scratch.
struct Subset {
  std::vector<int> vars;
  double rss;
  double crit;
};

// Every subset of z's first nvar columns that holds columns 0 .. mark-1 and at least one more,
// with variable numbers which[column].
inline std::vector<Subset> allSubsets(const Matrix& z, int nvar, int mark,
                                      const std::vector<int>& which) {
  std::vector<Subset> out;
  const int free = nvar - mark;
  for (std::uint32_t bits = 1; bits < (1u << free); ++bits) {
    std::vector<int> cols = iota(mark);
    for (int f = 0; f < free; ++f)
      if (bits & (1u << f)) cols.push_back(mark + f);
    Subset s;
    s.rss = double(lsRss(z, cols, nvar));
    s.crit = 0;
    for (int c : cols) s.vars.push_back(which[c]);
    std::sort(s.vars.begin(), s.vars.end());
    out.push_back(std::move(s));
  }
  return out;
}

// best[m - mark - 1] = the nbest subsets of size m of smallest RSS, ascending (fewer when the
// size has fewer subsets).
inline std::vector<std::vector<Subset>> bestPerSize(const std::vector<Subset>& all, int nvar,
                                                    int mark, int nbest) {
  std::vector<std::vector<Subset>> best(static_cast<std::size_t>(nvar - mark));
  for (const Subset& s : all) best[s.vars.size() - mark - 1].push_back(s);
  for (auto& b : best) {
    std::sort(b.begin(), b.end(), [](const Subset& x, const Subset& y) { return x.rss < y.rss; });
    if (int(b.size()) > nbest) b.resize(std::size_t(nbest));
  }
  return best;
}

// The nbest subsets of smallest criterion value over all sizes, ascending.
inline std::vector<Subset> bestByCriterion(std::vector<Subset> all, int nobs, double penalty,
                                           int nbest) {
  for (Subset& s : all) s.crit = double(criterionValue(s.rss, int(s.vars.size()), nobs, penalty));
  std::sort(all.begin(), all.end(),
            [](const Subset& x, const Subset& y) { return x.crit < y.crit; });
  if (int(all.size()) > nbest) all.resize(std::size_t(nbest));
  return all;
}

inline std::uint64_t binomial(int n, int k) {
  if (k < 0 || k > n) return 0;
  std::uint64_t r = 1;
  for (int i = 1; i <= k; ++i) r = r * std::uint64_t(n - k + i) / std::uint64_t(i);
  return r;
}

// A table that records every subset offered to it, in order.
template <class T>
struct Recording {};

struct Offer {
  int size;
  double rss;
  std::vector<int> vars;
};

// Per-size table as read back from slot arrays: rows[m - mark - 1][b] for rank b.
struct SlotRow {
  double rss;
  double crit;
  std::vector<int> vars;  // the first size entries of the slot's variable row
};

// Read through the tables' own reader, over the filled slot arrays as they are (the view
// only reads them).
inline std::vector<std::vector<SlotRow>> readPerSize(int nvar, int mark, int nbest,
                                                     const std::vector<int>& heap,
                                                     const std::vector<double>& rss,
                                                     const std::vector<int>& vars) {
  using vesk::subset::detail::TableRow;
  const vesk::subset::detail::DcaTable<double, vesk::subset::detail::Criteria::None> table(
      vesk::subset::detail::FilledSlots(), nvar, mark, nbest, const_cast<int*>(heap.data()),
      const_cast<double*>(rss.data()), const_cast<int*>(vars.data()));
  std::vector<std::vector<SlotRow>> out(static_cast<std::size_t>(nvar - mark));
  vesk::subset::detail::forEachRow(table, [&out, mark](const TableRow<double>& row) {
    out[std::size_t(row.size - mark - 1)].push_back(
        {row.rss, 0.0, std::vector<int>(row.vars, row.vars + row.size)});
  });
  return out;
}

// The R_veskal call with its outputs filled with sentinels, so that a test can tell what the
// entry wrote.
constexpr double kRssSentinel = -12345.5;
constexpr double kAicSentinel = -6789.25;
constexpr int kInclusionSentinel = 7;
constexpr int kCountSentinel = -77;
constexpr int kStatusSentinel = -55;

struct EntryCall {
  std::string method = "dca";
  int nobs = 0;
  int ldInclusion = 0;
  int nvar = 0;
  int mark = 0;
  int nbest = 1;
  int radius = 0;
  std::vector<int> which;
  std::vector<double> z;
  double penalty = 0.0;
  std::vector<double> tolerance;
  std::vector<double> subsetRss;
  std::vector<double> subsetAic;
  std::vector<int> inclusion;
  int nodeCount = kCountSentinel;
  int status = kStatusSentinel;
  int rows = 0;  // rows of the output arrays (enough for either layout)

  EntryCall() = default;
  // Data z = [X y] (nobs x (nvar+1), leading dimension nobs), which = 0 .. nvar-1.
  EntryCall(const Matrix& data, int mark, int nbest, std::string method = "dca")
      : method(std::move(method)),
        nobs(data.rows),
        ldInclusion(data.cols - 1),
        nvar(data.cols - 1),
        mark(mark),
        nbest(nbest),
        which(iota(data.cols - 1)),
        tolerance(std::size_t(std::max(data.cols - 1, 1)), 1.0) {
    z.resize(std::size_t(nobs) * (nvar + 1));
    for (int j = 0; j <= nvar; ++j)
      for (int i = 0; i < nobs; ++i) z[i + std::size_t(j) * nobs] = data(i, j);
  }

  void prepareOutputs() {
    rows = std::max(nvar * nbest, nbest);
    subsetRss.assign(std::size_t(rows), kRssSentinel);
    subsetAic.assign(std::size_t(rows), kAicSentinel);
    inclusion.assign(std::size_t(rows) * ldInclusion, kInclusionSentinel);
    nodeCount = kCountSentinel;
    status = kStatusSentinel;
  }

  void run() {
    prepareOutputs();
    invoke();
  }

  // Calls the entry with the current buffers (no refill).
  void invoke() {
    std::vector<char> name(method.begin(), method.end());
    name.push_back('\0');
    char* namePtr = name.data();
    R_veskal(&namePtr, &nobs, &ldInclusion, &nvar, &mark, &nbest, &radius, which.data(), z.data(),
             subsetRss.data(), subsetAic.data(), inclusion.data(), &penalty, tolerance.data(),
             &nodeCount, &status);
  }

  const int* inclusionRow(int row) const {
    return inclusion.data() + std::size_t(row) * ldInclusion;
  }

  // Variables marked in an inclusion row (entries equal to one), ascending.
  std::vector<int> included(int row) const {
    std::vector<int> v;
    for (int c = 0; c < ldInclusion; ++c)
      if (inclusionRow(row)[c] == 1) v.push_back(c);
    return v;
  }

  // The per-size output as rows[m - mark - 1][b].
  std::vector<std::vector<SlotRow>> perSize() const {
    std::vector<std::vector<SlotRow>> out(static_cast<std::size_t>(nvar - mark));
    for (int m = mark + 1; m <= nvar; ++m)
      for (int b = 0; b < nbest; ++b) {
        const int row = (m - 1) * nbest + b;
        out[m - mark - 1].push_back({subsetRss[row], 0.0, included(row)});
      }
    return out;
  }

  // The criterion output, ranks 0 .. nbest-1.
  std::vector<SlotRow> byCriterion() const {
    std::vector<SlotRow> out;
    for (int b = 0; b < nbest; ++b) out.push_back({subsetRss[b], subsetAic[b], included(b)});
    return out;
  }
};

}  // namespace vesk::test

namespace vesk::subset::detail {

// The recording table: DcaState::reportSubleading and runSearch accept it like a real one.
template <class T>
struct DcaTable<T, vesk::test::Recording> {
  std::vector<vesk::test::Offer> offers;
  int sorts = 0;

  void addSubset(int size, T rss, const int* vars) {
    offers.push_back({size, double(rss), std::vector<int>(vars, vars + size)});
  }
  void sortSubsets() { ++sorts; }
};

}  // namespace vesk::subset::detail

namespace vesk::test {
using Recorder = vesk::subset::detail::DcaTable<double, Recording>;
}  // namespace vesk::test

#endif
