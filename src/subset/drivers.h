#ifndef VESKAL_SUBSET_DRIVERS_H
#define VESKAL_SUBSET_DRIVERS_H

#include <cstdint>
#include <cstring>
#include <utility>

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

// The search methods. Dca walks the whole tree; Bba cuts subtrees that cannot improve the
// table; Pbba also preorders every node fully; Xbba1 and Xbba2 preorder the root fully and
// every node by bringing its best variable to the front (exchange or shift); Hbba preorders as
// Pbba and cuts by tolerance factors, exact only when every factor is 1.
enum class Method { Dca, Bba, Pbba, Hbba, Xbba1, Xbba2, Unknown };

// Whole names only: "dca" matches "dca" and nothing else.
inline Method methodNamed(const char* name) {
  const std::pair<const char*, Method> names[] = {
      {"dca", Method::Dca},   {"bba", Method::Bba},     {"pbba", Method::Pbba},
      {"hbba", Method::Hbba}, {"xbba1", Method::Xbba1}, {"xbba2", Method::Xbba2}};
  for (const auto& entry : names)
    if (std::strcmp(name, entry.first) == 0) return entry.second;
  return Method::Unknown;
}

namespace detail {

// Builds the state (and the strategies) a method needs and runs the loop with the given rule
// for children. The strategies are built before the state and outlive it.
template <class T, class Table, class LastChild, class Watch>
std::int64_t runMethod(Method method, const SearchData<T>& d, Table& table, LastChild lastChild,
                       Watch&& watch) {
  if (method == Method::Dca || method == Method::Bba) {
    DcaState<T> state(d.nobs, d.nvar, d.mark, d.which, d.z, d.ldz);
    return runSearch(
        state, table, [&] { state.nextNode(); }, [&] { return lastChild(state); }, watch);
  }
  const Preorder::Full<T> full(d.nvar, d.radius);
  if (method == Method::Pbba || method == Method::Hbba) {
    DcaState<T> state(d.nobs, d.nvar, d.mark, d.which, d.z, d.ldz);
    return runSearch(
        state, table, [&] { state.nextNode(full); }, [&] { return lastChild(state); }, watch);
  }
  // The root is preordered fully while the state is built; every node taken afterwards, the
  // root included, passes through the single-node strategy.
  DcaState<T> state(d.nobs, d.nvar, d.mark, d.which, d.z, d.ldz, full);
  if (method == Method::Xbba1) {
    const Preorder::Single1<T> single(d.nvar, d.radius);
    return runSearch(
        state, table, [&] { state.nextNode(single); }, [&] { return lastChild(state); }, watch);
  }
  const Preorder::Single2<T> single(d.nvar, d.radius);
  return runSearch(
      state, table, [&] { state.nextNode(single); }, [&] { return lastChild(state); }, watch);
}

}  // namespace detail

// The best subsets of every size by method (not Unknown) into table; factor[h] is the
// tolerance of size mark + 1 + h, read by Hbba only. Returns the node count.
template <class T, class Watch = NoWatch>
std::int64_t searchPerSize(Method method, const SearchData<T>& d,
                           detail::DcaTable<T, detail::Criteria::None>& table, const T* factor,
                           Watch&& watch = Watch()) {
  using State = detail::DcaState<T>;
  if (method == Method::Dca)
    return detail::runMethod(
        method, d, table, [](const State& s) { return allChildren(s); }, watch);
  if (method == Method::Hbba)
    return detail::runMethod(
        method, d, table,
        [&](const State& s) { return lastChildPerSizeHeuristic(s, table, factor); }, watch);
  return detail::runMethod(
      method, d, table, [&](const State& s) { return lastChildPerSize(s, table); }, watch);
}

// The best subsets over all sizes by the criterion aic; factor is the tolerance of Hbba.
template <class T, class Watch = NoWatch>
std::int64_t searchCriterion(Method method, const SearchData<T>& d,
                             detail::DcaTable<T, Criteria::Aic>& table, const Criteria::Aic<T>& aic,
                             T factor, Watch&& watch = Watch()) {
  using State = detail::DcaState<T>;
  if (method == Method::Dca)
    return detail::runMethod(
        method, d, table, [](const State& s) { return allChildren(s); }, watch);
  if (method == Method::Hbba)
    return detail::runMethod(
        method, d, table,
        [&](const State& s) { return lastChildCriterionHeuristic(s, table, aic, factor); }, watch);
  return detail::runMethod(
      method, d, table, [&](const State& s) { return lastChildCriterion(s, table, aic); }, watch);
}

}  // namespace vesk::subset

#endif
