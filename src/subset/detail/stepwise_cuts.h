#ifndef VESKAL_SUBSET_DETAIL_STEPWISE_CUTS_H
#define VESKAL_SUBSET_DETAIL_STEPWISE_CUTS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/dca_table.h"
#include "subset/detail/kernels/qrz.h"

namespace vesk::subset::detail {

// Early cut values from a forward and a backward stepwise pass over the root's factor: the RSS
// of real subsets of every size, known before the search starts, so that its cuts bite from
// the first node.
//
// The subsets are not put into the table: the search finds them again and the table keeps
// only what the search computed (a subset offered twice, along two rotations a few bits
// apart, would fill two slots). They become initial cut values instead (SearchOptions), raised
// by a relative margin so that the search's own value of the same subset always passes.
template <class T>
struct StepwiseSubset {
  int size;
  T rss;
  std::vector<int> vars;  // sorted
};

// A rival of the forward pass: a subset of size `size` made of the forward subset of size
// size - 1 and the variable `added`, which the pass weighed but did not choose, with its RSS.
// The forward pass weighs every free variable at every step, so its rivals give each size
// many real subsets at no cost (enough for the nbest-th value of a table that keeps more than
// one subset per size), as values alone: a rival needs no variable list of its own.
template <class T>
struct StepwiseRival {
  int size;
  T rss;
  int added;
};

// The least share of its norm that a column keeps beyond the chosen ones for its rival to
// count: below it the reduction that adding the column brings is known only roughly (its
// direction comes from entries that rounding dominates), and the rival's RSS could fall below
// the RSS the search computes for the same subset. Above it the error of the reduction is a
// few units of rounding of the RSS, well within the margin of raisedRss.
template <class T>
constexpr T kRivalResidualShare = T(1e-2);

// Removes from rivals[first ..] those equal to a backward subset of found (every subset of found
// past the forward ones, which are found[0 .. m-1]): a backward subset B of k free variables is
// the rival of the forward subset F of k - 1 with the one variable of B outside F, when F lies
// in B.
template <class T>
void dropBackwardRepeats(const typename DcaState<T>::Node& root, int mark,
                         const std::vector<int>& forwardOrder,
                         const std::vector<StepwiseSubset<T>>& found,
                         std::vector<StepwiseRival<T>>& rivals, std::size_t first) {
  const int m = root.n - mark;
  std::vector<int> forwardVars;  // the forward subset of k - 1 free variables, sorted
  for (std::size_t b = std::size_t(m); b < found.size(); ++b) {
    const StepwiseSubset<T>& backward = found[b];
    const int k = backward.size - mark;
    forwardVars.assign(root.s, root.s + mark);
    for (int i = 0; i + 1 < k; ++i)
      forwardVars.push_back(root.s[mark + forwardOrder[std::size_t(i)]]);
    std::sort(forwardVars.begin(), forwardVars.end());
    if (!std::includes(backward.vars.begin(), backward.vars.end(), forwardVars.begin(),
                       forwardVars.end()))
      continue;
    int extra = -1;
    for (int v : backward.vars)
      if (!std::binary_search(forwardVars.begin(), forwardVars.end(), v)) extra = v;
    rivals.erase(std::remove_if(rivals.begin() + std::ptrdiff_t(first), rivals.end(),
                                [&backward, extra](const StepwiseRival<T>& r) {
                                  return r.size == backward.size && r.added == extra;
                                }),
                 rivals.end());
  }
}

// The subsets of the forward pass (the free variable that lowers the RSS most, added one at a
// time) and of the backward pass (the one that raises it least, dropped one at a time) over
// the free block of the root (factor of leading dimension ldr, first mark variables forced),
// of every size mark + 1 .. n. When rivals is given, it receives the forward pass's rivals that
// are none of the subsets returned (so every rival and every subset returned is a distinct
// subset).
template <class T>
std::vector<StepwiseSubset<T>> stepwiseSubsets(const typename DcaState<T>::Node& root, int ldr,
                                               int mark,
                                               std::vector<StepwiseRival<T>>* rivals = nullptr) {
  const int n = root.n;
  const int m = n - mark;
  std::vector<StepwiseSubset<T>> found;
  if (m < 1) return found;
  const int ld = m + 1;
  // The free block with the response, as its own triangle of order m + 1.
  std::vector<T> block(std::size_t(ld) * std::size_t(ld), T(0));
  auto at = [ld](std::vector<T>& b, int i, int c) -> T& {
    return b[std::size_t(i) + std::size_t(c) * std::size_t(ld)];
  };
  for (int c = 0; c <= m; ++c)
    for (int i = 0; i <= std::min(c, m); ++i)
      at(block, i, c) = root.rz[(mark + i) + std::ptrdiff_t(mark + c) * ldr];
  auto subset = [&root, mark](const std::vector<int>& order, int count, T rss) {
    StepwiseSubset<T> s{mark + count, rss, std::vector<int>(root.s, root.s + mark)};
    for (int i = 0; i < count; ++i) s.vars.push_back(root.s[mark + order[std::size_t(i)]]);
    std::sort(s.vars.begin(), s.vars.end());
    return s;
  };

  // Forward: the column of largest reduction (z'q)^2 / q'q over the rows below the chosen
  // ones moves to the front of what is left.
  std::vector<T> forward = block;
  std::vector<int> order(std::size_t(m), 0);
  for (int i = 0; i < m; ++i) order[std::size_t(i)] = i;
  const std::size_t firstRival = rivals != nullptr ? rivals->size() : 0;
  // The squared norm of every free column, which the rotations of the pass keep.
  std::vector<T> columnNorms(std::size_t(m), T(0));
  for (int c = 0; c < m; ++c)
    for (int r = 0; r <= c; ++r)
      columnNorms[std::size_t(c)] += at(forward, r, c) * at(forward, r, c);
  for (int p = 0; p + 1 < m; ++p) {
    int best = p;
    T bestGain = -1;
    T rssBefore = 0;  // of the forward subset of p free variables
    for (int r = p; r <= m; ++r) rssBefore += at(forward, r, m) * at(forward, r, m);
    const std::size_t stepStart = rivals != nullptr ? rivals->size() : 0;
    for (int c = p; c < m; ++c) {
      T dot = 0, norm = 0;
      for (int r = p; r <= c; ++r) {
        dot += at(forward, r, c) * at(forward, r, m);
        norm += at(forward, r, c) * at(forward, r, c);
      }
      const T whole = columnNorms[std::size_t(order[std::size_t(c)])];
      const T gain = norm > T(0) ? dot * dot / norm : T(0);
      if (gain > bestGain) {
        bestGain = gain;
        best = c;
      }
      const T share = kRivalResidualShare<T>;
      if (rivals != nullptr && norm > share * share * whole)
        rivals->push_back(
            {mark + p + 1, std::max(rssBefore - gain, T(0)), root.s[mark + order[std::size_t(c)]]});
    }
    if (rivals != nullptr) {  // the chosen variable makes the forward subset itself
      const int chosen = root.s[mark + order[std::size_t(best)]];
      auto step = rivals->begin() + std::ptrdiff_t(stepStart);
      rivals->erase(
          std::remove_if(step, rivals->end(),
                         [chosen](const StepwiseRival<T>& r) { return r.added == chosen; }),
          rivals->end());
    }
    Qrz<T>::permute1(m - p, best - p, &at(forward, p, p), ld);
    std::swap(order[std::size_t(p)], order[std::size_t(best)]);
  }
  const std::vector<int> forwardOrder = order;
  T tail = 0;
  for (int count = m; count >= 1; --count) {
    tail += at(forward, count, m) * at(forward, count, m);
    found.push_back(subset(order, count, tail));
  }

  // Backward: the column whose removal costs least goes last, and the factor of the others
  // with the response folded in is the next block.
  std::vector<T> current = block, moved(block.size(), T(0));
  std::vector<T> bounds(std::size_t(ld), T(0));
  std::vector<int> perm(std::size_t(m), 0);
  BoundsScratch<T> scratch(m);
  for (int i = 0; i < m; ++i) order[std::size_t(i)] = i;
  for (int count = m; count > 1; --count) {
    Qrz<T>::bounds(count, current.data(), ld, bounds.data(), scratch);
    int drop = 0;
    for (int i = 1; i < count; ++i)
      if (bounds[std::size_t(i)] < bounds[std::size_t(drop)]) drop = i;
    for (int i = 0, to = 0; i < count; ++i)
      if (i != drop) perm[std::size_t(to++)] = i;
    perm[std::size_t(count - 1)] = drop;
    std::fill(moved.begin(), moved.end(), T(0));
    Qrz<T>::permute(count, current.data(), ld, perm.data(), moved.data(), ld);
    std::vector<int> kept(order.begin(), order.begin() + count);
    for (int i = 0; i < count; ++i) order[std::size_t(i)] = kept[std::size_t(perm[std::size_t(i)])];
    // The leading count - 1 columns and the response, its last two entries folded into one.
    std::fill(current.begin(), current.end(), T(0));
    for (int c = 0; c + 1 < count; ++c)
      for (int i = 0; i <= c; ++i) at(current, i, c) = at(moved, i, c);
    for (int i = 0; i + 1 < count; ++i) at(current, i, count - 1) = at(moved, i, count);
    at(current, count - 1, count - 1) =
        std::hypot(at(moved, count - 1, count), at(moved, count, count));
    const T rss = at(current, count - 1, count - 1) * at(current, count - 1, count - 1);
    found.push_back(subset(order, count - 1, rss));
  }
  if (rivals != nullptr) dropBackwardRepeats(root, mark, forwardOrder, found, *rivals, firstRival);
  return found;
}

// The value a cut taken from a stepwise subset of RSS rss is raised to: above the RSS the
// search computes for the same subset along its own rotations (forcedRss, the RSS of the
// forced variables alone, scales the rounding of every RSS of the factor).
template <class T>
T raisedRss(T rss, T forcedRss) {
  return rss + T(1e-9) * rss + T(1e-12) * forcedRss;
}

// Per size: cuts[h] for size mark + 1 + h, the nbest-th smallest raised RSS among the distinct
// stepwise subsets of that size and the rivals of that size (distinct from them and from each
// other), +Inf when there are fewer.
template <class T>
std::vector<T> stepwiseCuts(const std::vector<StepwiseSubset<T>>& found, int nvar, int mark,
                            int nbest, T forcedRss,
                            const std::vector<StepwiseRival<T>>& rivals = {}) {
  std::vector<T> cuts(std::size_t(nvar - mark), std::numeric_limits<T>::infinity());
  for (int size = mark + 1; size <= nvar; ++size) {
    std::vector<T> values;
    std::vector<const std::vector<int>*> seen;
    for (const auto& s : found) {
      if (s.size != size) continue;
      if (std::any_of(seen.begin(), seen.end(), [&s](const auto* v) { return *v == s.vars; }))
        continue;
      seen.push_back(&s.vars);
      values.push_back(raisedRss(s.rss, forcedRss));
    }
    for (const auto& r : rivals)
      if (r.size == size) values.push_back(raisedRss(r.rss, forcedRss));
    if (int(values.size()) < nbest) continue;
    std::nth_element(values.begin(), values.begin() + (nbest - 1), values.end());
    cuts[std::size_t(size - mark - 1)] = values[std::size_t(nbest - 1)];
  }
  return cuts;
}

// By criterion: the nbest-th smallest criterion value of the raised RSS among the distinct
// stepwise subsets and the rivals of the sizes kept, +Inf when there are fewer.
template <class T>
std::vector<T> stepwiseCuts(const std::vector<StepwiseSubset<T>>& found,
                            const vesk::subset::Criteria::Aic<T>& aic, int nbest, T forcedRss,
                            SizeRange sizes = SizeRange(),
                            const std::vector<StepwiseRival<T>>& rivals = {}) {
  std::vector<T> values;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!sizes.holds(found[i].size)) continue;
    bool repeated = false;
    for (std::size_t j = 0; j < i && !repeated; ++j) repeated = found[j].vars == found[i].vars;
    if (!repeated) values.push_back(aic.value(found[i].size, raisedRss(found[i].rss, forcedRss)));
  }
  for (const auto& r : rivals)
    if (sizes.holds(r.size)) values.push_back(aic.value(r.size, raisedRss(r.rss, forcedRss)));
  std::vector<T> cut(1, std::numeric_limits<T>::infinity());
  if (int(values.size()) < nbest) return cut;
  std::nth_element(values.begin(), values.begin() + (nbest - 1), values.end());
  cut[0] = values[std::size_t(nbest - 1)];
  return cut;
}

