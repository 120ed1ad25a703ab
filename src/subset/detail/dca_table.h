#ifndef VESKAL_SUBSET_DETAIL_DCA_TABLE_H
#define VESKAL_SUBSET_DETAIL_DCA_TABLE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "subset/aic.h"
#include "subset/detail/slot_heap.h"
#include "subset/detail/subset_order.h"
#include "subset/detail/unit_layout.h"

namespace vesk::subset::detail {

namespace Criteria {
// Selects the table of the best subsets of every size; it carries nothing.
template <class T>
struct None {};
// The information criterion lives in the public namespace; this makes it reachable from inside
// detail under the same short name.
using vesk::subset::Criteria::Aic;
}  // namespace Criteria

// Selects the DcaTable constructors that take slot arrays a table has already filled (and,
// when it was sorted, ordered), as they are: a view for reading them back (table_rows.h).
struct FilledSlots {};

// Relative difference of two values (RSS or criterion) below which the R layer counts the
// models as tied.
constexpr double kTieBand = 1e-9;

// The cut value of a table whose last row is a guard row, kept only so that the models tied
// with the row before it (the last one asked for, of value lastAsked) reach the table: the
// worst kept value, lowered to the tie band above lastAsked. lastAsked only falls during a
// search, so no model within the band of its final value is cut. A NaN, an empty row (the
// largest finite value, whose band overflows) or a closed size (-Inf) leaves worst as it is.
template <class T>
T tieBandCut(T worst, T lastAsked) {
  const T scale = std::max(std::abs(lastAsked), std::numeric_limits<T>::min());
  const T banded = lastAsked + T(kTieBand) * scale;
  return banded < worst ? banded : worst;
}

// The second largest of values[heap[0 .. len-1]] for a max-heap of len >= 2 slots: the larger
// of the root's children.
template <class T>
T secondOfHeap(const int* heap, int len, const T* values) {
  const T left = values[heap[1]];
  return len >= 3 ? std::max(left, values[heap[2]]) : left;
}

// A table of best subsets, working in slot arrays that its caller owns; named after "dca", it
// serves every method, per size and by any criterion. The criterion selects
// what "best" means: smallest RSS per size (Criteria::None) or smallest criterion value over
// all sizes (Criteria::Aic: an information criterion, Cp or one minus the adjusted R2).
template <class T, template <class> class C>
struct DcaTable;

// The nbest subsets of smallest RSS for every size mark+1 .. nvar.
//
// Slot t holds slotRss[t] and the variable list slotVars[t*nvar ...]. slotHeap is cut into
// nvar - mark segments of nbest entries, segment h for size mark + 1 + h; until sortSubsets
// each segment is a max-heap by RSS, so its first entry is the worst subset kept for the size
// (an empty slot, RSS = largest finite double, while fewer than nbest were offered).
//
// keepSizes closes the sizes outside a range: their slots hold -Inf, so that no subset enters
// them and every cut counts them as full.
template <class T>
struct DcaTable<T, Criteria::None> {
  int nvar;
  int mark;
  int nbest;
  int* slotHeap;
  T* slotRss;
  int* slotVars;
  SizeRange sizes;
  // Whether the last of the nbest rows per size is a guard row (see tieBandCut, setGuardRows).
  bool guardsLastRow = false;

  DcaTable(int nvar, int mark, int nbest, int* slotHeap, T* slotRss, int* slotVars)
      : DcaTable(FilledSlots(), nvar, mark, nbest, slotHeap, slotRss, slotVars) {
    const std::size_t nslots = std::size_t(nvar - mark) * std::size_t(nbest);
    for (std::size_t i = 0; i < nslots; ++i) {
      slotHeap[i] = int(i);
      slotRss[i] = std::numeric_limits<T>::max();
    }
    std::fill(slotVars, slotVars + nslots * std::size_t(nvar), -1);
  }

