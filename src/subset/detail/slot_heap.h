#ifndef VESKAL_SUBSET_DETAIL_SLOT_HEAP_H
#define VESKAL_SUBSET_DETAIL_SLOT_HEAP_H

namespace vesk::subset::detail {

// A binary max-heap of slot numbers stored in heap[0 .. len-1], ordered by less(slot, slot), a
// strict weak order: the root heap[0] holds the largest slot, the children of position p are
// 2p + 1 and 2p + 2.
struct SlotHeap {
  // Moves slot into position hole and then up while its parent is smaller.
  template <class Less>
  static void siftUp(int* heap, int hole, int slot, const Less& less) {
    while (hole > 0) {
      const int parent = (hole - 1) / 2;
      if (!less(heap[parent], slot)) break;
      heap[hole] = heap[parent];
      hole = parent;
    }
    heap[hole] = slot;
  }

  // Moves the root to heap[len-1] and restores the heap on heap[0 .. len-2]: the hole left
  // by the root descends to a leaf along the larger child (the right one on a tie), and the
  // former last entry is sifted up from there. Requires len >= 1.
  template <class Less>
  static void popRoot(int* heap, int len, const Less& less) {
    const int last = heap[len - 1];
    heap[len - 1] = heap[0];
    const int size = len - 1;
    int hole = 0;
    int child = 2;
    while (child < size) {
      if (less(heap[child], heap[child - 1])) --child;
      heap[hole] = heap[child];
      hole = child;
      child = 2 * hole + 2;
    }
    if (child == size && size > 0) {  // a lone left child at the bottom
      heap[hole] = heap[child - 1];
      hole = child - 1;
    }
    if (size > 0) siftUp(heap, hole, last, less);
  }

  // Puts new content in the root's slot (the largest) and restores the heap: the root's slot
  // is moved out of the heap, fill(slot) writes the new content into it, and it is sifted in
  // from the bottom. Requires len >= 1.
  template <class Less, class Fill>
  static void replaceRoot(int* heap, int len, const Less& less, const Fill& fill) {
    if (len >= 2) popRoot(heap, len, less);
    const int slot = heap[len - 1];
    fill(slot);
    siftUp(heap, len - 1, slot, less);
  }

  // Sorts heap[0 .. len-1] in ascending order by repeated pops.
  template <class Less>
  static void sort(int* heap, int len, const Less& less) {
    for (int end = len; end > 1; --end) popRoot(heap, end, less);
  }
};

}  // namespace vesk::subset::detail

#endif
