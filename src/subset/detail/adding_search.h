#ifndef VESKAL_SUBSET_DETAIL_ADDING_SEARCH_H
#define VESKAL_SUBSET_DETAIL_ADDING_SEARCH_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/dca_table.h"
#include "subset/detail/kernels/givens.h"
#include "subset/detail/overflow_checks.h"
#include "subset/detail/unit_layout.h"
#include "subset/settled.h"

namespace vesk::subset::detail {

// The best subsets of small sizes, found by adding columns instead of dropping them: a
// depth-first walk over the subsets of at most `largest free` free columns, each in increasing
// column order, on the cross-products of the root's triangle with the forced columns swept
// out. A node S holds the cross-products G of the residuals of the columns after its last one
// and of the response on the columns of S, so that adding column k gives
//
//   RSS(S + k) = RSS(S) - G(k, y)^2 / G(k, k)
//
// in O(1); the children of a node whose children are leaves are scored from the node's
// parent's G in O(1) each, so full O(p^2) sweeps happen only two levels above the leaves.
//
// Cross-products lose accuracy with the conditioning of the columns, so these values only
// screen: a subset whose screened RSS minus an error allowance (growing as the pivots of its
// path shrink against their columns' own cross-products) can still beat the table's cut value
// of its size is refitted from the triangle by plane rotations, as the dropping tree computes
// a subset's RSS, and that value is what the table sees. The table's total order then keeps
// the same subsets as the dropping tree. No bound prunes the walk: every subset of a size kept
// is screened.
//
// With testsRank the triangle need not have full rank: with fewer observations than columns it
// is the factor of a wide [X y] padded with zero rows, and only the subsets of the sizes kept
// (fewer columns than observations) are walked. A subset is of full rank when, its columns taken in
// order after the forced ones, none keeps less than kAliasShare of its own sum of squares
// once the columns before it are swept out: the test of a pivoting QR with tolerance 1e-7 on
// the norms, as lm() finds aliased columns. A subset that fails it is never offered and its
// subtree is not walked (every subset below it holds the same column with the same columns
// before it). The screened pivots decide only where they are clear; a doubtful one is decided
// by plane rotations of the subset's columns of the triangle.
//
// Single columns only, without needs; forced columns (the first mark of the triangle) enter
// every subset. Runs on the calling thread; all storage is taken by the constructor.
template <class T>
class AddingSearch {
 public:
  // The search over the triangular factor r ((nvar + 1) x (nvar + 1), leading dimension ldr)
  // of [X y], with variable numbers which, the first mark columns forced, keeping the sizes of
  // range (counted with the forced columns; sizes of no free column are not searched).
  AddingSearch(int nvar, int mark, const int* which, const T* r, int ldr, SizeRange range,
               bool testsRank = false);

  // Offers every subset of a size kept whose screened RSS can beat the cut values of cuts
  // (see search.h: cutValue(size) per size, cutValue() by criterion) to table. Every few
  // thousand subsets screened, and once at the end, tells the watch's observe the share of
  // the walk done (as nodes of the dropping tree settled, see settled.h) and nodeCount;
  // returns false when it said to stop.
  template <class Table, class Cuts, class Watch>
  bool run(Table& table, const Cuts& cuts, Watch& watch);

  // Nodes expanded: the subsets of fewer than the largest free size with a free column after
  // their last one (the empty subset among them), whose one-column extensions were scored.
  std::int64_t nodeCount = 0;
  // Subsets refitted from the triangle.
  std::int64_t refitCount = 0;

  // The storage of a search over nvar columns with mark forced and at most largestFree free
  // ones, in bytes.
  static double bytes(int nvar, int mark, int largestFree);

