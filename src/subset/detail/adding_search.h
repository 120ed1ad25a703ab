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
#include "subset/detail/sizes.h"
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
// Single columns only, without needs; forced columns (the first mark of the triangle) enter
// every subset. Runs on the calling thread; all storage is taken by the constructor.
template <class T>
class AddingSearch {
 public:
  // The search over the triangular factor r ((nvar + 1) x (nvar + 1), leading dimension ldr)
  // of [X y], with variable numbers which, the first mark columns forced, keeping the sizes of
  // range (counted with the forced columns; sizes of no free column are not searched).
  AddingSearch(int nvar, int mark, const int* which, const T* r, int ldr, SizeRange range);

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
  const int* which_;
  std::vector<T> triangle_;  // rows and columns mark .. nvar of r, leading dimension dim_
  std::vector<T> gram_;      // one dim_ x dim_ upper triangle per level 0 .. mostFree_ - 2
  std::vector<T> ownCross_;  // G(i, i) at the root: what each pivot is measured against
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
  T& cell(T* g, int i, int j) const { return g[std::size_t(i) * std::size_t(dim_) + j]; }

  void buildRootGram();
  void sweep(T* from, int pivot, T* to);
  T refitRss(int free);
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

// The share of a pivot's own cross-product that is left once the columns before it are swept
// out: 1 for a column orthogonal to them, 0 (or not a number) for one they span.
template <class T>
inline T pivotRatio(T pivot, T own) {
  const T ratio = pivot / own;
  return ratio > T(0) ? ratio : T(0);
}

template <class T>
AddingSearch<T>::AddingSearch(int nvar, int mark, const int* which, const T* r, int ldr,
                              SizeRange range)
    : nvar_(nvar),
      mark_(mark),
      free_(nvar - mark),
      dim_(nvar - mark + 1),
      fewestFree_(std::max(1, range.smallest - mark)),
      mostFree_(int(std::min<long long>(nvar - mark, (long long)(range.largest) - mark))),
      which_(which) {
  const std::size_t square = checkedProduct(std::size_t(dim_), std::size_t(dim_));
  triangle_.assign(square, T(0));
  for (int c = 0; c < dim_; ++c)
    for (int i = 0; i <= c; ++i)
      triangle_[std::size_t(c) * dim_ + i] = r[(mark + i) + std::ptrdiff_t(mark + c) * ldr];
  gram_.assign(checkedProduct(square, std::size_t(std::max(1, mostFree_ - 1))), T(0));
  ownCross_.assign(std::size_t(dim_), T(0));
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
  const double values = dim * dim * (1 + levels) + dim * (largestFree + 3) + largestFree + 1;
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
  }
}

// The cross-products of the columns after pivot (and the response) with pivot swept out.
template <class T>
void AddingSearch<T>::sweep(T* from, int pivot, T* to) {
  const T inverse = T(1) / cell(from, pivot, pivot);
  const T* pivotRow = &cell(from, pivot, 0);
  for (int i = pivot + 1; i < dim_; ++i) {
    const T factor = pivotRow[i] * inverse;
    const T* in = &cell(from, i, 0);
    T* out = &cell(to, i, 0);
    for (int j = i; j < dim_; ++j) out[j] = in[j] - factor * pivotRow[j];
  }
}

// The RSS of the forced columns with the free columns path_[0 .. free-1], by plane rotations
// of their columns of the triangle (each nonzero down to its own row only) and the response.
template <class T>
T AddingSearch<T>::refitRss(int free) {
  ++refitCount;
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
  }
  const T* response = a + std::size_t(free) * ld;
  T sum = 0;
  for (std::size_t row = std::size_t(free); row < ld; ++row) sum += response[row] * response[row];
  return sum;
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
  constexpr std::int64_t kPollInterval = 4096;  // a power of two
  // NaN screened values (a pivot of zero) fail the comparison and are refitted.
  if (free >= fewestFree_ && !(rss - allowance(free, ratio) > limits_[std::size_t(free)])) {
    for (int i = 0; i < free; ++i) vars_[std::size_t(mark_ + i)] = which_[mark_ + path_[i]];
    const int size = mark_ + free;
    offerSubset(table, size, size, refitRss(free), vars_.data());
    refreshLimits(table, cuts);
  }
  if ((++visited_ & (kPollInterval - 1)) == 0 &&
      !watch.observe(treeNodes_ * double(visited_) / subsetsInAll_, std::uint64_t(nodeCount)))
    stopped_ = true;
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
    consider(level + 1, rssK, ratioK, table, cuts, watch);
    if (level + 1 == mostFree_ || k + 1 == free_) continue;
    if (level + 2 == mostFree_) {
      ++nodeCount;
      scoreLeaves(g, k, rssK, ratioK, level + 1, table, cuts, watch);
    } else {
      sweep(g, k, levelOf(level + 1));
      visitNode(level + 1, k + 1, rssK, ratioK, table, cuts, watch);
    }
  }
}

// The children j > k of node path_[0 .. level-1] (whose last column is k, with RSS rssK), each
// a leaf, from the cross-products g of its parent: k swept out on the fly, O(1) per leaf.
template <class T>
template <class Table, class Cuts, class Watch>
void AddingSearch<T>::scoreLeaves(T* g, int k, T rssK, T ratioK, int level, Table& table,
                                  const Cuts& cuts, Watch& watch) {
  const int y = free_;
  const T inverse = T(1) / cell(g, k, k);
  const T* row = &cell(g, k, 0);
  const T ky = row[y] * inverse;
  for (int j = k + 1; j < free_ && !stopped_; ++j) {
    const T pivot = cell(g, j, j) - row[j] * row[j] * inverse;
    const T cross = cell(g, j, y) - row[j] * ky;
    const T leafRss = rssK - cross * cross / pivot;
    path_[std::size_t(level)] = j;
    const T ratio = std::min(ratioK, pivotRatio(pivot, ownCross_[std::size_t(j)]));
    consider(level + 1, leafRss, ratio, table, cuts, watch);
  }
}

extern template class AddingSearch<double>;

}  // namespace vesk::subset::detail

#endif
