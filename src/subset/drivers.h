#ifndef VESKAL_SUBSET_DRIVERS_H
#define VESKAL_SUBSET_DRIVERS_H

#include "subset/aic.h"
#include "subset/detail/dca_state.h"
#include "subset/detail/dca_table.h"
#include "subset/detail/preorder.h"
#include "subset/search.h"

namespace vesk::subset {

// What every search reads: the nobs x (nvar + 1) matrix z = [X y] with leading dimension ldz,
// the variable numbers of its first nvar columns, how many of them every subset keeps, and the
// preordering radius (read by the preordering methods only).
template <class T>
struct SearchData {
  int nobs;
  int nvar;
  int mark;
  int radius;
  const int* which;
  const T* z;
  int ldz;
};

// The searches that the entry runs itself. Each fills the table given to it, sorts it and
// returns the node count.

// "dca": every node of the tree, in either table.
template <class T, template <class> class C>
int dcaSearch(const SearchData<T>& d, detail::DcaTable<T, C>& table) {
  detail::DcaState<T> state(d.nobs, d.nvar, d.mark, d.which, d.z, d.ldz);
  return runSearch(state, table, [&] { state.nextNode(); }, [&] { return allChildren(state); });
}

// "bba", best subsets of every size.
template <class T>
int bbaSearch(const SearchData<T>& d, detail::DcaTable<T, detail::Criteria::None>& table) {
  detail::DcaState<T> state(d.nobs, d.nvar, d.mark, d.which, d.z, d.ldz);
  return runSearch(state, table, [&] { state.nextNode(); },
                   [&] { return lastChildPerSize(state, table); });
}

// "bba", best subsets over all sizes by the criterion.
template <class T>
int bbaSearch(const SearchData<T>& d, detail::DcaTable<T, Criteria::Aic>& table,
              const Criteria::Aic<T>& aic) {
  detail::DcaState<T> state(d.nobs, d.nvar, d.mark, d.which, d.z, d.ldz);
  return runSearch(state, table, [&] { state.nextNode(); },
                   [&] { return lastChildCriterion(state, table, aic); });
}

// "pbba": every node fully preordered as it is taken, then the exact per-size test.
template <class T>
int pbbaSearch(const SearchData<T>& d, detail::DcaTable<T, detail::Criteria::None>& table) {
  const detail::Preorder::Full<T> full(d.nvar, d.radius);
  detail::DcaState<T> state(d.nobs, d.nvar, d.mark, d.which, d.z, d.ldz);
  return runSearch(state, table, [&] { state.nextNode(full); },
                   [&] { return lastChildPerSize(state, table); });
}

// "pbba" by the criterion.
template <class T>
int pbbaSearch(const SearchData<T>& d, detail::DcaTable<T, Criteria::Aic>& table,
               const Criteria::Aic<T>& aic) {
  const detail::Preorder::Full<T> full(d.nvar, d.radius);
  detail::DcaState<T> state(d.nobs, d.nvar, d.mark, d.which, d.z, d.ldz);
  return runSearch(state, table, [&] { state.nextNode(full); },
                   [&] { return lastChildCriterion(state, table, aic); });
}

// "hbba" by the criterion: full preordering and the criterion heuristic scan with one factor.
template <class T>
int hbbaCriterionSearch(const SearchData<T>& d, detail::DcaTable<T, Criteria::Aic>& table,
                        const Criteria::Aic<T>& aic, T factor) {
  const detail::Preorder::Full<T> full(d.nvar, d.radius);
  detail::DcaState<T> state(d.nobs, d.nvar, d.mark, d.which, d.z, d.ldz);
  return runSearch(state, table, [&] { state.nextNode(full); },
                   [&] { return lastChildCriterionHeuristic(state, table, aic, factor); });
}

}  // namespace vesk::subset

#endif
