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

  // Lowers the shared cut values to this table's for the sizes the work node has just offered
  // (k + 1 .. n), or the one criterion value.
  void share(SharedCuts<T>& cuts, int n, int k) const {
    if constexpr (std::is_same_v<C<T>, Criteria::None<T>>) {
      for (int m = k + 1; m <= n; ++m) cuts.lower(m - table.mark - 1, table.cutValue(m));
    } else {
      cuts.lower(0, table.cutValue());
    }
  }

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

}  // namespace vesk::subset::detail

#endif
