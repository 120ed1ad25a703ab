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

// The subsets of the forward pass (the free variable that lowers the RSS most, added one at a
// time) and of the backward pass (the one that raises it least, dropped one at a time) over
// the free block of the root (factor of leading dimension ldr, first mark variables forced),
// of every size mark + 1 .. n.
template <class T>
std::vector<StepwiseSubset<T>> stepwiseSubsets(const typename DcaState<T>::Node& root, int ldr,
                                               int mark) {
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
  for (int p = 0; p + 1 < m; ++p) {
    int best = p;
    T bestGain = -1;
    for (int c = p; c < m; ++c) {
      T dot = 0, norm = 0;
      for (int r = p; r <= c; ++r) {
        dot += at(forward, r, c) * at(forward, r, m);
        norm += at(forward, r, c) * at(forward, r, c);
      }
      const T gain = norm > T(0) ? dot * dot / norm : T(0);
      if (gain > bestGain) {
        bestGain = gain;
        best = c;
      }
    }
    Qrz<T>::permute1(m - p, best - p, &at(forward, p, p), ld);
    std::swap(order[std::size_t(p)], order[std::size_t(best)]);
  }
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
// stepwise subsets of that size, +Inf when there are fewer.
template <class T>
std::vector<T> stepwiseCuts(const std::vector<StepwiseSubset<T>>& found, int nvar, int mark,
                            int nbest, T forcedRss) {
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
    if (int(values.size()) < nbest) continue;
    std::nth_element(values.begin(), values.begin() + (nbest - 1), values.end());
    cuts[std::size_t(size - mark - 1)] = values[std::size_t(nbest - 1)];
  }
  return cuts;
}

// By criterion: the nbest-th smallest criterion value of the raised RSS among the distinct
// stepwise subsets of the sizes kept, +Inf when there are fewer.
template <class T>
std::vector<T> stepwiseCuts(const std::vector<StepwiseSubset<T>>& found,
                            const vesk::subset::Criteria::Aic<T>& aic, int nbest, T forcedRss,
                            SizeRange sizes = SizeRange()) {
  std::vector<T> values;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!sizes.holds(found[i].size)) continue;
    bool repeated = false;
    for (std::size_t j = 0; j < i && !repeated; ++j) repeated = found[j].vars == found[i].vars;
    if (!repeated) values.push_back(aic.value(found[i].size, raisedRss(found[i].rss, forcedRss)));
  }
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
  std::vector<T> cuts =
      stepwiseCuts(stepwiseSubsets<T>(root, ldr, table.mark), table.nvar, table.mark, table.nbest,
                   forcedRssOf<T>(root, ldr, table.mark));
  if (initial != nullptr)
    for (std::size_t h = 0; h < cuts.size(); ++h) cuts[h] = std::min(cuts[h], initial[h]);
  return cuts;
}

template <class T>
std::vector<T> earlyCuts(const DcaTable<T, Criteria::Aic>& table,
                         const typename DcaState<T>::Node& root, int ldr, int mark,
                         const T* initial) {
  std::vector<T> cuts = stepwiseCuts(stepwiseSubsets<T>(root, ldr, mark), table.criterion,
                                     table.nbest, forcedRssOf<T>(root, ldr, mark), table.sizes);
  if (initial != nullptr) cuts[0] = std::min(cuts[0], initial[0]);
  return cuts;
}

}  // namespace vesk::subset::detail

#endif
