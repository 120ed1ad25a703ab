#ifndef VESKAL_SUBSET_DETAIL_SUBSET_ORDER_H
#define VESKAL_SUBSET_DETAIL_SUBSET_ORDER_H

#include <climits>
#include <cmath>

namespace vesk::subset::detail {

// The order of the result tables is total, so that which of several subsets of exactly equal
// value a table keeps is a function of the data alone, not of the order in which a search (or
// its threads) met them: by value first, then by the subsets themselves.

// Ascending values, with NaN after every number. Heap walks and sorts need a strict weak
// order; plain < on doubles is not one once a NaN appears.
template <class T>
inline bool valueLess(T a, T b) {
  return a < b || (std::isnan(b) && !std::isnan(a));
}

// Whether the set a comes before the set b, both of size entries in any order, in the
// lexicographic order of their sorted variable numbers. Sorted, the two agree up to the first
// place where they differ, and there the smaller number is one that only its own set holds:
// the set that holds the smallest number of the symmetric difference comes first. Only exact
// ties of value get here, so the quadratic scan costs nothing that matters.
inline bool setBefore(const int* a, const int* b, int size) {
  auto holds = [size](const int* set, int v) {
    for (int i = 0; i < size; ++i)
      if (set[i] == v) return true;
    return false;
  };
  int onlyA = INT_MAX, onlyB = INT_MAX;
  for (int i = 0; i < size; ++i) {
    if (a[i] < onlyA && !holds(b, a[i])) onlyA = a[i];
    if (b[i] < onlyB && !holds(a, b[i])) onlyB = b[i];
  }
  return onlyA < onlyB;
}

// Subsets of any sizes: the smaller size first, then setBefore.
inline bool subsetBefore(int sizeA, const int* a, int sizeB, const int* b) {
  if (sizeA != sizeB) return sizeA < sizeB;
  return setBefore(a, b, sizeA);
}

// Whether (value a, subset a) comes before (value b, subset b) in the tables' order.
template <class T>
inline bool rankedBefore(T valueA, int sizeA, const int* a, T valueB, int sizeB, const int* b) {
  if (valueLess(valueA, valueB)) return true;
  if (valueLess(valueB, valueA)) return false;
  return subsetBefore(sizeA, a, sizeB, b);
}

}  // namespace vesk::subset::detail

#endif
