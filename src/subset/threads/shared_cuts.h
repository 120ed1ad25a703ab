#ifndef VESKAL_SUBSET_THREADS_SHARED_CUTS_H
#define VESKAL_SUBSET_THREADS_SHARED_CUTS_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <vector>

#include "subset/detail/dca_table.h"

namespace vesk::subset::detail {

// The cut values of a search on several threads: per size for the per-size table (or once for
// the criterion table), the nbest smallest values that any thread has kept, so that every
// thread cuts with the nbest-th value of everything found so far, as one thread would.
//
// Every subset lies in one subtree and so is kept by one thread at most, and only once: the
// values held are those of distinct subsets that exist. Their nbest-th is never below the nbest-th
// of the final table, which holds the best of all subsets kept, and neither is any value
// published on the way there; every value a thread reads is thus a sound cut, which is why the
// readers load it relaxed. A value is offered only when it beats the published cut (rare after
// the first nodes), under the lock of its size; the storage is taken once, at construction.
//
// A cap lowers a published value further (initial cut values, closed sizes): the cut is the
// lower of the cap and the nbest-th value held. When the last of the nbest rows is a guard row
// (DcaTable::setGuardRows), the nbest-th is lowered to the tie band of the one before it, as a
// table on one thread cuts (tieBandCut).
template <class T>
class SharedCuts {
 public:
  int mark;  // sizes mark + 1 .. ; read by the heuristic scan like a table's mark

  // count values (one per size, or the one criterion value) of nbest entries each.
  SharedCuts(int count, int mark, int nbest, bool guardsLastRow = false)
      : mark(mark),
        nbest_(std::size_t(nbest)),
        guardsLastRow_(guardsLastRow && nbest >= 2),
        cuts_(std::size_t(count)),
        caps_(std::size_t(count), std::numeric_limits<T>::max()),
        held_(std::size_t(count) * std::size_t(nbest), std::numeric_limits<T>::max()),
        locks_(std::size_t(count)) {
    for (auto& cut : cuts_) cut.store(std::numeric_limits<T>::max(), relaxed);
  }

  // The bytes of a SharedCuts of count values of nbest entries, for the memory a search takes.
  static double bytes(int count, int nbest) {
    const double perValue = sizeof(std::atomic<T>) + sizeof(T) + sizeof(std::mutex);
    return double(count) * (perValue + double(nbest) * sizeof(T));
  }

  // Per-size cut value of size m.
  T cutValue(int m) const { return cuts_[std::size_t(m - mark - 1)].load(relaxed); }
  // The criterion cut value.
  T cutValue() const { return cuts_[0].load(relaxed); }

  // Lowers the cap of every value to caps[i] (one per size, or the one criterion value);
  // +Inf and the largest finite value leave a cap as it is.
  void capAll(const T* caps) {
    for (std::size_t i = 0; i < cuts_.size(); ++i) cap(int(i), caps[i]);
  }

  // Lowers the cap of value index to cap (-Inf closes a size).
  void cap(int index, T cap) {
    const std::size_t i = std::size_t(index);
    std::lock_guard<std::mutex> lock(locks_[i]);
    if (cap < caps_[i]) caps_[i] = cap;
    publish(i);
  }

  // Offers the value of a subset a thread has just kept (of size m, or by criterion index 0):
  // held when it beats the largest value held. Call it only for values below cutValue, and at
  // most once per subset.
  void offer(int index, T value) {
    const std::size_t i = std::size_t(index);
    std::lock_guard<std::mutex> lock(locks_[i]);
    T* held = held_.data() + i * nbest_;
    if (!(value < held[0])) return;
    std::pop_heap(held, held + nbest_);
    held[nbest_ - 1] = value;
    std::push_heap(held, held + nbest_);
    publish(i);
  }

 private:
  static constexpr std::memory_order relaxed = std::memory_order_relaxed;

  // Publishes value i (its lock held): the lower of its cap and its largest value held, the
  // first entry of its max-heap (lowered to the tie band of the second with a guard row).
  void publish(std::size_t i) {
    const T* held = held_.data() + i * nbest_;
    T cut = held[0];
    if (guardsLastRow_) cut = tieBandCut(cut, nbest_ >= 3 ? std::max(held[1], held[2]) : held[1]);
    cuts_[i].store(std::min(caps_[i], cut), relaxed);
  }

  std::size_t nbest_;
  bool guardsLastRow_;
  std::vector<std::atomic<T>> cuts_;  // read by every thread after every node
  std::vector<T> caps_;
  std::vector<T> held_;  // per value a max-heap of nbest entries, empty ones the largest finite
  std::vector<std::mutex> locks_;
};

}  // namespace vesk::subset::detail

#endif
