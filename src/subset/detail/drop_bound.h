#ifndef VESKAL_SUBSET_DETAIL_DROP_BOUND_H
#define VESKAL_SUBSET_DETAIL_DROP_BOUND_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/kernels/lapack.h"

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
// A unit is one column here; a block of columns dropped whole would add the squares of all its
// scaled coefficients as its increment. Every value from rounding errs low: the singular value
// loses a margin of 64 m eps sigma_max, and the bound loses a relative 1e-9 (see lowered).
template <class T>
struct DropBound {
  // weight[v] = s2 * d_v^2 for variable number v; empty when the bound is off (a singular or
  // nearly singular root block, an s2 too small to pay, a failed SVD, or free variables whose
  // numbers are not distinct small non-negative integers).
  std::vector<T> weight;

  bool on() const { return !weight.empty(); }

  // The bound of the search whose root is node (factor of leading dimension ldr), with the
  // first mark variables forced into every subset; off when s2 is below minS2.
  static DropBound ofRoot(const typename DcaState<T>::Node& root, int ldr, int mark, T minS2);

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

  explicit DropIncrements(int nvar)
      : coefficient(std::size_t(nvar) + 1),
        increment(std::size_t(nvar) + 1),
        ascending(std::size_t(nvar) + 1) {}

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

  void order() {
    std::copy(increment.begin() + first, increment.begin() + units, ascending.begin());
    std::sort(ascending.begin(), ascending.begin() + (units - first));
    ordered = true;
  }
};

template <class T>
DropBound<T> DropBound<T>::ofRoot(const typename DcaState<T>::Node& root, int ldr, int mark,
                                  T minS2) {
  DropBound<T> bound;
  const int m = root.n - mark;
  if (m < 1) return bound;
  int largest = 0;
  for (int i = 0; i < root.n; ++i) {
    if (root.s[i] < 0) return bound;
    largest = std::max(largest, root.s[i]);
  }
  // Variable numbers index the weights; numbers far beyond the count of variables would make
  // that table large, and such searches go without the bound.
  if (largest > 64 * (root.n + 1)) return bound;

  auto R = [&root, ldr](int i, int c) { return root.rz[i + std::ptrdiff_t(c) * ldr]; };
  std::vector<T> scaled(std::size_t(m) * std::size_t(m), T(0));
  std::vector<T> norm2(std::size_t(m), T(0));
  for (int c = 0; c < m; ++c) {
    T sum = 0;
    for (int i = 0; i <= c; ++i) sum += R(mark + i, mark + c) * R(mark + i, mark + c);
    if (!(sum > T(0)) || !std::isfinite(sum)) return bound;
    norm2[std::size_t(c)] = sum;
    const T norm = std::sqrt(sum);
    for (int i = 0; i <= c; ++i)
      scaled[std::size_t(i) + std::size_t(c) * std::size_t(m)] = R(mark + i, mark + c) / norm;
  }
  std::vector<T> sigma(std::size_t(m), T(0));
  if (!Lapack<T>::singularValues(m, scaled.data(), m, sigma.data())) return bound;
  const T eps = std::numeric_limits<T>::epsilon();
  const T low = sigma[std::size_t(m - 1)] - T(64) * T(m) * eps * sigma[0];
  if (!(low > T(0)) || !(low * low >= minS2) || !std::isfinite(low)) return bound;
  // Every free variable has a number of its own; two columns under one number would share a
  // weight that fits only one of them.
  std::vector<T> weight(std::size_t(largest) + 1, T(0));
  for (int c = 0; c < m; ++c) {
    T& w = weight[std::size_t(root.s[mark + c])];
    if (w != T(0)) return bound;
    w = low * low * norm2[std::size_t(c)];
  }
  bound.weight = std::move(weight);
  return bound;
}

template <class T>
void DropIncrements<T>::compute(const DropBound<T>& bound, const typename DcaState<T>::Node& node,
                                int ldr) {
  const int n = node.n;
  const int k = node.k;
  const int m = n - k;
  const T* block = node.rz + k + std::ptrdiff_t(k) * ldr;  // B(0, 0)
  T* b = coefficient.data();
  // Back substitution on the trailing block, column by column: the coefficients of the
  // droppable positions do not depend on the rows above k.
  std::copy(block + std::ptrdiff_t(m) * ldr, block + std::ptrdiff_t(m) * ldr + m, b);
  bool finite = true;
  for (int i = m - 1; i >= 0; --i) {
    const T* column = block + std::ptrdiff_t(i) * ldr;
    b[i] /= column[i];
    const T bi = b[i];
    for (int r = 0; r < i; ++r) b[r] -= bi * column[r];
    const T added = bound.weight[std::size_t(node.s[k + i])] * bi * bi;
    increment[std::size_t(i)] = added;
    finite = finite && std::isfinite(added);
  }
  if (!finite) std::fill(increment.begin(), increment.begin() + m, T(0));
  units = m;
  first = 0;
  ordered = false;
}

}  // namespace vesk::subset::detail

#endif
