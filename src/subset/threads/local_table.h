#ifndef VESKAL_SUBSET_THREADS_LOCAL_TABLE_H
#define VESKAL_SUBSET_THREADS_LOCAL_TABLE_H

#include <cstddef>
#include <type_traits>
#include <vector>

#include "subset/detail/dca_table.h"
#include "subset/detail/owned_table.h"
#include "subset/detail/table_rows.h"
#include "subset/threads/shared_cuts.h"

namespace vesk::subset::detail {

// A thread's own table together with its slot storage.
template <class T, template <class> class C>
struct LocalTable {
  OwnedTable<T, C> owned;
  DcaTable<T, C>& table;

  explicit LocalTable(const DcaTable<T, C>& shape) : owned(shape), table(owned.table) {}

  // Offers every kept subset to out (by criterion with the value it was kept with).
  void mergeInto(DcaTable<T, C>& out) const {
    forEachRow(table, [&out](const TableRow<T>& row) {
      if (!row.filled) return;
      if constexpr (std::is_same_v<C<T>, Criteria::None<T>>)
        out.addSubset(row.size, row.rss, row.vars);
      else
        out.addValued(row.size, row.rss, row.value, row.vars);
    });
  }
};

// The table a thread's loop reports into: the thread's own, which offers the shared cut values
// every value it keeps below them (see SharedCuts). A value below the shared cut is below the
// thread's own cut too (the shared one is the nbest-th over more subsets), so the table keeps
// it; the common case costs one comparison more.
template <class T, template <class> class C>
struct SharingTable;

template <class T>
struct SharingTable<T, Criteria::None> {
  DcaTable<T, Criteria::None>& table;
  SharedCuts<T>& shared;

  void addSubset(int size, T rss, const int* vars) {
    table.addSubset(size, rss, vars);
    if (rss < shared.cutValue(size)) shared.offer(size - table.mark - 1, rss);
  }
};

template <class T>
struct SharingTable<T, Criteria::Aic> {
  DcaTable<T, Criteria::Aic>& table;
  SharedCuts<T>& shared;

  void addSubset(int size, int columns, T rss, const int* vars) {
    if (!table.sizes.holds(size)) return;
    const T value = table.criterion.value(columns, rss);
    table.addValued(size, rss, value, vars);
    if (value < shared.cutValue()) shared.offer(0, value);
  }
  void addSubset(int size, T rss, const int* vars) { addSubset(size, size, rss, vars); }
};

}  // namespace vesk::subset::detail

#endif
