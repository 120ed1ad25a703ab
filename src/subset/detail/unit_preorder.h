#ifndef VESKAL_SUBSET_DETAIL_UNIT_PREORDER_H
#define VESKAL_SUBSET_DETAIL_UNIT_PREORDER_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/kernels/qrz.h"
#include "subset/detail/kernels/unit_bounds.h"
#include "subset/detail/overflow_checks.h"
#include "subset/detail/unit_layout.h"

namespace vesk::subset::detail {

// What the preordering strategies need to rank and reorder the droppable units of a node when
// units have several columns: the exact bound of every droppable unit (unit_bounds.h) and a
// reordering of whole units, the trailing factor computed anew in the new order. All storage
// is taken by the constructor, for nodes of at most nvar columns.
template <class T>
struct UnitReorder {
  using Node = typename DcaState<T>::Node;

  const UnitLayout* units;
  UnitBoundsScratch<T> boundsScratch;
  std::vector<int> width;        // of droppable position k + i, by i
  std::vector<int> start;        // first column of droppable position k + i in the block
  std::vector<int> columnOrder;  // the block's columns in their new order
  std::vector<int> reordered;    // the droppable units in their new order
  std::vector<int> order;        // a reordering of droppable positions
  std::vector<T> copy;           // the block, for a reordering in place

  UnitReorder(int nvar, const UnitLayout* units)
      : units(units),
        boundsScratch(nvar),
        width(std::size_t(nvar) + 1),
        start(std::size_t(nvar) + 1),
        columnOrder(std::size_t(nvar) + 1),
        reordered(std::size_t(nvar) + 1),
        order(std::size_t(nvar) + 1),
        copy(checkedProduct(std::size_t(nvar + 1), std::size_t(nvar + 1))) {}

  // The columns before the droppable positions of node, the droppable units' widths and
  // starts, and the block's columns; returns the block's column count.
  int layOut(const Node& node, int* fixedColumns) {
    int before = 0;
    for (int i = 0; i < node.k; ++i) before += units->widths[node.s[i]];
    int cols = 0;
    for (int i = 0; i < node.n - node.k; ++i) {
      width[std::size_t(i)] = units->widths[node.s[node.k + i]];
      start[std::size_t(i)] = cols;
      cols += width[std::size_t(i)];
    }
    *fixedColumns = before;
    return cols;
  }

  // bound[i] = the residual norm without droppable position k + i of node.
  void bounds(const Node& node, int ldr, T* bound) {
    int before = 0;
    const int cols = layOut(node, &before);
    const T* block = node.rz + before + std::ptrdiff_t(before) * ldr;
    unitBounds(node.n - node.k, width.data(), cols, block, ldr, bound, boundsScratch);
  }

  // Writes into destination the node of source with its droppable units in the order
  // order[0 .. m-1] (position k + i gets source's k + order[i]); destination may be source.
  void reorder(const Node& source, Node& destination, const int* order, int ldr) {
    int before = 0;
    const int cols = layOut(source, &before);
    const int m = source.n - source.k;
    int next = 0;
    for (int i = 0; i < m; ++i) {
      const std::size_t from = std::size_t(order[i]);
      for (int c = 0; c < width[from]; ++c) columnOrder[std::size_t(next++)] = start[from] + c;
    }
    const T* block = source.rz + before + std::ptrdiff_t(before) * ldr;
    T* out = destination.rz + before + std::ptrdiff_t(before) * ldr;
    const int ldc = cols + 1;
    for (int c = 0; c <= cols; ++c)
      std::copy(block + std::ptrdiff_t(c) * ldr, block + std::ptrdiff_t(c) * ldr + c + 1,
                copy.data() + std::ptrdiff_t(c) * ldc);
    Qrz<T>::permute(cols, copy.data(), ldc, columnOrder.data(), out, ldr);
    for (int i = 0; i < m; ++i) reordered[std::size_t(i)] = source.s[source.k + order[i]];
    destination.n = source.n;
    destination.k = source.k;
    if (&destination != &source) std::copy(source.s, source.s + source.k, destination.s);
    std::copy(reordered.begin(), reordered.begin() + m, destination.s + source.k);
  }

  // Brings the droppable unit at position k + j of node to position k, by exchange with the
  // unit there or (shift) moving the units between one place right.
  void bringToFront(Node& node, int j, bool shift, int ldr) {
    const int m = node.n - node.k;
    for (int i = 0; i < m; ++i) order[std::size_t(i)] = i;
    if (shift)
      std::rotate(order.begin(), order.begin() + j, order.begin() + j + 1);
    else
      std::swap(order[0], order[std::size_t(j)]);
    reorder(node, node, order.data(), ldr);
  }
};

}  // namespace vesk::subset::detail

#endif
