#ifndef VESKAL_SUBSET_CHILD_BOUNDS_H
#define VESKAL_SUBSET_CHILD_BOUNDS_H

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/drop_bound.h"
#include "subset/detail/pair_bound.h"
#include "subset/detail/smallest_size.h"

namespace vesk::subset {

// The bounds by which the search tests each child of the work node, per size, against the cut
// values of a rule (rule.sizeTest(cuts)(size, bound, columns): no subset of that size with an
// RSS of at least bound can enter the table):
//  - before the child is made, from the work node: the child's own RSS when the taker's
//    preordering computed it (exact), and the drop bound over the work node's increments;
//    with the listing of the smallest size (detail/smallest_size.h), the subsets of the
//    smallest size of every child are offered to the table from the work node's factor, and
//    the child is tested at its larger sizes alone, the second smallest also by the RSS of
//    each of its subsets (detail/pair_bound.h);
//  - once it is made, from its own triangle (the look-ahead): its RSS raised by the drop bound
//    over its own increments; a child that no size can take goes off the stack at once.
// The listing reaches every subset of a child's smallest size j + 1 in one place: where the
// child of position j is tested, unless j is the work node's first droppable position k and
// the work node is not the root, for then the child keeps what the work node keeps, and the
// work node's own smallest size, which is the child's, was listed where the work node was
// tested (the work node reports its leading subsets without that size). So every subset is
// met once, its RSS computed one way whatever the order of the search or its threads.
// By a criterion the drop bound serves single columns only (the driver leaves it off over units
// of several columns, whose sizes hold several column counts). Every thread searches with one
// of its own: the scratch is rewritten by every node.
template <class T>
struct ChildBounds {
  bool exact;                        // read the taker's bounds of the positions
  const detail::DropBound<T>* drop;  // nullptr: no drop bound
  std::vector<T> positionScratch;    // the taker's bounds of the work node's positions
  detail::DropIncrements<T> parent;  // increments of the work node
  detail::DropIncrements<T> child;   // increments of the child just made
  const T* childNorm = nullptr;      // per position, the residual norm of the child there
  // The child whose increments child holds (see childIncrementsServe): its factor, positions
  // and variables, and for each variable number its droppable unit there (slotOf); nullptr
  // when child holds none.
  const T* childFactor = nullptr;
  int childN = 0;
  int childK = 0;
  std::vector<int> childVars;
  std::vector<int> slotOf;
  bool listing;                      // list the smallest size of a child
  int rootSize;                      // units of the root: the node that nothing lists for
  detail::SmallestSize<T> smallest;  // the listing's scratch

  // The tests over nvar single columns (or units of them) of the search's root.
  ChildBounds(int nvar, bool exact, const detail::DropBound<T>* drop, bool listing = false)
      : exact(exact),
        drop(drop != nullptr && drop->on() ? drop : nullptr),
        positionScratch(std::size_t(nvar) + 1),
        parent(drop != nullptr && drop->on() ? nvar : 0),
        child(drop != nullptr && drop->on() ? nvar : 0),
        childVars(drop != nullptr && drop->on() ? std::size_t(nvar) + 1 : 0),
        slotOf(drop != nullptr && drop->on() ? drop->weight.size() : 0),
        listing(listing),
        rootSize(nvar),
        smallest(listing ? nvar : 0) {}

  // Whether the subsets of the node's smallest size (k + 1) were listed before it was made.
  bool smallestListed(const typename detail::DcaState<T>::Node& node) const {
    return listing && node.n < rootSize;
  }

  // Whether any child is tested at all.
  bool testing() const { return exact || drop != nullptr || listing; }

  // Reads what the tests of the work node's children need: the taker's bounds, the node's
  // increments.
  template <class Take>
  void prepare(const Take& take, const detail::DcaState<T>& state) {
    childNorm = exact ? take.bounds(*state.work, positionScratch.data()) : nullptr;
    if (drop != nullptr) {
      if (childIncrementsServe(*state.work)) {
        std::swap(parent, child);
        followReordering(*state.work);
      } else {
        parent.compute(*drop, *state.work, state.ldr);
      }
      childFactor = nullptr;
    }
    if (listing) smallest.prepare(*state.work, state.ldr);
  }

