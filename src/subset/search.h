#ifndef VESKAL_SUBSET_SEARCH_H
#define VESKAL_SUBSET_SEARCH_H

#include <cstdint>

#include "subset/aic.h"
#include "subset/detail/dca_state.h"
#include "subset/detail/dca_table.h"

namespace vesk::subset {

// Watches a search from its loop: afterNode is called once per expanded node with the node's
// size, first droppable position and last position that got a child; returning false stops
// the search. A plain search uses NoWatch, which the compiler removes.
// A search on several threads calls observe instead, from the calling thread only, with the
// totals of every thread: settled nodes (see SearchWatch) and expanded nodes.
struct NoWatch {
  bool afterNode(int /*n*/, int /*k*/, int /*lastChild*/) { return true; }
  void skippedChild(int /*n*/, int /*j*/) {}
  bool observe(double /*settled*/, std::uint64_t /*nodes*/) { return true; }
};

// The search loop shared by every method: take a node (takeNode), offer its leading subsets
// to the table, then push the children of positions k .. lastChild() in increasing order. The
// stack is last-in first-out, so the child of the highest position is expanded next. Returns
// the node count; the table is sorted unless the watch stopped the search.
template <class T, class Table, class TakeNode, class LastChild, class Watch = NoWatch>
std::int64_t runSearch(detail::DcaState<T>& state, Table& table, TakeNode takeNode,
                       LastChild lastChild, Watch&& watch = Watch()) {
  while (state.top != state.work) {
    takeNode();
    state.reportSubleading(table);
    const int last = lastChild();
    for (int j = state.work->k; j <= last; ++j) state.dropColumn(j);
    if (!watch.afterNode(state.work->n, state.work->k, last)) return state.nodeCount;
  }
  table.sortSubsets();
  return state.nodeCount;
}

// Pushes the children k .. last of the work node but those that childCut rules out by their
// bound (bound[j - k] squared); every child when bound is nullptr.
template <class T, class ChildCut, class Watch>
void pushBoundedChildren(detail::DcaState<T>& state, int last, const T* bound, ChildCut& childCut,
                         Watch& watch) {
  const int k = state.work->k;
  const int n = state.work->n;
  for (int j = k; j <= last; ++j) {
    if (bound != nullptr) {
      const T b = bound[j - k];
      if (childCut(j, n, b * b)) {
        watch.skippedChild(n, j);
        continue;
      }
    }
    state.dropColumn(j);
  }
}

// The loop of runSearch where the strategy also bounds every child: after lastChild has chosen
// positions k .. last, childBounds() gives for each of them the RSS of the child's full subset
// as a residual norm (or nullptr for none at this node), and a child whose subtree cannot
// matter by that bound (childCut(j, n, rss)) is left out. The watch hears of every child left
// out, with the number of nodes in its subtree, so that progress stays exact.
template <class T, class Table, class TakeNode, class LastChild, class ChildBounds, class ChildCut,
          class Watch = NoWatch>
std::int64_t runSearchBounded(detail::DcaState<T>& state, Table& table, TakeNode takeNode,
                              LastChild lastChild, ChildBounds childBounds, ChildCut childCut,
                              Watch&& watch = Watch()) {
  while (state.top != state.work) {
    takeNode();
    state.reportSubleading(table);
    const int last = lastChild();
    pushBoundedChildren(state, last, childBounds(), childCut, watch);
    if (!watch.afterNode(state.work->n, state.work->k, last)) return state.nodeCount;
  }
  table.sortSubsets();
  return state.nodeCount;
}

// Rules that choose the children of the work node. Each returns the last position that gets a
// child (children go to positions k .. that one), k - 1 for none. The child that lacks
// position j, and every later child, holds subsets of the sizes j+1 .. n-1 whose RSS is at
// least the node's rss. The cut values come from cuts.cutValue: the search's own table, or any
// value that is never below the final table's (as the values shared between threads).

// Every child: the exhaustive walk.
template <class T>
int allChildren(const detail::DcaState<T>& state) {
  return state.work->n - 2;
}

// Exact per-size test: the child of position j is made while some size j+1 .. n-1 could
// still take a subset of RSS rss, that is while rss is below the worst kept RSS of one of
// them. The sizes' worst values are not ordered (a size with fewer than nbest subsets has
// room while a larger one is full), so all of them count, not only size j+1. A NaN rss
// never closes a size.
template <class T, class Cuts>
int lastChildPerSize(const detail::DcaState<T>& state, const Cuts& table) {
  const int k = state.work->k;
  int size = state.work->n - 1;
  while (size > k && state.rss >= table.cutValue(size)) --size;
  return size - 1;
}

// Per-size heuristic scan: size m counts as open only when its worst kept RSS exceeds
// factor[m - mark - 1] * rss; with factors above 1 it cuts more than the exact test and the
// result may miss subsets that beat the kept ones by less than their size's factor.
template <class T, class Cuts>
int lastChildPerSizeHeuristic(const detail::DcaState<T>& state, const Cuts& table,
                              const T* factor) {
  const int k = state.work->k;
  const int mark = table.mark;
  int size = state.work->n - 1;
  while (size > k && !(table.cutValue(size) > factor[size - mark - 1] * state.rss)) --size;
  return size - 1;
}

// Per-size test of one child: the child of position j holds subsets of the sizes j+1 .. n-1,
// none with an RSS below rss; it is left out when rss reaches the cut value of each of those
// sizes. A NaN rss never leaves a child out.
template <class T, class Cuts>
bool childCutPerSize(const Cuts& table, int j, int n, T rss) {
  for (int size = j + 1; size <= n - 1; ++size)
    if (!(rss >= table.cutValue(size))) return false;
  return true;
}

// Smallest criterion value a subset in the subtree of the child of position j could have:
// its RSS is at least rss and its size lies in j+1 .. n-1, so the penalty term is smallest at
// size j+1 for a non-negative penalty and at size n-1 for a negative one (a NaN penalty gives
// NaN, which never cuts).
template <class T>
T criterionBound(const Criteria::Aic<T>& aic, T rss, int j, int n) {
  const int size = aic.penalty >= T(0) ? j + 1 : n - 1;
  return aic.value(size, rss);
}

// Criterion test of one child whose subsets have an RSS of at least rss.
template <class T, class Cuts>
bool childCutCriterion(const Cuts& table, const Criteria::Aic<T>& aic, int j, int n, T rss) {
  return criterionBound(aic, rss, j, n) >= table.cutValue();
}

// Exact criterion test: positions are tried in increasing order and the first one whose
// bound reaches the worst kept criterion value ends the node (the bound never decreases
// with j).
template <class T, class Cuts>
int lastChildCriterion(const detail::DcaState<T>& state, const Cuts& table,
                       const Criteria::Aic<T>& aic) {
  const int k = state.work->k;
  const int n = state.work->n;
  const T worst = table.cutValue();
  int j = k;
  while (j <= n - 2 && !(criterionBound(aic, state.rss, j, n) >= worst)) ++j;
  return j - 1;
}

// Criterion heuristic scan: from position n-2 down, the first position whose bound, scaled by
// factor, is still below the worst kept value gets its child and every lower position too.
template <class T, class Cuts>
int lastChildCriterionHeuristic(const detail::DcaState<T>& state, const Cuts& table,
                                const Criteria::Aic<T>& aic, T factor) {
  const int k = state.work->k;
  const int n = state.work->n;
  const T worst = table.cutValue();
  int j = n - 2;
  while (j >= k && !(worst > factor * criterionBound(aic, state.rss, j, n))) --j;
  return j;
}

}  // namespace vesk::subset

#endif
