#ifndef VESKAL_SUBSET_DETAIL_PAIR_BOUND_H
#define VESKAL_SUBSET_DETAIL_PAIR_BOUND_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/kernels/bounds_dispatch.h"
#include "subset/detail/smallest_size.h"

namespace vesk::subset::detail {

// Whether the second smallest size of a child of the work node is closed, by the RSS of each
// of its subsets: the child that drops position j holds, at size j + 2, the kept positions
// 0 .. j-1 and two later positions v < w. With a, b the parts of columns v and w orthogonal to
// the first j columns (rows j .. v and j .. w of the work node's factor) and y the response's
// part (rows j .. n), the RSS of such a subset is
//
//     tail_j - q,   q = p' G^-1 p,   G = [a.a  a.b; a.b  b.b],   p = (a.y, b.y),
//
// with tail_j the sum of y_i^2 (the RSS of the kept positions alone). The sums a.a and a.y come
// from the listing of the smallest size (smallest_size.h, after its prepare and first offer on
// this node), a.b is summed here. closed(bound) tells whether no subset of the size with an
// RSS of at least bound can enter the table.
//
// A pair whose parts are nearly parallel (det G below 1e-3 of a.a b.b, a correlation above
// 0.9995) would lose too much of q to rounding: it leaves the size open. Otherwise q is accurate
// to far better than the relative 1e-9 of tail_j by which the value is lowered. Stops at the
// first pair left open; closed is asked only of values below every one it closed (a criterion
// test takes a logarithm).
//
// The products a.b of two columns v, v + 1 with all later columns are summed in one pass over
// their rows (kernels/pair_products.h, from the factor laid out row by row), each in its own
// sum and in row order, so every value is the one a pair at a time gives; the order in which pairs are asked does not change whether all of them close. A
// value is divided out only when it may be below every one closed: with room = tail - margin -
// (the lowest closed), a pair with num <= room det has q <= room up to a relative few epsilon
// of room, which is at most tail_j and far inside the margin.
template <class T, class Closed>
bool pairsClosed(const typename DcaState<T>::Node& node, int ldr, int j, SmallestSize<T>& sums,
                 Closed closed) {
  sums.ensureSums(node, ldr);
  sums.ensureRows(node, ldr);
  const int n = node.n;
  const T tail = sums.tail[std::size_t(j)];
  const T margin = T(1e-9) * tail;
  const std::size_t row = std::size_t(j) * std::size_t(sums.ld);
  const T* squares = sums.aa.data() + row;   // squares[v]: a.a of column v
  const T* products = sums.ay.data() + row;  // products[v]: a.y of column v
  T room = -std::numeric_limits<T>::infinity();  // tail - margin - the lowest value closed
  // The numerator and the determinant of q for the pair (v, w) with a.b = ab.
  auto parts = [squares, products](int v, int w, T ab, T& num, T& det) {
    const T aa = squares[v], ay = products[v], bb = squares[w], by = products[w];
    det = aa * bb - ab * ab;
    num = bb * ay * ay - T(2) * ab * ay * by + aa * by * by;
    return det > T(1e-3) * aa * bb;
  };
  // The pair asked of closed; false when it leaves the size open.
  auto pairClosed = [&](int v, int w, T ab) {
    T num, det;
    if (!parts(v, w, ab, num, det)) return false;
    if (num <= room * det) return true;
    const T value = tail - num / det - margin;
    if (!closed(value)) return false;
    room = std::max(room, tail - margin - value);
    return true;
  };
  // The pairs (v, w .. w + 3), asked of closed only when one of them is not closed already.
  auto fourPairsClosed = [&](int v, int w, const T* ab) {
    if (fourPairsClosedAlready(sums.lanes, squares[v], products[v], squares + w, products + w, ab,
                               room))
      return true;
    for (int t = 0; t < 4; ++t)
      if (!pairClosed(v, w + t, ab[t])) return false;
    return true;
  };
  // The columns v are taken two at a time, v and v + 1: the products of both with every later
  // column at once, then their own pair, then both with four later columns at a time (the last
  // few one at a time).
  auto column = [&node, ldr](int c) { return node.rz + std::ptrdiff_t(c) * ldr; };
  T* withV = sums.ab.data();
  T* withNext = withV + sums.ld;
  auto sumProducts = [&](int v) {
    pairProducts(sums.lanes, sums.rows.data(), sums.ld, column(v), column(v + 1), j, v, n, withV,
                 withNext);
  };
  int v = j + 1;
  for (; v + 2 < n; v += 2) {
    sumProducts(v);
    if (!pairClosed(v, v + 1, withV[v + 1])) return false;
    int w = v + 2;
    for (; w + 3 < n; w += 4)
      if (!fourPairsClosed(v, w, withV + w) || !fourPairsClosed(v + 1, w, withNext + w))
        return false;
    for (; w < n; ++w)
      if (!pairClosed(v, w, withV[w]) || !pairClosed(v + 1, w, withNext[w])) return false;
  }
  // A last column v with a pair: v + 1 = n - 1.
  if (v + 1 < n) {
    sumProducts(v);
    if (!pairClosed(v, v + 1, withV[v + 1])) return false;
  }
  return true;
}

}  // namespace vesk::subset::detail

#endif
