#ifndef VESKAL_SUBSET_DETAIL_SMALLEST_SIZE_H
#define VESKAL_SUBSET_DETAIL_SMALLEST_SIZE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "subset/detail/dca_state.h"

namespace vesk::subset::detail {

// The subsets of the smallest size in the subtree of a child of the work node, listed from the
// work node's factor, so that the child need not be made for them.
//
// The child that drops position j keeps positions 0 .. j-1 and holds subsets of the sizes
// j+1 .. n-1; those of size j+1 are exactly the kept positions and one later position v. In the
// factor R of the work node (columns in position order, the response in column n), rows j .. v
// of column v are the part of that column orthogonal to the first j columns, and rows j .. n of
// the response column the part of the response. The RSS of the kept positions and v is what is
// left of that part of the response once its projection on the part of column v is taken out:
//
//     RSS = sum over i in j .. v of (y_i - g a_i)^2  +  sum over i in v+1 .. n of y_i^2,
//
// with a_i = R(i, v), y_i = R(i, n) and g = (a . y) / (a . a). The residual is summed itself
// rather than taken as a difference of sums, so that a close fit keeps its relative accuracy.
// Where the child holds no other size that could enter the table, offering these subsets to
// the table settles the child (the search cuts it); the same subsets are never met again, as
// the child is not made.
//
// Over single columns only (one position, one column); rows above k of a node's factor are
// stale, and every row read here is at least j >= k. The scratch is sized once for the largest
// node and rewritten by every node, so each thread lists with one of its own.
template <class T>
struct SmallestSize {
  std::vector<T> tail;   // tail[i]: sum of y_r^2 over rows r = i .. n of the work node
  std::vector<T> rss;    // rss[v - j - 1]: the RSS of the subset with the last position v
  std::vector<int> vars;  // the subset being offered: positions 0 .. j-1, then v

  explicit SmallestSize(int nvar)
      : tail(std::size_t(nvar) + 2), rss(std::size_t(nvar) + 1), vars(std::size_t(nvar) + 1) {}

  // Reads the response column of the work node (n positions, first droppable k, factor of
  // leading dimension ldr): the sums of its squares from each row k .. n down.
  void prepare(const typename DcaState<T>::Node& node, int ldr) {
    const int n = node.n;
    const T* y = node.rz + std::ptrdiff_t(n) * ldr;
    T sum = 0;
    tail[std::size_t(n) + 1] = 0;
    for (int i = n; i >= node.k; --i) {
      sum += y[i] * y[i];
      tail[std::size_t(i)] = sum;
    }
  }

  // Offers to table the subsets of size j + 1 of the child of the work node that drops
  // position j (j <= n - 2), after prepare on that node; returns whether it did. Offers none
  // and returns false when the RSS of one of them is not a finite number (a column that adds
  // nothing to the kept ones, or data that is not finite): the child must then be made.
  template <class Table>
  bool offer(const typename DcaState<T>::Node& node, int ldr, int j, Table& table) {
    const int n = node.n;
    const T* y = node.rz + std::ptrdiff_t(n) * ldr;
    for (int v = j + 1; v < n; ++v) {
      const T* a = node.rz + std::ptrdiff_t(v) * ldr;
      T aa = 0;
      T ay = 0;
      for (int i = j; i <= v; ++i) {
        aa += a[i] * a[i];
        ay += a[i] * y[i];
      }
      if (!(aa > T(0))) return false;
      const T g = ay / aa;
      T sum = tail[std::size_t(v) + 1];
      for (int i = j; i <= v; ++i) {
        const T r = y[i] - g * a[i];
        sum += r * r;
      }
      if (!std::isfinite(sum)) return false;
      rss[std::size_t(v - j - 1)] = sum;
    }
    std::copy(node.s, node.s + j, vars.begin());
    for (int v = j + 1; v < n; ++v) {
      vars[std::size_t(j)] = node.s[v];
      table.addSubset(j + 1, rss[std::size_t(v - j - 1)], vars.data());
    }
    return true;
  }
};

}  // namespace vesk::subset::detail

#endif
