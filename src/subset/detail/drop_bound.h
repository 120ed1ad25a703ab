#ifndef VESKAL_SUBSET_DETAIL_DROP_BOUND_H
#define VESKAL_SUBSET_DETAIL_DROP_BOUND_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/kernels/bounds_dispatch.h"
#include "subset/detail/kernels/lane_set.h"
#include "subset/detail/kernels/lapack.h"
#include "subset/detail/unit_layout.h"

namespace vesk::subset::detail {

// A lower bound on the RSS of every subset that a node reaches by dropping many of its
// droppable units at once.
//
// Let a node hold the variables V, with b the coefficients of its full regression on the
// droppable ones (b = B^-1 z on the trailing block B of its factor, z the response there).
// Dropping a set U of them raises the RSS by exactly b_U' (M_UU)^-1 b_U with M = (B'B)^-1.
// M_UU is a principal submatrix of M, so its largest eigenvalue is at most 1 / sigma_min(B)^2;
// B'B is a Schur complement of a principal submatrix of the root's cross-product (of the free
// columns, once the forced ones are projected out), so sigma_min(B) >= sigma_min of the root's
// trailing block. Any column scaling keeps this true; on columns scaled to unit norm the bound
// is tight enough to cut. With s2 the squared smallest singular value of the scaled root block
// and d_v the norm of variable v's column there,
//
//     RSS(V without U) >= RSS(V) + s2 * sum over v in U of d_v^2 b_v^2.
//
// A unit of several columns is dropped whole, and the same argument over the set of its
// columns gives it the increment s2 * sum over its columns c of d_c^2 b_c^2; a subset that
// lacks t more units lacks at least the t smallest of them. Every value from rounding errs
// low: the singular value loses a margin of 64 m eps sigma_max, and the bound loses a relative
// 1e-9 (see lowered).
template <class T>
struct DropBound {
  // weight[firstColumn(v) + c] = s2 * d^2 of column c of variable (unit) number v; empty when
  // the bound is off (a singular or nearly singular root block, an s2 too small to pay, a
  // failed SVD, or free variables whose numbers are not distinct small non-negative integers).
  std::vector<T> weight;
  const UnitLayout* units = nullptr;  // nullptr: every variable is one column
  std::vector<int> unitStart;         // with units: firstColumn of every unit number, and the end

  bool on() const { return !weight.empty(); }

  int widthOf(int v) const { return units == nullptr ? 1 : units->widths[v]; }
  int firstColumn(int v) const { return units == nullptr ? v : unitStart[std::size_t(v)]; }

  // The bound of the search whose root is node (factor of leading dimension ldr), with the
  // first mark variables forced into every subset, over the units of the layout (nullptr:
  // single columns); off when s2 is below minS2.
  static DropBound ofRoot(const typename DcaState<T>::Node& root, int ldr, int mark, T minS2,
                          const UnitLayout* units = nullptr);

  // The bound rss + added, lowered by the relative margin that covers rounding, but never
  // below rss itself (the RSS of a node bounds its subsets without any margin).
  static T lowered(T rss, T added) {
    const T bound = (rss + added) * (T(1) - T(1e-9));
    return bound > rss ? bound : rss;
  }
};

// The increments of one node: increment[u] = weight[v] * b_v^2 for the unit u at position
// k + u. The units from `first` on are listed; their increments are sorted only when a walk
// first needs more than one of them (a walk needs the values, not which unit has which). Sized
// once for the largest node and rewritten by every node, so a thread searches with one or two
// of its own.
template <class T>
struct DropIncrements {
  std::vector<T> coefficient;
  std::vector<T> increment;
  std::vector<T> ascending;  // the increments of the listed units in increasing order, once ordered
  int units = 0;             // units of the node
  int first = 0;             // units first .. units-1 are listed
  bool ordered = false;
  LaneSet lanes;             // the lane set that solves for the coefficients and orders them

  explicit DropIncrements(int nvar)
      : coefficient(std::size_t(nvar) + 1),
        increment(std::size_t(nvar) + 1),
        ascending(std::size_t(nvar) + 1),
        lanes(chosenLaneSet()) {}

  // The increments of the droppable positions k .. n-1 of node, every unit listed; all of them
  // zero when a coefficient is not finite (a singular block), so that the bound falls back on
  // the RSS.
  void compute(const DropBound<T>& bound, const typename DcaState<T>::Node& node, int ldr);

  // Takes the units up to u off the list (the children after the one that drops u keep it).
  void unlistThrough(int u) {
    while (first <= u) unlistFirst();
  }

  // Whether closed(size, bound) holds for every size from largest down to smallest, where a
  // subset of size largest - t is bounded by floor and by rss + extra + the t smallest
  // listed increments (lowered for rounding). Stops at the first size left open.
  template <class Closed>
  bool closesAll(T rss, T extra, T floor, int largest, int smallest, Closed closed) {
    T added = extra;
    int next = 0;
    for (int size = largest; size >= smallest; --size) {
      const T bound = std::max(floor, DropBound<T>::lowered(rss, added));
      if (!closed(size, bound)) return false;
      if (next < units - first) {
        if (!ordered) order();
        added += ascending[std::size_t(next++)];
      }
    }
    return true;
  }