  DcaTable(FilledSlots, int nvar, int mark, int nbest, int* slotHeap, T* slotRss, int* slotVars)
      : nvar(nvar),
        mark(mark),
        nbest(nbest),
        slotHeap(slotHeap),
        slotRss(slotRss),
        slotVars(slotVars) {}

  // Tells the table how many of its nbest rows are guard rows. One guard row (behind at least
  // one row asked for) is cut by its tie band; more guard rows, a rare second try, are cut at
  // the worst kept, as every row asked for.
  void setGuardRows(int rows) { guardsLastRow = rows == 1 && nbest >= 2; }

  // Keeps only the sizes of range from now on (a table not yet offered any subset).
  void keepSizes(SizeRange range) {
    sizes = range;
    for (int h = 0; h < nvar - mark; ++h) {
      if (range.holds(mark + 1 + h)) continue;
      T* rss = slotRss + std::size_t(h) * std::size_t(nbest);
      std::fill(rss, rss + nbest, -std::numeric_limits<T>::infinity());
    }
  }

  // Offers the subset vars[0 .. size-1] with RSS rss; kept when it comes before the worst kept
  // subset of its size in the order of rankedBefore (smaller RSS, or equal RSS and the earlier
  // subset) and its size is kept. Requires mark + 1 <= size <= nvar.
  void addSubset(int size, T rss, const int* vars) {
    int* heap = slotHeap + std::size_t(size - mark - 1) * std::size_t(nbest);
    const int worst = heap[0];
    if (rss > slotRss[worst]) return;  // the common case, decided by one comparison
    if (!sizes.holds(size)) return;    // a NaN RSS reaches here in a closed size
    if (!rankedBefore(rss, size, vars, slotRss[worst], size, varsOf(worst))) return;
    SlotHeap::replaceRoot(heap, nbest, slotOrder(size), [&](int slot) {
      slotRss[slot] = rss;
      std::copy(vars, vars + size, varsOf(slot));
    });
  }

  // Puts every segment in ascending order (empty slots last) and every kept variable list in
  // ascending order. After this the table is read only.
  void sortSubsets() {
    for (int h = 0; h < nvar - mark; ++h) {
      int* heap = slotHeap + std::size_t(h) * std::size_t(nbest);
      const int size = mark + 1 + h;
      SlotHeap::sort(heap, nbest, slotOrder(size));
      for (int b = 0; b < nbest; ++b) {
        int* row = varsOf(heap[b]);
        std::sort(row, row + size);
      }
    }
  }

  int* varsOf(int slot) const { return slotVars + std::size_t(slot) * std::size_t(nvar); }

  // Worst RSS kept for subsets of size m (lowered to the tie band of the row before a guard
  // row): what a subtree must beat to matter for that size.
  T cutValue(int m) const {
    const int* heap = slotHeap + std::size_t(m - mark - 1) * std::size_t(nbest);
    const T worst = slotRss[heap[0]];
    if (!guardsLastRow) return worst;
    return tieBandCut(worst, secondOfHeap(heap, nbest, slotRss));
  }

 private:
  // The order of the slots of the heap of size m.
  auto slotOrder(int m) const {
    return [this, m](int a, int b) {
      return rankedBefore(slotRss[a], m, varsOf(a), slotRss[b], m, varsOf(b));
    };
  }
};

// The nbest subsets, of any size kept (see keepSizes), with the smallest criterion value.
//
// Slot t holds slotRss[t], slotAic[t], slotSize[t] (-1 while empty) and its variables in the
// first slotSize[t] entries of row t of slotVars; entries behind them may hold variables of an
// earlier, larger occupant. slotHeap is one max-heap by criterion value until sortSubsets.
template <class T>
struct DcaTable<T, vesk::subset::Criteria::Aic> {
  int nvar;
  int nbest;
  int* slotHeap;
  T* slotRss;
  T* slotAic;
  int* slotSize;
  int* slotVars;
  vesk::subset::Criteria::Aic<T> criterion;
  SizeRange sizes;
  bool guardsLastRow = false;  // as in the per-size table

