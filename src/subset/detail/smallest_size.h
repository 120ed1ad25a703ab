#ifndef VESKAL_SUBSET_DETAIL_SMALLEST_SIZE_H
#define VESKAL_SUBSET_DETAIL_SMALLEST_SIZE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/kernels/lane_set.h"

namespace vesk::subset::detail {

// The subsets of the smallest size in the subtree of a child of the work node, listed from the
// work node's factor: the search then never reaches them through the child.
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
// with a_i = R(i, v), y_i = R(i, n) and g = (a . y) / (a . a) (0 for a column that adds nothing
// to the kept ones). The residual is summed itself rather than taken as a difference of sums,
// so that a close fit keeps its relative accuracy.
//
// Over single columns only (one position, one column); rows above k of a node's factor are
// stale, and every row read here is at least j >= k. The scratch is sized once for the largest
// node and rewritten by every node, so each thread lists with one of its own.
template <class T>
struct SmallestSize {
  int ld;                 // leading dimension of the sums
  std::vector<T> tail;    // tail[i]: sum of y_r^2 over rows r = i .. n of the work node
  std::vector<T> aa;      // aa[v + j ld]: sum of a_i^2 over rows i = j .. v of column v
  std::vector<T> ay;      // ay[v + j ld]: sum of a_i y_i over the same rows
  std::vector<T> gain;    // gain[v], of the row j offered: ay^2 / aa, what column v takes off
                          // tail_j (0: none)
  std::vector<int> vars;  // the subset being offered: positions 0 .. j-1, then v
  std::vector<T> rows;    // rows[w + i ld]: R(i, w) of the work node, rows k .. w of column w
  std::vector<T> ab;      // the pair bound's products of two columns with the later ones
  LaneSet lanes;          // the lane set the pair bound sums its products in
  bool summed = false;    // aa and ay hold the sums of the work node
  bool laidOut = false;   // rows holds the factor of the work node

  explicit SmallestSize(int nvar)
      : ld(nvar + 1),
        tail(std::size_t(nvar) + 2),
        aa(std::size_t(nvar + 1) * std::size_t(nvar + 1)),
        ay(std::size_t(nvar + 1) * std::size_t(nvar + 1)),
        gain(std::size_t(nvar) + 1),
        vars(std::size_t(nvar) + 1),
        rows(std::size_t(nvar + 1) * std::size_t(nvar + 1)),
        ab(2 * (std::size_t(nvar) + 1)),
        lanes(chosenLaneSet()) {}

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
    summed = false;
    laidOut = false;
  }

  // Offers to table the subsets of size j + 1 of the child of the work node that drops
  // position j (j <= n - 2), after prepare on that node, but those that closed(bound) rules
  // out (no subset of the size with an RSS of at least bound can enter the table).
  //
  // A subset is ruled out by a first value tail_j - (a . y)^2 / (a . a) from sums over the
  // rows (taken once per node for every j; the quotients for row j alone, since few rows are
  // offered), lowered by a relative 1e-9 of tail_j, far more than its rounding; the RSS of the
  // others is summed from its residual. The smallest first value is tested first: most
  // children have none of these subsets open.
  template <class Table, class Closed>
  void offer(const typename DcaState<T>::Node& node, int ldr, int j, Table& table, Closed closed) {
    const int n = node.n;
    ensureSums(node, ldr);
    const T* y = node.rz + std::ptrdiff_t(n) * ldr;
    const T margin = T(1e-9) * tail[std::size_t(j)];
    const T* squares = aa.data() + std::size_t(j) * std::size_t(ld);
    const T* products = ay.data() + std::size_t(j) * std::size_t(ld);
    T* gains = gain.data();
    T most = 0;
    for (int v = j + 1; v < n; ++v) {
      gains[v] = squares[v] > T(0) ? products[v] * products[v] / squares[v] : T(0);
      if (!(gains[v] <= most)) most = gains[v];  // a NaN gain stays, and closes nothing
    }
    if (closed(tail[std::size_t(j)] - most - margin)) return;
    std::copy(node.s, node.s + j, vars.begin());
    T closedFrom = std::numeric_limits<T>::infinity();  // closed grows with the bound
    for (int v = j + 1; v < n; ++v) {
      const T first = tail[std::size_t(j)] - gains[v] - margin;
      if (first >= closedFrom) continue;
      if (closed(first)) {
        closedFrom = first;
        continue;
      }
      const T g = squares[v] > T(0) ? products[v] / squares[v] : T(0);
      const T* a = node.rz + std::ptrdiff_t(v) * ldr;
      T sum = tail[std::size_t(v) + 1];
      for (int i = j; i <= v; ++i) {
        const T r = y[i] - g * a[i];
        sum += r * r;
      }
      vars[std::size_t(j)] = node.s[v];
      table.addSubset(j + 1, sum, vars.data());
    }
  }

  // The sums aa and ay of the work node, after prepare on it; taken on the first call.
  void ensureSums(const typename DcaState<T>::Node& node, int ldr) {
    if (!summed) sumColumns(node, ldr);
  }

  // The droppable columns of the work node's factor laid out row by row in rows, after
  // prepare on it; taken on the first call.
  void ensureRows(const typename DcaState<T>::Node& node, int ldr) {
    if (laidOut) return;
    for (int w = node.k; w < node.n; ++w) {
      const T* column = node.rz + std::ptrdiff_t(w) * ldr;
      for (int i = node.k; i <= w; ++i)
        rows[std::size_t(w) + std::size_t(i) * std::size_t(ld)] = column[i];
    }
    laidOut = true;
  }

 private:
  // The sums aa and ay of every droppable column v and row j = k .. v of the work node, summed
  // from row v up.
  void sumColumns(const typename DcaState<T>::Node& node, int ldr) {
    const T* y = node.rz + std::ptrdiff_t(node.n) * ldr;
    for (int v = node.k; v < node.n; ++v) {
      const T* a = node.rz + std::ptrdiff_t(v) * ldr;
      T s2 = 0;
      T sy = 0;
      for (int i = v; i >= node.k; --i) {
        s2 += a[i] * a[i];
        sy += a[i] * y[i];
        const std::size_t at = std::size_t(v) + std::size_t(i) * std::size_t(ld);
        aa[at] = s2;
        ay[at] = sy;
      }
    }
    summed = true;
  }
};

}  // namespace vesk::subset::detail

#endif
