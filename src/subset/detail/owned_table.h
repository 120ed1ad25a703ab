#ifndef VESKAL_SUBSET_DETAIL_OWNED_TABLE_H
#define VESKAL_SUBSET_DETAIL_OWNED_TABLE_H

#include <cstddef>
#include <vector>

#include "subset/aic.h"
#include "subset/detail/dca_table.h"
#include "subset/detail/overflow_checks.h"

namespace vesk::subset::detail {

// A table together with the slot arrays it works in, which it owns: what an entry or a thread
// of a search needs when no caller hands it the arrays. bytes() tells the storage one takes.
template <class T, template <class> class C>
struct OwnedTable;

template <class T>
struct OwnedTable<T, Criteria::None> {
  std::vector<int> heap;
  std::vector<T> rss;
  std::vector<int> vars;
  DcaTable<T, Criteria::None> table;

  OwnedTable(int nvar, int mark, int nbest)
      : heap(slotCount(nvar, mark, nbest)),
        rss(heap.size()),
        vars(checkedProduct(heap.size(), std::size_t(nvar))),
        table(nvar, mark, nbest, heap.data(), rss.data(), vars.data()) {}
  // A table of the same shape keeping the same sizes.
  explicit OwnedTable(const DcaTable<T, Criteria::None>& shape)
      : OwnedTable(shape.nvar, shape.mark, shape.nbest) {
    table.keepSizes(shape.sizes);
    table.guardsLastRow = shape.guardsLastRow;
  }

  static std::size_t slotCount(int nvar, int mark, int nbest) {
    return checkedSlotCount(std::size_t(nvar - mark), std::size_t(nbest));
  }
  // Per slot: its heap entry, RSS and variable list.
  static double bytes(int nvar, int mark, int nbest) {
    return double(nvar - mark) * double(nbest) *
           (sizeof(int) + sizeof(T) + double(nvar) * sizeof(int));
  }
};

template <class T>
struct OwnedTable<T, Criteria::Aic> {
  std::vector<int> heap;
  std::vector<T> rss;
  std::vector<T> aic;
  std::vector<int> size;
  std::vector<int> vars;
  DcaTable<T, Criteria::Aic> table;

  OwnedTable(int nvar, int nbest, const Criteria::Aic<T>& criterion)
      : heap(checkedSlotCount(std::size_t(nbest), 1)),
        rss(heap.size()),
        aic(heap.size()),
        size(heap.size()),
        vars(checkedProduct(heap.size(), std::size_t(nvar))),
        table(nvar, nbest, heap.data(), rss.data(), aic.data(), size.data(), vars.data(),
              criterion) {}
  explicit OwnedTable(const DcaTable<T, Criteria::Aic>& shape)
      : OwnedTable(shape.nvar, shape.nbest, shape.criterion) {
    table.keepSizes(shape.sizes);
    table.guardsLastRow = shape.guardsLastRow;
  }

  // Per slot: its heap entry, RSS, criterion value, size and variable list.
  static double bytes(int nvar, int nbest) {
    return double(nbest) * (2 * sizeof(int) + 2 * sizeof(T) + double(nvar) * sizeof(int));
  }
};

}  // namespace vesk::subset::detail

#endif