// The RSS of the forced variables alone: the squares of the response below them.
template <class T>
T forcedRssOf(const typename DcaState<T>::Node& root, int ldr, int mark) {
  T sum = 0;
  for (int i = mark; i <= root.n; ++i) {
    const T entry = root.rz[i + std::ptrdiff_t(root.n) * ldr];
    sum += entry * entry;
  }
  return sum;
}

// The early cut values of a search into table from the root: its initial cut values, in the
// layout of SearchOptions::initialCuts, each lowered to the stepwise one.
template <class T>
std::vector<T> earlyCuts(const DcaTable<T, Criteria::None>& table,
                         const typename DcaState<T>::Node& root, int ldr, const T* initial) {
  std::vector<StepwiseRival<T>> rivals;
  const std::vector<StepwiseSubset<T>> found = stepwiseSubsets<T>(root, ldr, table.mark, &rivals);
  std::vector<T> cuts = stepwiseCuts(found, table.nvar, table.mark, table.nbest,
                                     forcedRssOf<T>(root, ldr, table.mark), rivals);
  if (initial != nullptr)
    for (std::size_t h = 0; h < cuts.size(); ++h) cuts[h] = std::min(cuts[h], initial[h]);
  return cuts;
}

template <class T>
std::vector<T> earlyCuts(const DcaTable<T, Criteria::Aic>& table,
                         const typename DcaState<T>::Node& root, int ldr, int mark,
                         const T* initial) {
  std::vector<StepwiseRival<T>> rivals;
  const std::vector<StepwiseSubset<T>> found = stepwiseSubsets<T>(root, ldr, mark, &rivals);
  std::vector<T> cuts = stepwiseCuts(found, table.criterion, table.nbest,
                                     forcedRssOf<T>(root, ldr, mark), table.sizes, rivals);
  if (initial != nullptr) cuts[0] = std::min(cuts[0], initial[0]);
  return cuts;
}

}  // namespace vesk::subset::detail

#endif
