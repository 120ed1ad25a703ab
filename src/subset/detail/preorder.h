#ifndef VESKAL_SUBSET_DETAIL_PREORDER_H
#define VESKAL_SUBSET_DETAIL_PREORDER_H

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/kernels/givens.h"
#include "subset/detail/kernels/qrz.h"
#include "subset/detail/unit_layout.h"
#include "subset/detail/unit_preorder.h"

namespace vesk::subset::detail::Preorder {

// Strategies that reorder a node's droppable variables by their bounds before the node is
// expanded, so that the variables whose removal costs most come first and cuts come earlier.
// A node is reordered only when its number of droppable positions m = n - k exceeds radius.
// The scratch arrays (those of the bounds included) are sized once for the largest node and
// written by every reordering, so one strategy object serves one search at a time.
//
// Over units of several columns (a layout with blocks) the strategies rank and move whole
// units, by the exact bound of each (UnitReorder); over single columns they run the kernels
// of qrz.h.

// The unit reordering of a strategy: none over single columns.
template <class T>
std::unique_ptr<UnitReorder<T>> unitReorderFor(int nvar, const UnitLayout* units) {
  if (!hasBlocks(units)) return nullptr;
  return std::make_unique<UnitReorder<T>>(nvar, units);
}

// What every strategy holds: the radius, the scratch of the bounds, the bounds of the node last
// reordered (bound[i] for its droppable position k + i before the move) and, over units of
// several columns, the unit reordering. The strategies differ only in how they move the
// variables (their popInto), so each is a type of its own over this one.
template <class T>
struct Ranking {
  int radius;
  mutable BoundsScratch<T> scratch;
  mutable std::vector<T> bound;
  std::unique_ptr<UnitReorder<T>> units;  // nullptr over single columns

  Ranking(int nvar, int radius, const UnitLayout* layout = nullptr)
      : radius(radius),
        scratch(nvar),
        bound(std::size_t(nvar + 1), T(0)),
        units(unitReorderFor<T>(nvar, layout)) {}
};

// Full preordering: all droppable variables sorted by decreasing bound, and the trailing part
// of the factor computed anew in that order. It serves "pbba" and "hbba" at every node and
// "xbba1" and "xbba2" at the root.
template <class T>
struct Full : Ranking<T> {
  using Node = typename DcaState<T>::Node;

  mutable std::vector<int> order;

  Full(int nvar, int radius, const UnitLayout* layout = nullptr)
      : Ranking<T>(nvar, radius, layout), order(std::size_t(nvar + 1), 0) {}

  // Moves the node in source into destination (two entries of the same state), reordered when
  // it has more than radius droppable positions; otherwise the two records are exchanged.
  void apply(Node& source, Node& destination, int ldr) const;

