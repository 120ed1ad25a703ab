#ifndef VESKAL_SUBSET_SEARCH_DATA_H
#define VESKAL_SUBSET_SEARCH_DATA_H

#include <vector>

#include "subset/detail/unit_layout.h"
#include "subset/method.h"

namespace vesk::subset {

// What every search reads: the rows x (nvar + 1) matrix z = [X y] with leading dimension ldz,
// the variable numbers of its first nvar columns, how many of them every subset keeps, and the
// preordering radius (read by the preordering methods only). The search runs on the triangular
// factor of z, which it computes with one QR factorisation; with upperTriangular set, z is
// that factor already ((nvar + 1) x (nvar + 1), only its upper triangle is read).
//
// With childBounds set, the exact preordering methods ("pbba", "xbba1", "xbba2") also test
// every child on its own: the bounds that preorder a node give each child's RSS, and a child
// whose RSS already exceeds the cut values of all the sizes it holds is not pushed. The table
// is the same; fewer nodes are visited.
//
// With units, the columns form units (see detail/unit_layout.h): which then names the units,
// mark counts kept units, and the search drops, counts and reports whole units, admissible
// ones only when the layout has needs; the preordering methods rank and move whole units.
// sizes are the sizes kept (in units): no other size enters the table, and no child is made
// that holds none of them.
//
// With dropBound set, every exact method but "dca" also tests each child by the drop bound
// (detail/drop_bound.h), before it is made (from its parent's triangle) and after (from its
// own): the RSS that dropping many variables at once must add, per size. The table is the
// same again; fewer nodes still are visited. Where the bound is too weak to pay for its cost
// (s2 of detail/drop_bound.h below minDropBound) it is left off.
template <class T>
struct SearchData {
  int rows;  // of z (its observations, or nvar + 1 for a factor)
  int nvar;
  int mark;
  int radius;
  const int* which;
  const T* z;
  int ldz;
  bool childBounds = false;
  bool upperTriangular = false;
  bool dropBound = false;
  const detail::UnitLayout* units = nullptr;
  detail::SizeRange sizes = detail::SizeRange();
  // With earlyCuts set, the exact methods but "dca" start from the cut values of a forward and
  // a backward stepwise pass (detail/stepwise_cuts.h), as from initial cuts: the same table.
  bool earlyCuts = false;
  // With listsSmallest set, the exact methods but "dca" settle a child that only its smallest
  // size keeps open by offering the subsets of that size to the table from its parent's
  // factor (detail/smallest_size.h), over single columns without needs: the same table again.
  bool listsSmallest = false;
  // Below this s2 the drop bound cuts too few nodes to pay for its cost.
  T minDropBound = T(2e-3);
  // Whether the factor has full rank: false for fewer observations than columns, when every
  // size kept has fewer columns than observations and the subsets are built by adding single
  // columns (detail/adding_search.h), whatever the method, each tested for its rank.
  bool fullRankRoot = true;

  int unitCount() const { return units == nullptr ? nvar : units->count; }
};

// The nodes left on the stack of a search that its watch stopped: node i holds the variables
// vars[start[i] .. start[i] + size[i]) in its factor's order, the first kept[i] of them kept
// by all its descendants. Its subtree is every subset of those variables that holds the kept
// ones and at least one more; nothing of it has reached the table but, where the search lists
// a child's smallest size, the subsets of size kept[i] + 1.
struct OpenNodes {
  std::vector<int> size;
  std::vector<int> kept;
  std::vector<int> start;
  std::vector<int> vars;
};

// How to search: the method, the threads to run on (one or fewer: the calling thread alone),
// and the tolerance factors of Hbba, read by it alone: per size, tolerance[h] for size
// mark + 1 + h; by criterion, tolerance[0].
//
// initialCuts, when given, are cut values known before the search starts (per size,
// initialCuts[h] for size mark + 1 + h; by criterion, initialCuts[0]), for instance from other
// searches of disjoint parts of the same tree: a subtree whose values can only exceed them is
// not searched, as if the table already held subsets of those values. A value equal to an
// initial cut still counts, and +Inf cuts nothing. Subsets above the cuts that the search
// meets on its way may still enter the table; they are never better than the ones the cuts
// stand for.
//
// open, when given, receives the nodes still open when the watch stops a search on one thread
// (see OpenNodes); a search on several threads, or one that adds columns, leaves it empty.
template <class T>
struct SearchOptions {
  Method method;
  int threads = 1;
  const T* tolerance = nullptr;
  const T* initialCuts = nullptr;
  OpenNodes* open = nullptr;
};

}  // namespace vesk::subset

#endif
