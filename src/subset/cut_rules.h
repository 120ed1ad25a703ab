#ifndef VESKAL_SUBSET_CUT_RULES_H
#define VESKAL_SUBSET_CUT_RULES_H

#include <limits>

#include "subset/aic.h"
#include "subset/detail/dca_state.h"

namespace vesk::subset {

// Rules that choose the children of the work node. Each returns the last position that gets a
// child (children go to positions k .. that one), k - 1 for none. The child that lacks
// position j, and every later child, holds subsets of the sizes j+1 .. n-1 whose RSS is at
// least the node's rss. The cut values come from cuts.cutValue: the search's own table, or any
// value that is never below the final table's (as the values shared between threads).
//
// A subtree is cut only when its bound exceeds the cut value: a subset whose value equals the
// worst kept one may still come before it in the tables' order (detail/subset_order.h), and
// leaving it out would make the table depend on the order of the search.

// Every child: the exhaustive walk.
template <class T>
int allChildren(const detail::DcaState<T>& state) {
  return state.work->n - 2;
}

// Exact per-size test: the child of position j is made while some size j+1 .. n-1 could
// still take a subset of RSS rss, that is while rss does not exceed the worst kept RSS of one
// of them. The sizes' worst values are not ordered (a size with fewer than nbest subsets has
// room while a larger one is full), so all of them count, not only size j+1. A NaN rss
// never closes a size.
template <class T, class Cuts>
int lastChildPerSize(const detail::DcaState<T>& state, const Cuts& cuts) {
  const int k = state.work->k;
  int size = state.work->n - 1;
  while (size > k && state.rss > cuts.cutValue(size)) --size;
  return size - 1;
}

// Per-size heuristic scan: size m counts as open only when its worst kept RSS reaches
// factor[m - mark - 1] * rss; with factors above 1 it cuts more than the exact test and the
// result may miss subsets that beat the kept ones by less than their size's factor.
template <class T, class Cuts>
int lastChildPerSizeHeuristic(const detail::DcaState<T>& state, const Cuts& cuts, const T* factor) {
  const int k = state.work->k;
  const int mark = cuts.mark;
  int size = state.work->n - 1;
  while (size > k && !(cuts.cutValue(size) >= factor[size - mark - 1] * state.rss)) --size;
  return size - 1;
}

// Per-size test of one child: the child of position j holds subsets of the sizes j+1 .. n-1,
// none with an RSS below rss; it is left out when rss exceeds the cut value of each of those
// sizes. A NaN rss never leaves a child out.
template <class T, class Cuts>
bool childCutPerSize(const Cuts& cuts, int j, int n, T rss) {
  for (int size = j + 1; size <= n - 1; ++size)
    if (!(rss > cuts.cutValue(size))) return false;
  return true;
}

// Per-size test of one size: no subset of size m with an RSS of at least bound can enter the
// table when bound exceeds the size's cut value. A NaN bound never closes a size.
template <class T, class Cuts>
bool sizeClosedPerSize(const Cuts& cuts, int m, T bound) {
  return bound > cuts.cutValue(m);
}

// Smallest criterion value a subset in a subtree could have: its RSS is at least rss and its
// columns lie in the range, so the value is smallest at the fewest columns for a non-negative
// penalty and at the most for a negative one, in every form of the criterion (a NaN penalty
// gives NaN, which never cuts).
template <class T>
T criterionBoundOfFit(const Criteria::Aic<T>& aic, T fit, detail::ColumnRange columns) {
  const int size = aic.penalty >= T(0) ? columns.fewest : columns.most;
  return aic.valueOfFit(size, fit);
}
template <class T>
T criterionBound(const Criteria::Aic<T>& aic, T rss, detail::ColumnRange columns) {
  return criterionBoundOfFit(aic, aic.fit(rss), columns);
}

// Criterion test of the work node's child of position j, whose subsets have an RSS of at least
// rss.
template <class T, class Cuts>
bool childCutCriterion(const detail::DcaState<T>& state, const Cuts& cuts,
                       const Criteria::Aic<T>& aic, int j, T rss) {
  return criterionBound(aic, rss, state.childColumns(j)) > cuts.cutValue();
}

// Criterion test of one size whose subsets have columns in the range: none with an RSS of at
// least bound can enter the table when its smallest criterion value exceeds the cut value (the
// criterion grows with the RSS). The tests of one child mostly share a bound over its sizes,
// so the fit term of the last bound is kept: a bound met again costs no logarithm, and every
// answer is the one criterionBound gives.
template <class T, class Cuts>
class CriterionSizeTest {
 public:
  CriterionSizeTest(const Cuts& cuts, const Criteria::Aic<T>& aic) : cuts_(cuts), aic_(aic) {}

