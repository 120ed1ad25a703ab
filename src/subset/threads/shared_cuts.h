#ifndef VESKAL_SUBSET_THREADS_SHARED_CUTS_H
#define VESKAL_SUBSET_THREADS_SHARED_CUTS_H

#include <atomic>
#include <cstddef>
#include <limits>
#include <vector>

namespace vesk::subset::detail {

// The worst kept values of the search, shared by its threads: one per size for the per-size
// table, one for the criterion table. Each thread lowers them to the cut values of its own
// table. A thread's table holds only subsets that exist, so its cut value for a size is never
// below the final table's, and neither is the least of them over threads: every value ever
// read is a sound cut, which is why relaxed loads and stores suffice.
template <class T>
struct SharedCuts {
  int mark;  // sizes mark + 1 .. ; read by the heuristic scan like a table's mark

  SharedCuts(int count, int mark) : mark(mark), values_(std::size_t(count)) {
    for (auto& value : values_) value.store(std::numeric_limits<T>::max());
  }

  // Per-size cut value of size m.
  T cutValue(int m) const { return values_[std::size_t(m - mark - 1)].load(relaxed); }
  // The criterion cut value.
  T cutValue() const { return values_[0].load(relaxed); }

  // Lowers every value to values[i] (one per size, or the one criterion value), before the
  // threads start; +Inf leaves a value as it is.
  void lowerAll(const T* values) {
    for (std::size_t i = 0; i < values_.size(); ++i) lower(int(i), values[i]);
  }

  // values[index] = min(values[index], value), atomically.
  void lower(int index, T value) {
    std::atomic<T>& slot = values_[std::size_t(index)];
    T current = slot.load(relaxed);
    while (value < current && !slot.compare_exchange_weak(current, value, relaxed)) {
    }
  }

 private:
  static constexpr std::memory_order relaxed = std::memory_order_relaxed;
  std::vector<std::atomic<T>> values_;
};

}  // namespace vesk::subset::detail

#endif
