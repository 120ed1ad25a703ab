#ifndef VESKAL_SUBSET_HBBA_H
#define VESKAL_SUBSET_HBBA_H

#include "subset/detail/dca_table.h"
#include "subset/detail/overflow_checks.h"
#include "subset/driver.h"

namespace vesk::subset {

// The method "hbba" alone, per size. Heuristic best subsets of every size: nodes fully preordered
// as they are taken, children chosen by the per-size heuristic scan with factor tolerance[h] for
// size mark + 1 + h (read for h = 0 .. nvar-mark-2). With every factor 1 the result is exact. The
// slot arrays hold the sorted table on return (sizes as for the per-size table); the result is the
// node count.
template <class T>
int hbba(int nobs, int nvar, int mark, int nbest, int radius, const int* which, const T* z, int ldz,
         int* slotHeap, T* slotRss, int* slotVars, const T* tolerance) {
  detail::DcaTable<T, detail::Criteria::None> table(nvar, mark, nbest, slotHeap, slotRss, slotVars);
  const SearchData<T> data{nobs, nvar, mark, radius, which, z, ldz};
  SearchOptions<T> options{Method::Hbba};
  options.tolerance = tolerance;
  return detail::clampedCount(search(data, table, options));
}

extern template int hbba<double>(int, int, int, int, int, const int*, const double*, int, int*,
                                 double*, int*, const double*);

}  // namespace vesk::subset

#endif