  bool operator()(int /*m*/, T bound, detail::ColumnRange columns) const {
    if (!(bound == lastBound_)) {
      lastBound_ = bound;
      lastFit_ = aic_.fit(bound);
    }
    return criterionBoundOfFit(aic_, lastFit_, columns) > cuts_.cutValue();
  }

 private:
  const Cuts& cuts_;
  const Criteria::Aic<T>& aic_;
  mutable T lastBound_ = std::numeric_limits<T>::quiet_NaN();  // equal to no bound
  mutable T lastFit_ = T(0);
};

// Per-size test of one size, in the form of CriterionSizeTest.
template <class Cuts>
struct PerSizeSizeTest {
  const Cuts& cuts;
  template <class T>
  bool operator()(int m, T bound, detail::ColumnRange /*columns*/) const {
    return sizeClosedPerSize(cuts, m, bound);
  }
};

// Exact criterion test: positions are tried in increasing order and the first one whose
// bound exceeds the worst kept criterion value ends the node (the bound never decreases
// with j).
template <class T, class Cuts>
int lastChildCriterion(const detail::DcaState<T>& state, const Cuts& cuts,
                       const Criteria::Aic<T>& aic) {
  const int k = state.work->k;
  const int n = state.work->n;
  const T worst = cuts.cutValue();
  const T fit = aic.fit(state.rss);
  int j = k;
  while (j <= n - 2 && !(criterionBoundOfFit(aic, fit, state.childColumns(j)) > worst)) ++j;
  return j - 1;
}

// Criterion heuristic scan: from position n-2 down, the first position whose bound, scaled by
// factor, does not exceed the worst kept value gets its child and every lower position too.
template <class T, class Cuts>
int lastChildCriterionHeuristic(const detail::DcaState<T>& state, const Cuts& cuts,
                                const Criteria::Aic<T>& aic, T factor) {
  const int k = state.work->k;
  const int n = state.work->n;
  const T worst = cuts.cutValue();
  int j = n - 2;
  while (j >= k && !(worst >= factor * criterionBound(aic, state.rss, state.childColumns(j)))) --j;
  return j;
}

// The rules as the search loop takes them: lastChild(state, cuts) and, for the exact tests,
// cutsChild(state, cuts, j, rss), the test of the work node's child of position j by its own
// bound rss, and sizeTest(cuts), whose call (m, bound, columns) tells whether size m, whose
// subsets have columns in that range, is closed to subsets of RSS at least bound (the tests of
// a child by its bounds, subset/child_bounds.h; one per child tested).

struct EveryChild {
  static constexpr bool testsChildren = false;
  template <class T, class Cuts>
  int lastChild(const detail::DcaState<T>& state, const Cuts& /*cuts*/) const {
    return allChildren(state);
  }
};

struct PerSizeExact {
  static constexpr bool testsChildren = true;
  template <class T, class Cuts>
  int lastChild(const detail::DcaState<T>& state, const Cuts& cuts) const {
    return lastChildPerSize(state, cuts);
  }
  template <class T, class Cuts>
  bool cutsChild(const detail::DcaState<T>& state, const Cuts& cuts, int j, T rss) const {
    return childCutPerSize(cuts, j, state.work->n, rss);
  }
  // sizeTest(cuts)(m, bound, columns): whether no subset of size m (of columns in the range)
  // with an RSS of at least bound can enter the table.
  template <class Cuts>
  PerSizeSizeTest<Cuts> sizeTest(const Cuts& cuts) const {
    return {cuts};
  }
};

// factor[h] is the tolerance of size mark + 1 + h.
template <class T>
struct PerSizeHeuristic {
  static constexpr bool testsChildren = false;
  const T* factor;
  template <class Cuts>
  int lastChild(const detail::DcaState<T>& state, const Cuts& cuts) const {
    return lastChildPerSizeHeuristic(state, cuts, factor);
  }
};

template <class T>
struct CriterionExact {
  static constexpr bool testsChildren = true;
  Criteria::Aic<T> aic;
  template <class Cuts>
  int lastChild(const detail::DcaState<T>& state, const Cuts& cuts) const {
    return lastChildCriterion(state, cuts, aic);
  }
  template <class Cuts>
  bool cutsChild(const detail::DcaState<T>& state, const Cuts& cuts, int j, T rss) const {
    return childCutCriterion(state, cuts, aic, j, rss);
  }
  template <class Cuts>
  CriterionSizeTest<T, Cuts> sizeTest(const Cuts& cuts) const {
    return {cuts, aic};
  }
};

template <class T>
struct CriterionHeuristic {
  static constexpr bool testsChildren = false;
  Criteria::Aic<T> aic;
  T factor;
  template <class Cuts>
  int lastChild(const detail::DcaState<T>& state, const Cuts& cuts) const {
    return lastChildCriterionHeuristic(state, cuts, aic, factor);
  }
};

}  // namespace vesk::subset

#endif
