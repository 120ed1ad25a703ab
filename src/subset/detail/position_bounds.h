#ifndef VESKAL_SUBSET_DETAIL_POSITION_BOUNDS_H
#define VESKAL_SUBSET_DETAIL_POSITION_BOUNDS_H

#include <algorithm>
#include <cstddef>

#include "subset/detail/dca_state.h"
#include "subset/detail/preorder.h"

namespace vesk::subset::detail {

// After a preordering strategy has taken the work node, its bounds tell for every droppable
// position of the node, in the node's new order, the residual norm of the fit without the
// variable there: out[i] for position k + i. Squared, that is the RSS of the child that drops
// the position, and so a lower bound on the RSS of every subset in the child's subtree.
// Each function returns out, or nullptr when the strategy left the node as it was without
// computing bounds (m = n - k at most the radius).

template <class T>
const T* positionBounds(const Preorder::Full<T>& full, const typename DcaState<T>::Node& node,
                        T* out) {
  const int m = node.n - node.k;
  if (m <= full.radius) return nullptr;
  for (int i = 0; i < m; ++i) out[i] = full.bound[std::size_t(full.order[std::size_t(i)])];
  return out;
}

// The bounds of a single-node strategy: the largest one traded places with position 0 or
// (shift) moved there, the ones before it one place right.
template <class T>
const T* singleNodeBounds(const Preorder::Ranking<T>& single,
                          const typename DcaState<T>::Node& node, bool shift, T* out) {
  const int m = node.n - node.k;
  if (m <= single.radius || m < 1) return nullptr;
  std::copy(single.bound.begin(), single.bound.begin() + m, out);
  const int largest = Preorder::largestBound(single.bound, m);
  if (shift)
    std::rotate(out, out + largest, out + largest + 1);
  else
    std::swap(out[0], out[largest]);
  return out;
}

template <class T>
const T* positionBounds(const Preorder::Single1<T>& single, const typename DcaState<T>::Node& node,
                        T* out) {
  return singleNodeBounds(single, node, /*shift=*/false, out);
}

template <class T>
const T* positionBounds(const Preorder::Single2<T>& single,
                        const typename DcaState<T>::Node& node, T* out) {
  return singleNodeBounds(single, node, /*shift=*/true, out);
}

}  // namespace vesk::subset::detail

#endif