 private:
  int nvar_, mark_, free_, dim_;  // dim_: free columns and the response
  int fewestFree_, mostFree_;
  bool testsRank_;
  const int* which_;
  std::vector<T> triangle_;  // rows and columns mark .. nvar of r, leading dimension dim_
  std::vector<T> gram_;      // one dim_ x dim_ upper triangle per level 0 .. mostFree_ - 2
  std::vector<T> diagonal_;  // per level, the diagonal of its triangle, contiguous
  std::vector<T> response_;  // per level, its column of the response, contiguous
  std::vector<T> ownCross_;  // G(i, i) at the root: what each pivot is measured against
  std::vector<T> doubtful_;  // per free column, the screened pivot below which its rank is
                             // decided by rotations: kRankDoubt times its own sum of squares
  std::vector<T> aliasAt_;   // per free column, kAliasShare times its own sum of squares
  std::vector<T> refit_;     // dim_ x (mostFree_ + 1) columns for a refit
  std::vector<T> limits_;    // per free size, the largest screened RSS worth a refit
  std::vector<int> path_;    // the free columns of the current subset, increasing
  std::vector<int> vars_;    // the variable numbers of the current subset, forced first
  T rootRss_;                // RSS of the forced columns alone
  double subsetsInAll_;      // subsets of the free sizes walked, for the share settled
  double treeNodes_;
  std::int64_t visited_ = 0;
  bool stopped_ = false;

  T* levelOf(int level) { return gram_.data() + std::size_t(level) * std::size_t(dim_) * dim_; }
  T* diagonalOf(int level) { return diagonal_.data() + std::size_t(level) * std::size_t(dim_); }
  T* responseOf(int level) { return response_.data() + std::size_t(level) * std::size_t(dim_); }
  T& cell(T* g, int i, int j) const { return g[std::size_t(i) * std::size_t(dim_) + j]; }

  void buildRootGram();
  // The cross-products of level + 1: those of level with column pivot swept out.
  void sweep(int level, int pivot);
  // Counts count subsets screened, telling the watch every kPollInterval of them.
  template <class Watch>
  void countVisited(std::int64_t count, Watch& watch);
  // Rotates the forced columns' residuals of the free columns path_[0 .. free-1] and of the
  // response into triangular form in refit_; false when a column is aliased (see above).
  bool rotatePath(int free);
  T refitRss(int free);
  // Whether the subset path_[0 .. free-1], whose last column's screened pivot is pivot, has
  // full rank, given that the subset without its last column has.
  bool lastHasRank(int free, T pivot);
  // The screening allowance of a subset of free columns whose smallest pivot ratio is ratio.
  T allowance(int free, T ratio) const;

