#ifndef VESKAL_SUBSET_XBBA_H
#define VESKAL_SUBSET_XBBA_H

#include <cstring>

#include "subset/aic.h"
#include "subset/detail/dca_state.h"
#include "subset/detail/dca_table.h"
#include "subset/detail/preorder.h"
#include "subset/search.h"

namespace vesk::subset {

namespace detail {
// The single-node strategy named by an "xbba" method: 1 for "xbba1", 2 for "xbba2", 0 for any
// other name.
inline int xbbaVariant(const char* method) {
  if (std::strcmp(method, "xbba1") == 0) return 1;
  if (std::strcmp(method, "xbba2") == 0) return 2;
  return 0;
}

// The root is preordered once with the full strategy while the state is built; every node
// taken afterwards, the root included, passes through the single-node strategy.
template <class T, class Table, class LastChild>
int runXbba(int variant, int nobs, int nvar, int mark, int radius, const int* which, const T* z,
            int ldz, Table& table, LastChild lastChild) {
  const Preorder::Full<T> full(nvar, radius);
  DcaState<T> state(nobs, nvar, mark, which, z, ldz, full);
  if (variant == 1) {
    const Preorder::Single1<T> single(nvar, radius);
    return runSearch(state, table, [&] { state.nextNode(single); },
                     [&] { return lastChild(state); });
  }
  const Preorder::Single2<T> single(nvar, radius);
  return runSearch(state, table, [&] { state.nextNode(single); },
                   [&] { return lastChild(state); });
}
}  // namespace detail

// Exact best subsets of every size with single-node preordering ("xbba1": exchange, "xbba2":
// shift). Any other method name sets *status = 1 and returns -1 without searching; the slot
// arrays then hold the empty table.
template <class T>
int xbba(const char* method, int* status, int nobs, int nvar, int mark, int nbest, int radius,
         const int* which, const T* z, int ldz, int* slotHeap, T* slotRss, int* slotVars) {
  const int variant = detail::xbbaVariant(method);
  detail::DcaTable<T, detail::Criteria::None> table(nvar, mark, nbest, slotHeap, slotRss,
                                                    slotVars);
  if (variant == 0) {
    *status = 1;
    return -1;
  }
  return detail::runXbba(variant, nobs, nvar, mark, radius, which, z, ldz, table,
                         [&](const detail::DcaState<T>& state) {
                           return lastChildPerSize(state, table);
                         });
}

// The same search for the nbest best subsets over all sizes by the criterion aic.
template <class T, template <class> class C>
int xbba(const char* method, int* status, int nobs, int nvar, int mark, int nbest, int radius,
         const int* which, const T* z, int ldz, int* slotHeap, T* slotRss, T* slotAic,
         int* slotSize, int* slotVars, const C<T>& aic) {
  const int variant = detail::xbbaVariant(method);
  detail::DcaTable<T, C> table(nvar, nbest, slotHeap, slotRss, slotAic, slotSize, slotVars, aic);
  if (variant == 0) {
    *status = 1;
    return -1;
  }
  return detail::runXbba(variant, nobs, nvar, mark, radius, which, z, ldz, table,
                         [&](const detail::DcaState<T>& state) {
                           return lastChildCriterion(state, table, aic);
                         });
}

extern template int xbba<double>(const char*, int*, int, int, int, int, int, const int*,
                                 const double*, int, int*, double*, int*);
extern template int xbba<double, Criteria::Aic>(const char*, int*, int, int, int, int, int,
                                                const int*, const double*, int, int*, double*,
                                                double*, int*, int*,
                                                const Criteria::Aic<double>&);

}  // namespace vesk::subset

#endif
