#ifndef VESKAL_SUBSET_DETAIL_GLM_TABLE_H
#define VESKAL_SUBSET_DETAIL_GLM_TABLE_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "subset/detail/glm_family.h"

namespace vesk::subset::detail {

// The best GLM subsets found so far, shared by the threads of a search: the nbest smallest
// deviances of every size (sizes count units) or, by criterion, the nbest smallest values of
// deviance + penalty * df over all sizes. Only the sizes sizeMin .. sizeMax are kept. Ties go
// to fewer coefficients (by criterion), then to the subset whose first differing unit is
// included, so the table is a function of the subsets alone, on any number of threads. The
// cut values (the nbest-th value of each list, +Inf while it is short) are read without the
// lock; offers take it. All storage is taken by the constructor.
class GlmTable {
 public:
  struct Item {
    double value;     // deviance, or the criterion
    double deviance;  // of the last iterate of the fit
    double gap;       // deviance - certified lower bound
    int flags;        // GlmFitFlag
    int size;
    int df;
    int slot;  // where its inclusion is kept
  };

  GlmTable(int units, int nbest, bool byCriterion, double penalty, int sizeMin, int sizeMax)
      : units_(units),
        nbest_(nbest),
        byCriterion_(byCriterion),
        penalty_(penalty),
        sizeMin_(sizeMin),
        sizeMax_(sizeMax),
        lists_(byCriterion ? 1 : std::size_t(units) + 1),
        cuts_(new std::atomic<double>[lists_.size()]) {
    const std::size_t slots = lists_.size() * (std::size_t(nbest) + 1);
    inclusion_.assign(slots * std::size_t(units), 0);
    freeSlots_.reserve(slots);
    scratch_.reserve(std::size_t(units));
    for (std::size_t s = slots; s-- > 0;) freeSlots_.push_back(int(s));
    for (std::size_t l = 0; l < lists_.size(); ++l) {
      lists_[l].reserve(std::size_t(nbest) + 1);
      cuts_[l].store(kGlmInf, std::memory_order_relaxed);
    }
  }

  bool byCriterion() const { return byCriterion_; }
  double penalty() const { return penalty_; }
  bool keepsSize(int size) const { return size >= sizeMin_ && size <= sizeMax_; }

  // Offers the subset of the `count` units in `members` (unit numbers), of df coefficients.
  void offer(const int* members, int count, int df, double deviance, double gap, int flags) {
    if (!keepsSize(count) || !(deviance == deviance)) return;
    const double value = byCriterion_ ? deviance + penalty_ * df : deviance;
    const std::size_t l = listOf(count);
    if (value > cuts_[l].load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Item>& list = lists_[l];
    scratch_.assign(std::size_t(units_), 0);
    for (int a = 0; a < count; ++a) scratch_[std::size_t(members[a])] = 1;
    const Item probe{value, deviance, gap, flags, count, df, -1};
    auto after = [&](const Item& item) { return before(probe, scratch_.data(), item); };
    const auto at = std::find_if(list.begin(), list.end(), after);
    if (int(at - list.begin()) >= nbest_) return;
    Item item = probe;
    item.slot = freeSlots_.back();
    freeSlots_.pop_back();
    std::copy(scratch_.begin(), scratch_.end(), mutableInclusion(item.slot));
    list.insert(at, item);
    if (int(list.size()) > nbest_) {
      freeSlots_.push_back(list.back().slot);
      list.pop_back();
    }
    if (int(list.size()) == nbest_) cuts_[l].store(list.back().value, std::memory_order_relaxed);
  }

  // The value at or above which a certified lower bound on the deviance leaves out every
  // subset of sizes lo .. hi with at least dfLo coefficients; -Inf when no such size is kept.
  double cutoff(int lo, int hi, int dfLo) const {
    lo = std::max(lo, sizeMin_);
    hi = std::min(hi, sizeMax_);
    if (lo > hi) return -kGlmInf;
    if (byCriterion_) return cuts_[0].load(std::memory_order_relaxed) - penalty_ * dfLo;
    double cut = -kGlmInf;
    for (int s = lo; s <= hi; ++s) cut = std::max(cut, cuts_[std::size_t(s)].load(std::memory_order_relaxed));
    return cut;
  }

  // The lists, by size (smallest first) or the one list by criterion; each best first.
  const std::vector<std::vector<Item>>& lists() const { return lists_; }
  const char* inclusionOf(int slot) const {
    return inclusion_.data() + std::size_t(slot) * std::size_t(units_);
  }

 private:
  std::size_t listOf(int size) const { return byCriterion_ ? 0 : std::size_t(size); }
  char* mutableInclusion(int slot) { return inclusion_.data() + std::size_t(slot) * std::size_t(units_); }

  // Whether the probe (inclusion `members`) comes before the kept item.
  bool before(const Item& probe, const char* members, const Item& item) const {
    if (probe.value != item.value) return probe.value < item.value;
    if (probe.df != item.df) return probe.df < item.df;
    const char* other = inclusionOf(item.slot);
    for (int u = 0; u < units_; ++u)
      if (members[u] != other[u]) return members[u] > other[u];
    return false;
  }

  int units_;
  int nbest_;
  bool byCriterion_;
  double penalty_;
  int sizeMin_;
  int sizeMax_;
  std::vector<std::vector<Item>> lists_;
  std::unique_ptr<std::atomic<double>[]> cuts_;
  std::vector<char> inclusion_;
  std::vector<int> freeSlots_;
  std::vector<char> scratch_;
  std::mutex mutex_;
};

}  // namespace vesk::subset::detail

#endif
