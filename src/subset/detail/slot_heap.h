#ifndef VESKAL_SUBSET_DETAIL_SLOT_HEAP_H
#define VESKAL_SUBSET_DETAIL_SLOT_HEAP_H

#include <cmath>

namespace vesk::subset::detail {

// The order of the result tables: ascending values, with NaN after every number. Heap walks
// and sorts need a strict weak order; plain < on doubles is not one once a NaN appears.
template <class T>
inline bool valueLess(T a, T b) {
  return a < b || (std::isnan(b) && !std::isnan(a));
}

// A binary max-heap of slot numbers stored in heap[0 .. len-1], ordered by key[slot]: the root
// heap[0] holds the largest key, the children of position p are 2p + 1 and 2p + 2.
template <class T>
struct SlotHeap {
  // Moves slot into position hole and then up while its parent's key is smaller.
  static void siftUp(int* heap, int hole, int slot, const T* key) {
    while (hole > 0) {
      const int parent = (hole - 1) / 2;
      if (!valueLess(key[heap[parent]], key[slot])) break;
      heap[hole] = heap[parent];
      hole = parent;
    }
    heap[hole] = slot;
  }

  // Moves the root to heap[len-1] and restores the heap on heap[0 .. len-2]: the hole left
  // by the root descends to a leaf along the larger child (the right one on a tie), and the
  // former last entry is sifted up from there. Requires len >= 1.
  static void popRoot(int* heap, int len, const T* key) {
    const int last = heap[len - 1];
    heap[len - 1] = heap[0];
    const int size = len - 1;
    int hole = 0;
    int child = 2;
    while (child < size) {
      if (valueLess(key[heap[child]], key[heap[child - 1]])) --child;
      heap[hole] = heap[child];
      hole = child;
      child = 2 * hole + 2;
    }
    if (child == size && size > 0) {  // a lone left child at the bottom
      heap[hole] = heap[child - 1];
      hole = child - 1;
    }
    if (size > 0) siftUp(heap, hole, last, key);
  }

  // Sorts heap[0 .. len-1] in ascending key order by repeated pops.
  static void sort(int* heap, int len, const T* key) {
    for (int end = len; end > 1; --end) popRoot(heap, end, key);
  }
};

}  // namespace vesk::subset::detail

#endif
