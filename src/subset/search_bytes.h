#ifndef VESKAL_SUBSET_SEARCH_BYTES_H
#define VESKAL_SUBSET_SEARCH_BYTES_H

#include "subset/aic.h"
#include "subset/detail/dca_state.h"
#include "subset/detail/owned_table.h"
#include "subset/threads/shared_cuts.h"

namespace vesk::subset {

// The storage a search takes, in bytes (as a double: the count may exceed any integer type),
// for nvar columns forming units units (nvar: one per column) of which mark are kept, nbest
// subsets kept per size (or in all, by criterion), on threads threads: the caller's table; the
// factor of the data, and its copy with the columns scaled (scaled_search.h); a unit layout (widths and needs, at most every unit needing every other,
// counted whether or not the search has one); per thread a search state (its node pool and the
// work node's layout), a preordering strategy and the scratch of the child bounds; on several
// threads a table and a node packet per thread besides, and once the cut values the threads
// share (nbest values per size or by criterion, threads/shared_cuts.h); and the stepwise passes
// and the singular values of the root (stepwise_cuts.h, drop_bound.h), before the search or, on
// several threads, beside it. What an entry or the host must allow before it searches. The
// search by adding columns (detail/adding_search.h), which runs alone on the calling thread in
// place of the tree, takes no more than one thread's search state: its levels of cross-products
// are fewer than the state's factors.
inline double searchBytes(int nvar, int units, int mark, int nbest, bool byCriterion, int threads) {
  using detail::Criteria::Aic;
  using detail::Criteria::None;
  const double table = byCriterion ? detail::OwnedTable<double, Aic>::bytes(units, nbest)
                                   : detail::OwnedTable<double, None>::bytes(units, mark, nbest);
  const double factor = double(nvar + 1) * double(nvar + 1) * sizeof(double);
  const double layout = double(units) * double(units + 3) * sizeof(int);
  const double workLayout = 5.0 * double(units + 1) * sizeof(int);
  // units - mark + 1 blocks of a variable list and a factor each (DcaState), and a strategy's
  // bounds scratch, about one factor more; over units of several columns (fewer units than
  // columns) the strategy's unit reordering, three factors more.
  const double unitReorder = units < nvar ? 3 * factor : 0.0;
  // Nine vectors of nvar + 1 entries (ChildBounds); the listing of the smallest size
  // (SmallestSize), five vectors, two factors' worth of sums and the factor laid out by rows.
  const double childBounds = 14.0 * double(nvar + 2) * sizeof(double) + 3 * factor;
  const double state = double(units - mark + 1) * (double(units) * sizeof(int) + factor) + factor +
                       unitReorder + workLayout + childBounds;
  const double perThread = threads <= 1 ? state : state + table + factor;
  const double sharedCuts =
      threads <= 1 ? 0.0 : detail::SharedCuts<double>::bytes(byCriterion ? 1 : units - mark, nbest);
  // Four copies of the root's free block and a strategy's scratch, once, and the rivals of the
  // forward pass (at most one per free variable and size, 16 bytes each: a factor); on several
  // threads the passes run beside the search, on a copy of the root's factor.
  const double beforeSearch = (threads <= 1 ? 6.0 : 7.0) * factor;
  return table + 2 * factor + layout + beforeSearch + sharedCuts +
         double(threads < 1 ? 1 : threads) * perThread;
}

}  // namespace vesk::subset

#endif