  // The test before the child of position j is made; children are tested in increasing j.
  // Without the drop bound, the rule's own test of the child by its RSS; with it, the test of
  // every size the child holds, sizes not kept counting as closed. With the listing, the
  // subsets of the smallest size j + 1 go to the table first (see above), and only the larger
  // sizes are tested, size j + 2 by the pair bound where the child's RSS leaves it open.
  template <class Rule, class Cuts, class Table>
  bool cutsBefore(const Rule& rule, const Cuts& cuts, const detail::DcaState<T>& state, int j,
                  Table& table) {
    const int k = state.work->k;
    const int n = state.work->n;
    T floor = state.rss;
    if (childNorm != nullptr) floor = childNorm[j - k] * childNorm[j - k];
    const auto closed = closedBy(rule, cuts, state);
    if (listing && !(j == k && smallestListed(*state.work)) && !closed(j + 1, floor))
      smallest.offer(*state.work, state.ldr, j, table,
                     [&closed, j](T bound) { return closed(j + 1, bound); });
    // Sizes n-1 .. fewest by their bounds; with the listing, the smallest of them, j + 2, also
    // by the pair bound where its bound leaves it open.
    const int fewest = listing ? j + 2 : j + 1;
    const auto test = [this, &closed, &state, j](int size, T bound) {
      if (closed(size, bound)) return true;
      if (!listing || size != j + 2) return false;
      return detail::pairsClosed(*state.work, state.ldr, j, smallest,
                                 [&closed, j](T value) { return closed(j + 2, value); });
    };
    if (drop == nullptr) {
      if (!listing) return rule.cutsChild(state, cuts, j, floor);
      for (int size = n - 1; size >= fewest; --size)
        if (!test(size, floor)) return false;
      return true;
    }
    parent.unlistThrough(j - k);  // unit j - k: the child drops it, and those after it keep it
    return parent.closesAll(state.rss, parent.increment[std::size_t(j - k)], floor, n - 1, fewest,
                            test);
  }

  // The look-ahead at the child just made (the top of the stack). Its largest size is bounded
  // by its RSS alone; only when that size is closed are its increments worth computing. With
  // the listing its smallest size is not its own to test.
  template <class Rule, class Cuts>
  bool cutsAfter(const Rule& rule, const Cuts& cuts, const detail::DcaState<T>& state) {
    if (drop == nullptr) return false;
    childFactor = nullptr;
    const auto& made = *state.top;
    const int fewest = listing ? made.k + 2 : made.k + 1;
    if (made.n < fewest) return true;
    const T rss = state.stackRss(made);
    const auto closed = closedBy(rule, cuts, state);
    if (!closed(made.n, rss)) return false;
    child.compute(*drop, made, state.ldr);
    rememberChild(made);
    return child.closesAll(rss, T(0), rss, made.n, fewest, closed);
  }

 private:
  // The look-ahead's increments are those of the child it was made for; that child is most
  // often the next work node (the stack's top). A single-node taker leaves it in the same
  // place, with the same factor before position k and the same droppable variables, at most
  // moved among positions k .. n-1. The increments belong to the variables, not to their
  // order (b holds the coefficients of the node's full regression), and so does their sorted
  // list: they need not be computed again, only follow the variables to their new positions.
  // Computed from the factor before the move they may differ from those after it in the last
  // bits, far inside the margin by which every bound is lowered. A taker that writes the node
  // anew writes it elsewhere.
  void rememberChild(const typename detail::DcaState<T>::Node& made) {
    childFactor = made.rz;
    childN = made.n;
    childK = made.k;
    std::copy(made.s, made.s + made.n, childVars.begin());
    for (int u = 0; u < made.n - made.k; ++u)
      slotOf[std::size_t(made.s[made.k + u])] = u;
  }

  bool childIncrementsServe(const typename detail::DcaState<T>::Node& node) const {
    if (childFactor == nullptr || node.rz != childFactor || node.n != childN ||
        node.k != childK ||
        !std::equal(node.s, node.s + childK, childVars.begin()))
      return false;
    // Every droppable variable of the node among those of the child (the variables of a node
    // are distinct, so this makes the two lists one set).
    for (int i = childK; i < childN; ++i) {
      const int v = node.s[i];
      if (v < 0 || std::size_t(v) >= slotOf.size()) return false;
      const int u = slotOf[std::size_t(v)];
      if (u < 0 || u >= childN - childK || childVars[std::size_t(childK + u)] != v) return false;
    }
    return true;
  }

  // parent holds the increments of the child in the child's order: moves each to the unit's
  // position in node (coefficient serves as the scratch; compute rewrites it anyway).
  void followReordering(const typename detail::DcaState<T>::Node& node) {
    const int k = node.k;
    const int m = node.n - k;
    if (std::equal(node.s + k, node.s + node.n, childVars.begin() + k)) return;
    std::copy(parent.increment.begin(), parent.increment.begin() + m, parent.coefficient.begin());
    for (int u = 0; u < m; ++u)
      parent.increment[std::size_t(u)] =
          parent.coefficient[std::size_t(slotOf[std::size_t(node.s[k + u])])];
  }

  // closed(size, bound): whether no subset of that size with an RSS of at least bound can
  // enter the table; a size the search does not keep is closed to every bound. A size has as
  // many columns as units (see above).
  template <class Rule, class Cuts>
  static auto closedBy(const Rule& rule, const Cuts& cuts, const detail::DcaState<T>& state) {
    return [sizeTest = rule.sizeTest(cuts), &state](int size, T bound) {
      return !state.sizes.holds(size) || sizeTest(size, bound, detail::ColumnRange{size, size});
    };
  }
};

}  // namespace vesk::subset

#endif
