#ifndef VESKAL_SUBSET_DETAIL_TABLE_ROWS_H
#define VESKAL_SUBSET_DETAIL_TABLE_ROWS_H

#include <cstddef>

#include "subset/detail/dca_table.h"
#include "subset/detail/subset_order.h"

namespace vesk::subset::detail {

// The one reader of the tables' slot layout. A row is one place of a table: its size, its
// rank (1 for the best), RSS, criterion value (the RSS again in the per-size table) and the
// first size entries of its variable list. Rows come in the order of the heaps: ranks in order
// once sortSubsets has run, any order before. A place that no subset filled is a row with
// filled false (its RSS the largest finite value, its variables -1).
template <class T>
struct TableRow {
  int size;
  int rank;
  T rss;
  T value;
  const int* vars;
  bool filled;
};

// Per size: sizes mark + 1 .. nvar in increasing order, ranks 1 .. nbest within each.
template <class T, class F>
void forEachRow(const DcaTable<T, Criteria::None>& table, F&& f) {
  const std::size_t nbest = std::size_t(table.nbest);
  for (int h = 0; h < table.nvar - table.mark; ++h)
    for (std::size_t b = 0; b < nbest; ++b) {
      const int slot = table.slotHeap[std::size_t(h) * nbest + b];
      const int* vars = table.varsOf(slot);
      const T rss = table.slotRss[slot];
      f(TableRow<T>{table.mark + 1 + h, int(b) + 1, rss, rss, vars, vars[0] >= 0});
    }
}

// By criterion: ranks 1 .. nbest.
template <class T, class F>
void forEachRow(const DcaTable<T, Criteria::Aic>& table, F&& f) {
  for (int b = 0; b < table.nbest; ++b) {
    const int slot = table.slotHeap[b];
    const int size = table.slotSize[slot];
    f(TableRow<T>{size, b + 1, table.slotRss[slot], table.slotAic[slot], table.varsOf(slot),
                  size >= 1});
  }
}

// The model of the kept variables alone (size mark), which no node of the search offers: a
// search keeps mark variables in every subset and reports sizes above it. columns counts its
// columns, on which a criterion charges the penalty (size, when every variable is a column).
template <class T>
struct ForcedModel {
  int size;
  T rss;
  const int* vars;
  int columns;
};

// The filled rows of a sorted table with the forced model among them: per size, as the one
// model of its size ahead of the others; by criterion, at its place in the table's order, the
// table still holding nbest rows at most. A forced model of size 0 is no model and is left out.
template <class T, class F>
void forEachModel(const DcaTable<T, Criteria::None>& table, const ForcedModel<T>& forced, F&& f) {
  if (forced.size >= 1) f(TableRow<T>{forced.size, 1, forced.rss, forced.rss, forced.vars, true});
  forEachRow(table, [&f](const TableRow<T>& row) {
    if (row.filled) f(row);
  });
}

template <class T, class F>
void forEachModel(const DcaTable<T, Criteria::Aic>& table, const ForcedModel<T>& forced, F&& f) {
  const bool withForced = forced.size >= 1;
  const T forcedValue = withForced ? table.criterion.value(forced.columns, forced.rss) : T(0);
  bool placed = !withForced;
  int rank = 0;
  forEachRow(table, [&](const TableRow<T>& row) {
    if (!row.filled || rank == table.nbest) return;
    if (!placed &&
        rankedBefore(forcedValue, forced.size, forced.vars, row.value, row.size, row.vars)) {
      placed = true;
      f(TableRow<T>{forced.size, ++rank, forced.rss, forcedValue, forced.vars, true});
      if (rank == table.nbest) return;
    }
    TableRow<T> ranked = row;
    ranked.rank = ++rank;
    f(ranked);
  });
  if (!placed && rank < table.nbest)
    f(TableRow<T>{forced.size, ++rank, forced.rss, forcedValue, forced.vars, true});
}

}  // namespace vesk::subset::detail

#endif
