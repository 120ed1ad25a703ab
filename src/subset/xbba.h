#ifndef VESKAL_SUBSET_XBBA_H
#define VESKAL_SUBSET_XBBA_H

#include "subset/aic.h"
#include "subset/detail/dca_table.h"
#include "subset/detail/overflow_checks.h"
#include "subset/driver.h"

namespace vesk::subset {

namespace detail {
// "xbba1" and "xbba2" name the two single-node strategies; any other name is refused.
inline bool isXbba(Method method) { return method == Method::Xbba1 || method == Method::Xbba2; }

// The search of data into table (its slots already empty) by the method named, or *status = 1
// and -1 for a name other than "xbba1" and "xbba2".
template <class T, class Table>
int searchXbba(const char* method, int* status, const SearchData<T>& data, Table& table) {
  const Method named = methodNamed(method);
  if (!isXbba(named)) {
    *status = 1;
    return -1;
  }
  return clampedCount(search(data, table, SearchOptions<T>{named}));
}
}  // namespace detail

// The methods "xbba1" and "xbba2" alone. Exact best subsets of every size with single-node
// preordering ("xbba1": exchange, "xbba2": shift). Any other method name sets *status = 1 and
// returns -1 without searching; the slot arrays then hold the empty table.
template <class T>
int xbba(const char* method, int* status, int nobs, int nvar, int mark, int nbest, int radius,
         const int* which, const T* z, int ldz, int* slotHeap, T* slotRss, int* slotVars) {
  detail::DcaTable<T, detail::Criteria::None> table(nvar, mark, nbest, slotHeap, slotRss, slotVars);
  return detail::searchXbba(method, status, SearchData<T>{nobs, nvar, mark, radius, which, z, ldz},
                            table);
}

// The same search for the nbest best subsets over all sizes by the criterion aic.
template <class T, template <class> class C>
int xbba(const char* method, int* status, int nobs, int nvar, int mark, int nbest, int radius,
         const int* which, const T* z, int ldz, int* slotHeap, T* slotRss, T* slotAic,
         int* slotSize, int* slotVars, const C<T>& aic) {
  detail::DcaTable<T, C> table(nvar, nbest, slotHeap, slotRss, slotAic, slotSize, slotVars, aic);
  return detail::searchXbba(method, status, SearchData<T>{nobs, nvar, mark, radius, which, z, ldz},
                            table);
}

extern template int xbba<double>(const char*, int*, int, int, int, int, int, const int*,
                                 const double*, int, int*, double*, int*);
extern template int xbba<double, Criteria::Aic>(const char*, int*, int, int, int, int, int,
                                                const int*, const double*, int, int*, double*,
                                                double*, int*, int*, const Criteria::Aic<double>&);

}  // namespace vesk::subset

#endif