  template <class Table, class Cuts>
  void refreshLimits(const Table& table, const Cuts& cuts);
  template <class Table, class Cuts, class Watch>
  void visitNode(int level, int first, T rss, T ratio, Table& table, const Cuts& cuts,
                 Watch& watch);
  template <class Table, class Cuts, class Watch>
  void scoreLeaves(T* g, int k, T rssK, T ratioK, int level, Table& table, const Cuts& cuts,
                   Watch& watch);
  template <class Table, class Cuts, class Watch>
  void consider(int free, T rss, T ratio, Table& table, const Cuts& cuts, Watch& watch);
};

// A column keeps at most this share of its own sum of squares once the columns before it are
// swept out when it is aliased: (1e-7)^2, lm()'s tolerance on the norms.
template <class T>
constexpr T kAliasShare = T(1e-14);
// Screened pivots below this share of their column's sum of squares may be off by more than
// the distance to kAliasShare, and the rank is decided by rotations instead.
template <class T>
constexpr T kRankDoubt = T(1e-8);

// The share of a pivot's own cross-product that is left once the columns before it are swept
// out: 1 for a column orthogonal to them, 0 (or not a number) for one they span.
template <class T>
inline T pivotRatio(T pivot, T own) {
  const T ratio = pivot / own;
  return ratio > T(0) ? ratio : T(0);
}

template <class T>
AddingSearch<T>::AddingSearch(int nvar, int mark, const int* which, const T* r, int ldr,
                              SizeRange range, bool testsRank)
    : nvar_(nvar),
      mark_(mark),
      free_(nvar - mark),
      dim_(nvar - mark + 1),
      fewestFree_(std::max(1, range.smallest - mark)),
      mostFree_(int(std::min<long long>(nvar - mark, (long long)(range.largest) - mark))),
      testsRank_(testsRank),
      which_(which) {
  const std::size_t square = checkedProduct(std::size_t(dim_), std::size_t(dim_));
  triangle_.assign(square, T(0));
  for (int c = 0; c < dim_; ++c)
    for (int i = 0; i <= c; ++i)
      triangle_[std::size_t(c) * dim_ + i] = r[(mark + i) + std::ptrdiff_t(mark + c) * ldr];
  gram_.assign(checkedProduct(square, std::size_t(std::max(1, mostFree_ - 1))), T(0));
  diagonal_.assign(checkedProduct(std::size_t(dim_), std::size_t(std::max(1, mostFree_ - 1))), T(0));
  response_.assign(diagonal_.size(), T(0));
  ownCross_.assign(std::size_t(dim_), T(0));
  doubtful_.assign(std::size_t(dim_), T(0));
  aliasAt_.assign(std::size_t(dim_), T(0));
  for (int c = 0; c + 1 < dim_; ++c) {
    // The column's whole sum of squares, the forced columns' part included.
    const T* column = r + std::ptrdiff_t(mark + c) * ldr;
    T own = 0;
    for (int i = 0; i <= mark + c; ++i) own += column[i] * column[i];
    // Without the test of the rank, only a pivot that is not positive is doubtful.
    doubtful_[std::size_t(c)] =
        testsRank_ ? kRankDoubt<T> * own : std::numeric_limits<T>::min();
    aliasAt_[std::size_t(c)] = kAliasShare<T> * own;
  }
  refit_.assign(checkedProduct(std::size_t(dim_), std::size_t(std::max(mostFree_, 0) + 1)), T(0));
  limits_.assign(std::size_t(std::max(mostFree_, 0) + 1), T(0));
  path_.assign(std::size_t(std::max(mostFree_, 1)), 0);
  vars_.assign(std::size_t(nvar), 0);
  std::copy(which, which + mark, vars_.begin());
  buildRootGram();
  rootRss_ = cell(levelOf(0), free_, free_);
  subsetsInAll_ = 0;
  double ofSize = 1;
  for (int f = 1; f <= mostFree_; ++f) {
    ofSize = ofSize * double(free_ - f + 1) / double(f);
    subsetsInAll_ += ofSize;
  }
  treeNodes_ = vesk::subset::treeNodes(nvar, mark);
}

template <class T>
double AddingSearch<T>::bytes(int nvar, int mark, int largestFree) {
  const double dim = double(nvar - mark + 1);
  const double levels = std::max(1, largestFree - 1);
  const double values =
      dim * dim * (1 + levels) + 2 * dim * levels + dim * (largestFree + 5) + largestFree + 1;
  return values * sizeof(T) + double(largestFree + nvar) * sizeof(int);
}

// G = B'B for the trailing triangle B of [X y] below the forced columns, upper triangle.
template <class T>
void AddingSearch<T>::buildRootGram() {
  T* g = levelOf(0);
  for (int i = 0; i < dim_; ++i) {
    const T* bi = triangle_.data() + std::size_t(i) * dim_;
    for (int j = i; j < dim_; ++j) {
      const T* bj = triangle_.data() + std::size_t(j) * dim_;
      T sum = 0;
      for (int row = 0; row <= i; ++row) sum += bi[row] * bj[row];
      cell(g, i, j) = sum;
    }
    ownCross_[std::size_t(i)] = cell(g, i, i);
    diagonalOf(0)[i] = cell(g, i, i);
    responseOf(0)[i] = cell(g, i, dim_ - 1);
  }
}

// The cross-products of the columns after pivot (and the response) with pivot swept out.
template <class T>
void AddingSearch<T>::sweep(int level, int pivot) {
  T* from = levelOf(level);
  T* to = levelOf(level + 1);
  T* diagonal = diagonalOf(level + 1);
  T* response = responseOf(level + 1);
  const T inverse = T(1) / cell(from, pivot, pivot);
  const T* pivotRow = &cell(from, pivot, 0);
  for (int i = pivot + 1; i < dim_; ++i) {
    const T factor = pivotRow[i] * inverse;
    const T* in = &cell(from, i, 0);
    T* out = &cell(to, i, 0);
    for (int j = i; j < dim_; ++j) out[j] = in[j] - factor * pivotRow[j];
    diagonal[i] = out[i];
    response[i] = out[dim_ - 1];
  }
}

template <class T>
template <class Watch>
void AddingSearch<T>::countVisited(std::int64_t count, Watch& watch) {
  constexpr int kPollShift = 12;  // every 4096 subsets
  const std::int64_t before = visited_;
  visited_ += count;
  if ((before >> kPollShift) != (visited_ >> kPollShift) &&
      !watch.observe(treeNodes_ * double(visited_) / subsetsInAll_, std::uint64_t(nodeCount)))
    stopped_ = true;
}

// The forced columns' residuals of the free columns path_[0 .. free-1] and of the response
// (their columns of the triangle, each nonzero down to its own row only) rotated into
// triangular form in refit_; false as soon as a column keeps no more than kAliasShare of its
// sum of squares.
template <class T>
bool AddingSearch<T>::rotatePath(int free) {
  const std::size_t ld = std::size_t(dim_);
  T* a = refit_.data();
  for (int i = 0; i <= free; ++i) {
    const int c = i < free ? path_[std::size_t(i)] : free_;
    const T* from = triangle_.data() + std::size_t(c) * ld;
    T* to = a + std::size_t(i) * ld;
    std::copy(from, from + c + 1, to);
    std::fill(to + c + 1, to + ld, T(0));
  }
  Givens<T> g;
  for (int i = 0; i < free; ++i) {
    T* col = a + std::size_t(i) * ld;
    for (int row = path_[std::size_t(i)]; row > i; --row) {
      g.gen(col[row - 1], col[row]);
      col[row - 1] = g.r;
      col[row] = T(0);
      g.rot(free - i, col + ld + row - 1, int(ld), col + ld + row, int(ld), col + ld + row - 1,
            int(ld), col + ld + row, int(ld));
    }
    if (testsRank_ && !(col[i] * col[i] > aliasAt_[std::size_t(path_[std::size_t(i)])]))
      return false;
  }
  return true;
}

// The RSS of the forced columns with the free columns path_[0 .. free-1], by plane rotations;
// NaN when the subset is not of full rank.
template <class T>
T AddingSearch<T>::refitRss(int free) {
  ++refitCount;
  if (!rotatePath(free)) return std::numeric_limits<T>::quiet_NaN();
  const std::size_t ld = std::size_t(dim_);
  const T* response = refit_.data() + std::size_t(free) * ld;
  T sum = 0;
  for (std::size_t row = std::size_t(free); row < ld; ++row) sum += response[row] * response[row];
  return sum;
}

template <class T>
bool AddingSearch<T>::lastHasRank(int free, T pivot) {
  if (!testsRank_) return true;
  const int last = path_[std::size_t(free - 1)];
  if (pivot >= doubtful_[std::size_t(last)]) return true;
  return rotatePath(free);
}

template <class T>
T AddingSearch<T>::allowance(int free, T ratio) const {
  // Rounding in the sweeps grows like the inverse of the smallest pivot ratio; the factor is
  // generous because a refit costs little and a missed subset costs the result.
  constexpr T kSafety = T(1024);
  if (!(ratio > T(0))) return std::numeric_limits<T>::infinity();
  return kSafety * T(free + 1) * std::numeric_limits<T>::epsilon() * rootRss_ / ratio;
}

// The largest RSS worth a refit per free size: the cut value per size, or by criterion the RSS
// at which the criterion reaches the cut (a hair above, for the rounding of the inversion).
template <class T, class Cuts>
T rssLimit(const DcaTable<T, Criteria::None>& /*table*/, const Cuts& cuts, int size) {
  return cuts.cutValue(size);
}
template <class T, class Cuts>
T rssLimit(const DcaTable<T, Criteria::Aic>& table, const Cuts& cuts, int size) {
  if (!table.sizes.holds(size)) return -std::numeric_limits<T>::infinity();
  return table.criterion.rssReaching(size, cuts.cutValue());
}

template <class T>
template <class Table, class Cuts>
void AddingSearch<T>::refreshLimits(const Table& table, const Cuts& cuts) {
  for (int f = fewestFree_; f <= mostFree_; ++f)
    limits_[std::size_t(f)] = rssLimit(table, cuts, mark_ + f);
}

template <class T>
template <class Table, class Cuts, class Watch>
bool AddingSearch<T>::run(Table& table, const Cuts& cuts, Watch& watch) {
  if (mostFree_ < 1) return true;
  refreshLimits(table, cuts);
  visitNode(0, 0, rootRss_, T(1), table, cuts, watch);
  if (!stopped_) watch.observe(treeNodes_, std::uint64_t(nodeCount));
  return !stopped_;
}

// The subset path_[0 .. free-1] with screened RSS rss: counted, and refitted and offered when
// its size is kept and it can beat the cut of its size.
template <class T>
template <class Table, class Cuts, class Watch>
void AddingSearch<T>::consider(int free, T rss, T ratio, Table& table, const Cuts& cuts,
                               Watch& watch) {
  // NaN screened values (a pivot of zero) fail the comparison and are refitted.
  if (free >= fewestFree_ && !(rss - allowance(free, ratio) > limits_[std::size_t(free)])) {
    for (int i = 0; i < free; ++i) vars_[std::size_t(mark_ + i)] = which_[mark_ + path_[i]];
    const int size = mark_ + free;
    const T refitted = refitRss(free);
    if (refitted == refitted) {
      offerSubset(table, size, size, refitted, vars_.data());
      refreshLimits(table, cuts);
    }
  }
  countVisited(1, watch);
}

// Node path_[0 .. level-1] with cross-products levelOf(level): its children first .. free_-1,
// and below them their subtrees.
template <class T>
template <class Table, class Cuts, class Watch>
void AddingSearch<T>::visitNode(int level, int first, T rss, T ratio, Table& table,
                                const Cuts& cuts, Watch& watch) {
  ++nodeCount;
  T* g = levelOf(level);
  const int y = free_;
  for (int k = first; k < free_ && !stopped_; ++k) {
    const T pivot = cell(g, k, k);
    const T rssK = rss - cell(g, k, y) * cell(g, k, y) / pivot;
    const T ratioK = std::min(ratio, pivotRatio(pivot, ownCross_[std::size_t(k)]));
    path_[std::size_t(level)] = k;
    if (!lastHasRank(level + 1, pivot)) continue;
    consider(level + 1, rssK, ratioK, table, cuts, watch);
    if (level + 1 == mostFree_ || k + 1 == free_) continue;
    if (level + 2 == mostFree_) {
      ++nodeCount;
      scoreLeaves(g, k, rssK, ratioK, level + 1, table, cuts, watch);
    } else {
      sweep(level, k);
      visitNode(level + 1, k + 1, rssK, ratioK, table, cuts, watch);
    }
  }
}

// The children j > k of node path_[0 .. level-1] (whose last column is k, with RSS rssK), each
// a leaf, from the cross-products of its parent (level - 1): k swept out on the fly, O(1) per
// leaf. A leaf of full rank beyond doubt whose screened RSS, less its allowance, is above the
// cut of its size is passed over without a division: with pivot > 0 the test of consider()
// reads (rssK - limit) pivot - cross^2 > max(A pivot, C own) for the allowance C / ratio.
template <class T>
template <class Table, class Cuts, class Watch>
void AddingSearch<T>::scoreLeaves(T* g, int k, T rssK, T ratioK, int level, Table& table,
                                  const Cuts& cuts, Watch& watch) {
  const int y = free_;
  const int free = level + 1;
  const T inverse = T(1) / cell(g, k, k);
  const T* row = &cell(g, k, 0);
  const T ky = row[y] * inverse;
  const T* diagonal = diagonalOf(level - 1);
  const T* response = responseOf(level - 1);
  const T scale = allowance(free, T(1));
  const T scaleOfNode = ratioK > T(0) ? scale / ratioK : std::numeric_limits<T>::infinity();
  // Sizes not kept are never offered: an infinite excess passes every leaf of full rank over.
  auto excessOf = [&] {
    return free >= fewestFree_ ? rssK - limits_[std::size_t(free)]
                               : std::numeric_limits<T>::infinity();
  };
  T excess = excessOf();
  std::int64_t passed = 0;
  for (int j = k + 1; j < free_ && !stopped_; ++j) {
    const T pivot = diagonal[j] - row[j] * row[j] * inverse;
    const T cross = response[j] - row[j] * ky;
    if (pivot >= doubtful_[std::size_t(j)] &&
        excess * pivot - cross * cross >
            std::max(scaleOfNode * pivot, scale * ownCross_[std::size_t(j)])) {
      ++passed;
      continue;
    }
    path_[std::size_t(level)] = j;
    if (!lastHasRank(level + 1, pivot)) continue;
    const T leafRss = rssK - cross * cross / pivot;
    const T ratio = std::min(ratioK, pivotRatio(pivot, ownCross_[std::size_t(j)]));
    consider(level + 1, leafRss, ratio, table, cuts, watch);
    excess = excessOf();
  }
  countVisited(passed, watch);
}

extern template class AddingSearch<double>;

}  // namespace vesk::subset::detail

#endif