 private:
  // order[0 .. m-1]: the positions by decreasing bound.
  void sortByBound(int m) const;
};

// Single-node preordering by exchange: the droppable variable of largest bound trades places
// with the one at position k. It serves the method "xbba1".
template <class T>
struct Single1 : Ranking<T> {
  using Ranking<T>::Ranking;
};

// Single-node preordering by shift: the droppable variable of largest bound moves to position
// k and the variables between move one place to the right. It serves the method "xbba2".
template <class T>
struct Single2 : Ranking<T> {
  using Ranking<T>::Ranking;
};

// Relative position of the largest bound among bound[0 .. m-1]; the lowest position wins a tie
// and a NaN never wins over position 0.
template <class T>
inline int largestBound(const std::vector<T>& bound, int m) {
  int best = 0;
  for (int i = 1; i < m; ++i)
    if (bound[i] > bound[best]) best = i;
  return best;
}

template <class T>
void Full<T>::apply(Node& source, Node& destination, int ldr) const {
  const int n = source.n;
  const int k = source.k;
  const int m = n - k;
  if (m <= this->radius) {
    std::swap(source, destination);
    return;
  }
  if (this->units) {
    this->units->bounds(source, ldr, this->bound.data());
    sortByBound(m);
    this->units->reorder(source, destination, order.data(), ldr);
    return;
  }
  const T* block = source.rz + k + std::ptrdiff_t(k) * ldr;
  Qrz<T>::bounds(m, block, ldr, this->bound.data(), this->scratch);
  sortByBound(m);

  destination.n = n;
  destination.k = k;
  std::copy(source.s, source.s + k, destination.s);
  for (int i = 0; i < m; ++i) destination.s[k + i] = source.s[k + order[i]];
  Qrz<T>::permute(m, block, ldr, order.data(), destination.rz + k + std::ptrdiff_t(k) * ldr,
                  ldr);
}

template <class T>
void Full<T>::sortByBound(int m) const {
  for (int i = 0; i < m; ++i) order[i] = i;
  // Decreasing bound; NaN bounds go last so that the comparison stays a strict weak order.
  const T* b = this->bound.data();
  std::sort(order.begin(), order.begin() + m,
            [b](int x, int y) { return b[x] > b[y] || (std::isnan(b[y]) && !std::isnan(b[x])); });
}

// The ways a strategy moves the top node of the stack into the work entry (used by
// DcaState::nextNode with a strategy).
template <class T>
void popInto(const Full<T>& full, typename DcaState<T>::Node& top, typename DcaState<T>::Node& work,
             int ldr) {
  full.apply(top, work, ldr);
}

// Brings block column j to the front and shifts columns 0 .. j-1 one place right, restoring
// the triangle with rotations in the planes (j-1, j), (j-2, j-1), .., (0, 1). The chosen
// column's running entry is carried in the rotation's radius instead of in the factor, while
// each earlier column is written one place to the right through the current rotation. Only
// rows 0 .. j change, so the RSS element B(m, m) is untouched.
template <class T>
void shiftToFront(int m, int j, T* block, int ld) {
  auto B = [block, ld](int a, int b) -> T& { return block[a + std::ptrdiff_t(b) * ld]; };
  Givens<T> g{};
  B(j, j - 1) = T(0);
  g.gen(B(j - 1, j), B(j, j));
  g.rot(1, &B(j - 1, j - 1), ld, &B(j, j - 1), ld, &B(j - 1, j), ld, &B(j, j), ld);
  rotInPlace(g.c, g.s, m - j, &B(j - 1, j + 1), ld, &B(j, j + 1), ld);
  for (int i = j - 1; i >= 1; --i) {
    B(i, i) = T(0);
    g.gen(B(i - 1, j), g.r);
    // Walks left from column j; each output lands one column right of the input it comes from,
    // which the previous element has already consumed.
    g.rot(j - i + 1, &B(i - 1, j - 1), -ld, &B(i, j), -ld, &B(i - 1, j), -ld, &B(i, j), -ld);
    rotInPlace(g.c, g.s, m - j, &B(i - 1, j + 1), ld, &B(i, j + 1), ld);
  }
  B(0, 0) = g.r;
}

// The droppable variable (unit) of largest bound brought to position k, by exchange or
// (shift) moving the ones before it one place right; a node of at most radius droppable
// positions stays as it is.
template <class T>
void bringLargestToFront(const Ranking<T>& single, typename DcaState<T>::Node& work, bool shift,
                         int ldr) {
  const int k = work.k;
  const int m = work.n - k;
  if (m <= single.radius || m < 1) return;
  if (single.units) {
    single.units->bounds(work, ldr, single.bound.data());
    const int j = largestBound(single.bound, m);
    if (j != 0) single.units->bringToFront(work, j, shift, ldr);
    return;
  }
  T* block = work.rz + k + std::ptrdiff_t(k) * ldr;
  Qrz<T>::bounds(m, block, ldr, single.bound.data(), single.scratch);
  const int j = largestBound(single.bound, m);
  if (j == 0) return;
  if (shift) {
    std::rotate(work.s + k, work.s + k + j, work.s + k + j + 1);
    shiftToFront(m, j, block, ldr);
  } else {
    std::swap(work.s[k], work.s[k + j]);
    Qrz<T>::permute1(m, j, block, ldr);
  }
}

template <class T>
void popInto(const Single1<T>& single, typename DcaState<T>::Node& top,
             typename DcaState<T>::Node& work, int ldr) {
  std::swap(top, work);
  bringLargestToFront(single, work, /*shift=*/false, ldr);
}

template <class T>
void popInto(const Single2<T>& single, typename DcaState<T>::Node& top,
             typename DcaState<T>::Node& work, int ldr) {
  std::swap(top, work);
  bringLargestToFront(single, work, /*shift=*/true, ldr);
}

extern template struct Full<double>;
extern template struct Single1<double>;
extern template struct Single2<double>;

}  // namespace vesk::subset::detail::Preorder

namespace vesk::subset::detail {
extern template void DcaState<double>::nextNode<Preorder::Full>(const Preorder::Full<double>&);
extern template void DcaState<double>::nextNode<Preorder::Single1>(
    const Preorder::Single1<double>&);
extern template void DcaState<double>::nextNode<Preorder::Single2>(
    const Preorder::Single2<double>&);
extern template DcaState<double>::DcaState(int, int, int, const int*, const double*, int,
                                           const Preorder::Full<double>&);
extern template DcaState<double>::DcaState(FromTriangle, int, int, const int*, const double*, int,
                                           const Preorder::Full<double>&, const UnitLayout*,
                                           SizeRange);
}  // namespace vesk::subset::detail

#endif
