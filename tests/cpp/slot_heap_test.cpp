// The max-heap of slot numbers (subset/detail/slot_heap.h) against std::sort: a heap of len
// slots that replaces its root by every smaller value offered keeps the len smallest values of
// the stream, and sort puts them in ascending order, for every length and with ties.

#include "subset/detail/slot_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using vesk::subset::detail::SlotHeap;

// The values left in a heap of len slots after every value of the stream was offered, in the
// order of SlotHeap::sort.
std::vector<int> keptBySlotHeap(const std::vector<int>& stream, int len) {
  std::vector<int> value(static_cast<std::size_t>(len), 1 << 30);  // empty slots: larger than any offer
  std::vector<int> heap(static_cast<std::size_t>(len));
  for (int i = 0; i < len; ++i) heap[std::size_t(i)] = i;
  auto less = [&value](int a, int b) { return value[std::size_t(a)] < value[std::size_t(b)]; };
  for (int offered : stream) {
    if (offered >= value[std::size_t(heap[0])]) continue;
    SlotHeap::replaceRoot(heap.data(), len, less,
                          [&value, offered](int slot) { value[std::size_t(slot)] = offered; });
  }
  SlotHeap::sort(heap.data(), len, less);
  std::vector<int> kept;
  for (int slot : heap) kept.push_back(value[std::size_t(slot)]);
  return kept;
}

TEST(SlotHeap, ReplaceRootKeepsTheSmallestAndSortOrdersThem) {
  std::mt19937 rng(20270101u);
  for (int len : {1, 2, 3, 4, 7, 16})
    for (int range : {5, 1000}) {  // a narrow range gives many ties
      SCOPED_TRACE("len " + std::to_string(len) + ", values below " + std::to_string(range));
      std::uniform_int_distribution<int> draw(0, range - 1);
      std::vector<int> stream(200);
      for (int& v : stream) v = draw(rng);
      std::vector<int> want = stream;
      std::sort(want.begin(), want.end());
      want.resize(std::size_t(len));
      EXPECT_EQ(keptBySlotHeap(stream, len), want);
    }
}

}  // namespace
