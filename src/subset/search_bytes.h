#ifndef VESKAL_SUBSET_SEARCH_BYTES_H
#define VESKAL_SUBSET_SEARCH_BYTES_H

#include "subset/aic.h"
#include "subset/detail/dca_state.h"
#include "subset/detail/owned_table.h"

namespace vesk::subset {

// The storage a search takes, in bytes (as a double: the count may exceed any integer type),
// for nvar variables of which mark are kept, nbest subsets kept per size (or in all, by
// criterion), on threads threads: the caller's table; the factor of the data; per thread a
// search state (its node pool), a preordering strategy and the scratch of the child bounds;
// on several threads a table and a node packet per thread besides; and before the search, the
// stepwise passes and the singular values of the root (stepwise_cuts.h, drop_bound.h). What an
// entry or the host must allow before it searches.
inline double searchBytes(int nvar, int mark, int nbest, bool byCriterion, int threads) {
  using detail::Criteria::Aic;
  using detail::Criteria::None;
  const double table = byCriterion ? detail::OwnedTable<double, Aic>::bytes(nvar, nbest)
                                   : detail::OwnedTable<double, None>::bytes(nvar, mark, nbest);
  const double factor = double(nvar + 1) * double(nvar + 1) * sizeof(double);
  // nvar - mark + 1 blocks of a variable list and a factor each (DcaState), and a strategy's
  // bounds scratch, about one factor more.
  // Eight vectors of nvar + 1 entries (ChildBounds).
  const double childBounds = 8.0 * double(nvar + 1) * sizeof(double);
  const double state =
      double(nvar - mark + 1) * (double(nvar) * sizeof(int) + factor) + factor + childBounds;
  const double perThread = threads <= 1 ? state : state + table + factor;
  // Four copies of the root's free block and a strategy's scratch, once.
  const double beforeSearch = 5.0 * factor;
  return table + factor + beforeSearch + double(threads < 1 ? 1 : threads) * perThread;
}

}  // namespace vesk::subset

#endif
