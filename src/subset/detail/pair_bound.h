#ifndef VESKAL_SUBSET_DETAIL_PAIR_BOUND_H
#define VESKAL_SUBSET_DETAIL_PAIR_BOUND_H

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "subset/detail/dca_state.h"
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
template <class T, class Closed>
bool pairsClosed(const typename DcaState<T>::Node& node, int ldr, int j, SmallestSize<T>& sums,
                 Closed closed) {
  sums.ensureSums(node, ldr);
  const int n = node.n;
  const T tail = sums.tail[std::size_t(j)];
  const T margin = T(1e-9) * tail;
  const std::size_t ld = std::size_t(sums.ld);
  auto at = [j, ld](const std::vector<T>& sum, int v) {
    return sum[std::size_t(v) + std::size_t(j) * ld];
  };
  T closedFrom = std::numeric_limits<T>::infinity();  // the lowest value found closed
  for (int v = j + 1; v < n - 1; ++v) {
    const T* a = node.rz + std::ptrdiff_t(v) * ldr;
    const T aa = at(sums.aa, v);
    const T ay = at(sums.ay, v);
    for (int w = v + 1; w < n; ++w) {
      const T* b = node.rz + std::ptrdiff_t(w) * ldr;
      const T bb = at(sums.aa, w);
      const T by = at(sums.ay, w);
      T ab = 0;
      for (int i = j; i <= v; ++i) ab += a[i] * b[i];
      const T det = aa * bb - ab * ab;
      if (!(det > T(1e-3) * aa * bb)) return false;
      const T value = tail - (bb * ay * ay - T(2) * ab * ay * by + aa * by * by) / det - margin;
      if (value >= closedFrom) continue;  // closed grows with the bound: no need to ask
      if (!closed(value)) return false;
      closedFrom = value;
    }
  }
  return true;
}

}  // namespace vesk::subset::detail

#endif
