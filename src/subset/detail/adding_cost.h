#ifndef VESKAL_SUBSET_DETAIL_ADDING_COST_H
#define VESKAL_SUBSET_DETAIL_ADDING_COST_H

#include <algorithm>
#include <cmath>

namespace vesk::subset::detail {

// Whether building subsets of at most mostFree of free free columns by adding columns
// (adding_search.h) is expected to cost less than the dropping tree cut to those sizes, in
// flops. Adding: O(1) per subset of the kept sizes, the root's cross-products (free^3 / 3) and
// a sweep (free^2 / 2) per subset two sizes below the largest. Dropping: a node per subset of
// the free sizes up to mostFree (or the whole tree, 2^(free - 1), when that is smaller), each
// retriangularising about free^2 / 2 entries; the exact methods' bounds often cut most of
// those nodes, so the tree is credited with a factor kTreeCredit that it may prune.
inline bool addingPays(int free, int mostFree) {
  constexpr double kTreeCredit = 16;
  if (mostFree < 1 || free < 1) return false;
  const double p = double(free);
  double subsets = 0, ofSize = 1, sweeps = 0;
  for (int f = 1; f <= mostFree; ++f) {
    if (f == mostFree - 1) sweeps = ofSize;  // subsets of size mostFree - 2
    ofSize = ofSize * double(free - f + 1) / double(f);
    subsets += ofSize;
  }
  if (mostFree <= 2) sweeps = 0;
  const double adding = subsets + p * p * p / 3 + sweeps * p * p / 2;
  const double treeNodes = std::min(std::ldexp(1.0, std::min(free - 1, 1000)), subsets + 1);
  const double dropping = treeNodes * p * p / 2;
  return adding * kTreeCredit <= dropping;
}

}  // namespace vesk::subset::detail

#endif
