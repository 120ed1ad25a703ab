#ifndef VESKAL_SUBSET_DRIVERS_H
#define VESKAL_SUBSET_DRIVERS_H

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "subset/aic.h"
#include "subset/detail/dca_state.h"
#include "subset/detail/dca_table.h"
#include "subset/detail/position_bounds.h"
#include "subset/detail/preorder.h"
#include "subset/search.h"

namespace vesk::subset {

// What every search reads: the nobs x (nvar + 1) matrix z = [X y] with leading dimension ldz,
// the variable numbers of its first nvar columns, how many of them every subset keeps, and the
// preordering radius (read by the preordering methods only).
//
// With childBounds set, the exact preordering methods ("pbba", "xbba1", "xbba2") also test
// every child on its own: the bounds that preorder a node give each child's RSS, and a child
// whose RSS already reaches the cut values of all the sizes it holds is not pushed. The table
// is the same; fewer nodes are visited.
template <class T>
struct SearchData {
  int nobs;
  int nvar;
  int mark;
  int radius;
  const int* which;
  const T* z;
  int ldz;
  bool childBounds = false;
};

// The child test of a rule that has none (the walk and the heuristic).
struct NoChildCut {};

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

// The loop for a state whose nodes pass through a preordering strategy; with a child test and
// d.childBounds, every child is also tested by the bound the strategy computed for it.
template <class T, class Strategy, class Table, class LastChild, class ChildCut, class Watch>
std::int64_t runPreordered(DcaState<T>& state, const Strategy& strategy, const SearchData<T>& d,
                           Table& table, LastChild& lastChild, ChildCut& childCut, Watch& watch) {
  auto take = [&] { state.nextNode(strategy); };
  auto rule = [&] { return lastChild(state); };
  if constexpr (!std::is_same_v<ChildCut, NoChildCut>) {
    if (d.childBounds) {
      std::vector<T> scratch(std::size_t(d.nvar) + 1);
      auto bounds = [&] { return positionBounds(strategy, *state.work, scratch.data()); };
      return runSearchBounded(state, table, take, rule, bounds, childCut, watch);
    }
  }
  return runSearch(state, table, take, rule, watch);
}

// Builds the state (and the strategies) a method needs and runs the loop with the given rule
// for children. The strategies are built before the state and outlive it.
template <class T, class Table, class LastChild, class ChildCut, class Watch>
std::int64_t runMethod(Method method, const SearchData<T>& d, Table& table, LastChild lastChild,
                       ChildCut childCut, Watch&& watch) {
  if (method == Method::Dca || method == Method::Bba) {
    DcaState<T> state(d.nobs, d.nvar, d.mark, d.which, d.z, d.ldz);
    return runSearch(
        state, table, [&] { state.nextNode(); }, [&] { return lastChild(state); }, watch);
  }
  const Preorder::Full<T> full(d.nvar, d.radius);
  if (method == Method::Pbba || method == Method::Hbba) {
    DcaState<T> state(d.nobs, d.nvar, d.mark, d.which, d.z, d.ldz);
    return runPreordered(state, full, d, table, lastChild, childCut, watch);
  }
  // The root is preordered fully while the state is built; every node taken afterwards, the
  // root included, passes through the single-node strategy.
  DcaState<T> state(d.nobs, d.nvar, d.mark, d.which, d.z, d.ldz, full);
  if (method == Method::Xbba1) {
    const Preorder::Single1<T> single(d.nvar, d.radius);
    return runPreordered(state, single, d, table, lastChild, childCut, watch);
  }
  const Preorder::Single2<T> single(d.nvar, d.radius);
  return runPreordered(state, single, d, table, lastChild, childCut, watch);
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
        method, d, table, [](const State& s) { return allChildren(s); }, NoChildCut(), watch);
  if (method == Method::Hbba)
    return detail::runMethod(
        method, d, table,
        [&](const State& s) { return lastChildPerSizeHeuristic(s, table, factor); }, NoChildCut(),
        watch);
  return detail::runMethod(
      method, d, table, [&](const State& s) { return lastChildPerSize(s, table); },
      [&](int j, int n, T rss) { return childCutPerSize(table, j, n, rss); }, watch);
}

// The best subsets over all sizes by the criterion aic; factor is the tolerance of Hbba.
template <class T, class Watch = NoWatch>
std::int64_t searchCriterion(Method method, const SearchData<T>& d,
                             detail::DcaTable<T, Criteria::Aic>& table, const Criteria::Aic<T>& aic,
                             T factor, Watch&& watch = Watch()) {
  using State = detail::DcaState<T>;
  if (method == Method::Dca)
    return detail::runMethod(
        method, d, table, [](const State& s) { return allChildren(s); }, NoChildCut(), watch);
  if (method == Method::Hbba)
    return detail::runMethod(
        method, d, table,
        [&](const State& s) { return lastChildCriterionHeuristic(s, table, aic, factor); },
        NoChildCut(), watch);
  return detail::runMethod(
      method, d, table, [&](const State& s) { return lastChildCriterion(s, table, aic); },
      [&](int j, int n, T rss) { return childCutCriterion(table, aic, j, n, rss); }, watch);
}

}  // namespace vesk::subset

#endif