  DcaTable(int nvar, int nbest, int* slotHeap, T* slotRss, T* slotAic, int* slotSize, int* slotVars,
           const vesk::subset::Criteria::Aic<T>& criterion)
      : DcaTable(FilledSlots(), nvar, nbest, slotHeap, slotRss, slotAic, slotSize, slotVars,
                 criterion) {
    for (int i = 0; i < nbest; ++i) {
      slotHeap[i] = i;
      slotRss[i] = std::numeric_limits<T>::max();
      slotAic[i] = std::numeric_limits<T>::max();
      slotSize[i] = -1;
    }
    std::fill(slotVars, slotVars + std::size_t(nbest) * std::size_t(nvar), -1);
  }

  DcaTable(FilledSlots, int nvar, int nbest, int* slotHeap, T* slotRss, T* slotAic, int* slotSize,
           int* slotVars, const vesk::subset::Criteria::Aic<T>& criterion)
      : nvar(nvar),
        nbest(nbest),
        slotHeap(slotHeap),
        slotRss(slotRss),
        slotAic(slotAic),
        slotSize(slotSize),
        slotVars(slotVars),
        criterion(criterion) {}

  // Keeps only the sizes of range from now on.
  void keepSizes(SizeRange range) { sizes = range; }

  // As in the per-size table.
  void setGuardRows(int rows) { guardsLastRow = rows == 1 && nbest >= 2; }

  // Offers the subset vars[0 .. size-1] with RSS rss, each variable a column.
  void addSubset(int size, T rss, const int* vars) { addSubset(size, size, rss, vars); }

  // Offers the subset vars[0 .. size-1] of the given number of columns with RSS rss, whose
  // criterion value charges the penalty per column.
  void addSubset(int size, int columns, T rss, const int* vars) {
    if (!sizes.holds(size)) return;
    addValued(size, rss, criterion.value(columns, rss), vars);
  }

  // Offers the subset vars[0 .. size-1] with RSS rss and criterion value value; kept when it
  // comes before the worst kept one in the order of rankedBefore (smaller criterion value, or
  // an equal one and the smaller size, or the same size and the earlier subset).
  void addValued(int size, T rss, T value, const int* vars) {
    const int worst = slotHeap[0];
    if (value > slotAic[worst]) return;  // the common case, decided by one comparison
    if (!rankedBefore(value, size, vars, slotAic[worst], slotSize[worst], varsOf(worst))) return;
    SlotHeap::replaceRoot(slotHeap, nbest, slotOrder(), [&](int slot) {
      slotRss[slot] = rss;
      slotAic[slot] = value;
      slotSize[slot] = size;
      std::copy(vars, vars + size, varsOf(slot));
    });
  }

  // Puts the slots in ascending order (empty slots last) and every kept variable list in
  // ascending order. After this the table is read only.
  void sortSubsets() {
    SlotHeap::sort(slotHeap, nbest, slotOrder());
    for (int t = 0; t < nbest; ++t) {
      if (slotSize[t] < 1) continue;
      int* row = varsOf(t);
      std::sort(row, row + slotSize[t]);
    }
  }

  int* varsOf(int slot) const { return slotVars + std::size_t(slot) * std::size_t(nvar); }

  // Worst criterion value kept (lowered to the tie band of the row before a guard row): what a
  // subtree must beat to matter.
  T cutValue() const {
    const T worst = slotAic[slotHeap[0]];
    if (!guardsLastRow) return worst;
    return tieBandCut(worst, secondOfHeap(slotHeap, nbest, slotAic));
  }

 private:
  auto slotOrder() const {
    return [this](int a, int b) {
      return rankedBefore(slotAic[a], slotSize[a], varsOf(a), slotAic[b], slotSize[b], varsOf(b));
    };
  }
};

extern template struct DcaTable<double, Criteria::None>;
extern template struct DcaTable<double, vesk::subset::Criteria::Aic>;

}  // namespace vesk::subset::detail

#endif