 private:
  void unlistFirst() {
    if (ordered) {
      T* end = ascending.data() + (units - first);
      T* at = std::lower_bound(ascending.data(), end, increment[std::size_t(first)]);
      std::copy(at + 1, end, at);
    }
    ++first;
  }

  // The increments are finite and none is -0 (compute), as the rank order needs.
  void order() {
    rankOrder(lanes, increment.data() + first, units - first, ascending.data());
    ordered = true;
  }
};

template <class T>
DropBound<T> DropBound<T>::ofRoot(const typename DcaState<T>::Node& root, int ldr, int mark,
                                  T minS2, const UnitLayout* units) {
  DropBound<T> bound;
  bound.units = units;
  int largest = 0;
  for (int i = 0; i < root.n; ++i) {
    if (root.s[i] < 0 || (units != nullptr && root.s[i] >= units->count)) return DropBound<T>();
    largest = std::max(largest, root.s[i]);
  }
  // Variable numbers index the weights; numbers far beyond the count of variables would make
  // that table large, and such searches go without the bound.
  if (units == nullptr && largest > 64 * (root.n + 1)) return DropBound<T>();
  if (units != nullptr) {
    bound.unitStart.assign(std::size_t(units->count) + 1, 0);
    for (int u = 0; u < units->count; ++u)
      bound.unitStart[std::size_t(u) + 1] = bound.unitStart[std::size_t(u)] + units->widths[u];
  }
  int forced = 0;  // columns of the forced variables
  int columns = 0;
  for (int i = 0; i < root.n; ++i) {
    if (i < mark) forced += bound.widthOf(root.s[i]);
    columns += bound.widthOf(root.s[i]);
  }
  const int m = columns - forced;
  if (m < 1) return DropBound<T>();

  auto R = [&root, ldr](int i, int c) { return root.rz[i + std::ptrdiff_t(c) * ldr]; };
  std::vector<T> scaled(std::size_t(m) * std::size_t(m), T(0));
  std::vector<T> norm2(std::size_t(m), T(0));
  for (int c = 0; c < m; ++c) {
    T sum = 0;
    for (int i = 0; i <= c; ++i) sum += R(forced + i, forced + c) * R(forced + i, forced + c);
    if (!(sum > T(0)) || !std::isfinite(sum)) return DropBound<T>();
    norm2[std::size_t(c)] = sum;
    const T norm = std::sqrt(sum);
    for (int i = 0; i <= c; ++i)
      scaled[std::size_t(i) + std::size_t(c) * std::size_t(m)] = R(forced + i, forced + c) / norm;
  }
  std::vector<T> sigma(std::size_t(m), T(0));
  if (!Lapack<T>::singularValues(m, scaled.data(), m, sigma.data())) return DropBound<T>();
  const T eps = std::numeric_limits<T>::epsilon();
  const T low = sigma[std::size_t(m - 1)] - T(64) * T(m) * eps * sigma[0];
  if (!(low > T(0)) || !(low * low >= minS2) || !std::isfinite(low)) return DropBound<T>();
  // Every free variable has a number of its own; two of them under one number would share a
  // weight that fits only one of them.
  std::vector<T> weight(units == nullptr ? std::size_t(largest) + 1 : bound.unitStart.back(), T(0));
  int c = 0;
  for (int i = mark; i < root.n; ++i) {
    const int v = root.s[i];
    for (int w = 0; w < bound.widthOf(v); ++w, ++c) {
      T& slot = weight[std::size_t(bound.firstColumn(v) + w)];
      if (slot != T(0)) return DropBound<T>();
      slot = low * low * norm2[std::size_t(c)];
    }
  }
  bound.weight = std::move(weight);
  return bound;
}

template <class T>
void DropIncrements<T>::compute(const DropBound<T>& bound, const typename DcaState<T>::Node& node,
                                int ldr) {
  const int n = node.n;
  const int k = node.k;
  int kept = 0;  // columns of the positions before k
  for (int i = 0; i < k; ++i) kept += bound.widthOf(node.s[i]);
  int m = 0;  // columns of the droppable positions
  for (int i = k; i < n; ++i) m += bound.widthOf(node.s[i]);
  const T* block = node.rz + kept + std::ptrdiff_t(kept) * ldr;  // B(0, 0)
  T* b = coefficient.data();
  // Back substitution on the trailing block, column by column: the coefficients of the
  // droppable positions do not depend on the rows above them. The increment of each unit
  // gathers those of its columns, from its last column back.
  std::copy(block + std::ptrdiff_t(m) * ldr, block + std::ptrdiff_t(m) * ldr + m, b);
  upperSolve(lanes, block, ldr, m, b);
  bool finite = true;
  int column = m - 1;
  for (int u = n - k - 1; u >= 0; --u) {
    const int v = node.s[k + u];
    const int first = bound.firstColumn(v);
    T added = 0;
    for (int w = bound.widthOf(v) - 1; w >= 0; --w, --column) {
      const T bc = b[column];
      added += bound.weight[std::size_t(first + w)] * bc * bc;
    }
    increment[std::size_t(u)] = added;
    finite = finite && std::isfinite(added);
  }
  if (!finite) std::fill(increment.begin(), increment.begin() + (n - k), T(0));
  units = n - k;
  first = 0;
  ordered = false;
}

}  // namespace vesk::subset::detail

#endif
