#ifndef VESKAL_SUBSET_SEARCH_H
#define VESKAL_SUBSET_SEARCH_H

#include <algorithm>
#include <cstdint>

#include "subset/child_bounds.h"
#include "subset/cut_rules.h"
#include "subset/detail/dca_state.h"
#include "subset/settled.h"

namespace vesk::subset {

// Watches a search from its loop: afterNode is called once per expanded node with the node's
// size, first droppable position and last position that got a child; returning false stops
// the search. skippedChild hears of every child that its own bound left out. A plain search
// uses NoWatch, which the compiler removes.
// A search on several threads calls observe instead, from the calling thread only, with the
// totals of every thread: settled nodes (see settled.h) and expanded nodes.
struct NoWatch {
  bool afterNode(int /*n*/, int /*k*/, int /*lastChild*/) { return true; }
  void skippedChild(int /*n*/, int /*j*/) {}
  bool observe(double /*settled*/, std::uint64_t /*nodes*/) { return true; }
};

// The cut values of a search on one thread: those of its own table.
template <class Table>
struct OwnCuts {
  const Table& table;
  int mark;  // read by the per-size heuristic

  auto cutValue(int m) const { return table.cutValue(m); }
  auto cutValue() const { return table.cutValue(); }
};

// The cut values of a search on one thread that started from initial cut values: the lower of
// its own table's and the initial one, per size (initial[m - mark - 1] for size m) or for the
// criterion (initial[0]).
template <class T, class Table>
struct CappedCuts {
  const Table& table;
  int mark;  // the table's mark per size, 0 by criterion
  const T* initial;

  T cutValue(int m) const { return std::min(table.cutValue(m), initial[m - mark - 1]); }
  T cutValue() const { return std::min(table.cutValue(), initial[0]); }
};

// Pushes the children k .. last of the work node but those that hold no admissible subset
// and those that the child bounds rule out or settle (see child_bounds.h; a child is settled
// by offering the subsets of its smallest size to table): before a child is made, by the
// work node's bounds; once made, by its own. No bound is tested when bounds is nullptr or the
// rule has no such test. The watch hears of every child left out.
template <class T, class Table, class Rule, class Cuts, class Watch>
void pushChildren(detail::DcaState<T>& state, Table& table, int last, ChildBounds<T>* bounds,
                  const Rule& rule, const Cuts& cuts, Watch& watch) {
  const int k = state.work->k;
  const int n = state.work->n;
  bool testing = false;
  if constexpr (Rule::testsChildren) testing = bounds != nullptr && bounds->testing();
  for (int j = k; j <= last; ++j) {
    if (!state.childAdmissible(j)) {
      watch.skippedChild(n, j);
      continue;
    }
    if constexpr (Rule::testsChildren) {
      if (testing && bounds->cutsBefore(rule, cuts, state, j, table)) {
        watch.skippedChild(n, j);
        continue;
      }
    }
    state.dropColumn(j);
    if constexpr (Rule::testsChildren) {
      if (testing && bounds->cutsAfter(rule, cuts, state)) {
        --state.top;
        watch.skippedChild(n, j);
      }
    }
  }
}

// The search loop shared by every method and every thread: take a node (take), offer its
// leading subsets to the table, let the cuts hear of them, then push the children of
// positions k .. rule.lastChild() in increasing order, none past the last whose child holds
// a size kept. The stack is last-in first-out, so the child of the highest position is
// expanded next. With bounds (one per thread) every child is also tested by its bounds.
// Returns false when the watch stopped the loop, true when the stack ran empty.
template <class T, class Table, class Take, class Rule, class Cuts, class Watch>
bool expandNodes(detail::DcaState<T>& state, Table& table, const Take& take, const Rule& rule,
                 Cuts& cuts, ChildBounds<T>* bounds, Watch& watch) {
  while (state.top != state.work) {
    take(state);
    bool smallestListed = false;  // the work node's smallest size went to the table already
    if constexpr (Rule::testsChildren)
      smallestListed = bounds != nullptr && bounds->smallestListed(*state.work);
    state.reportSubleading(table, !smallestListed);
    const int last = std::min(rule.lastChild(state, cuts), state.lastChildInRange());
    if constexpr (Rule::testsChildren) {
      if (bounds != nullptr && last >= state.work->k) bounds->prepare(take, state);
    }
    pushChildren(state, table, last, bounds, rule, cuts, watch);
    if (!watch.afterNode(state.work->n, state.work->k, last)) return false;
  }
  return true;
}

namespace detail {
// A taker and a rule given as plain calls (see runSearch).
template <class TakeNode>
struct CallTake {
  TakeNode& takeNode;
  template <class State>
  void operator()(State& /*state*/) const {
    takeNode();
  }
};

template <class LastChild>
struct CallRule {
  static constexpr bool testsChildren = false;
  LastChild& choose;
  template <class State, class Cuts>
  int lastChild(const State& /*state*/, const Cuts& /*cuts*/) const {
    return choose();
  }
};
}  // namespace detail

// The loop of expandNodes on one thread with the node taken by takeNode() and the last child
// chosen by lastChild(), both calls without arguments; the table is sorted unless the watch
// stopped the search. Returns the node count.
template <class T, class Table, class TakeNode, class LastChild, class Watch = NoWatch>
std::int64_t runSearch(detail::DcaState<T>& state, Table& table, TakeNode takeNode,
                       LastChild lastChild, Watch&& watch = Watch()) {
  const detail::CallTake<TakeNode> take{takeNode};
  const detail::CallRule<LastChild> rule{lastChild};
  struct NoCuts {
  } cuts;  // the plain calls choose children without cut values
  if (expandNodes(state, table, take, rule, cuts, static_cast<ChildBounds<T>*>(nullptr), watch))
    table.sortSubsets();
  return state.nodeCount;
}

}  // namespace vesk::subset

#endif
