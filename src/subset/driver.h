#ifndef VESKAL_SUBSET_DRIVER_H
#define VESKAL_SUBSET_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "subset/aic.h"
#include "subset/child_bounds.h"
#include "subset/cut_rules.h"
#include "subset/detail/adding_cost.h"
#include "subset/detail/adding_search.h"
#include "subset/detail/dca_state.h"
#include "subset/detail/dca_table.h"
#include "subset/detail/drop_bound.h"
#include "subset/detail/kernels/triangle.h"
#include "subset/detail/preorder.h"
#include "subset/detail/stepwise_cuts.h"
#include "subset/method.h"
#include "subset/node_takers.h"
#include "subset/search.h"
#include "subset/search_data.h"
#include "subset/threads/worker.h"

namespace vesk::subset {

namespace detail {

// The exact rule and the heuristic rule of each table.
template <class T>
PerSizeExact exactRule(const DcaTable<T, Criteria::None>& /*table*/) {
  return {};
}
template <class T>
CriterionExact<T> exactRule(const DcaTable<T, Criteria::Aic>& table) {
  return {table.criterion};
}
template <class T>
PerSizeHeuristic<T> heuristicRule(const DcaTable<T, Criteria::None>& /*table*/,
                                  const T* tolerance) {
  return {tolerance};
}
template <class T>
CriterionHeuristic<T> heuristicRule(const DcaTable<T, Criteria::Aic>& table, const T* tolerance) {
  return {table.criterion, tolerance[0]};
}

template <class T>
int markOf(const DcaTable<T, Criteria::None>& table) {
  return table.mark;
}
template <class T>
int markOf(const DcaTable<T, Criteria::Aic>& /*table*/) {
  return 0;
}

// The early cuts of a search (stepwise_cuts.h) over either table, from its root node (factor of
// leading dimension ldr).
template <class T>
std::vector<T> earlyCutsOf(const DcaTable<T, Criteria::None>& table,
                           const typename DcaState<T>::Node& root, int ldr, int /*mark*/,
                           const T* initial) {
  return earlyCuts(table, root, ldr, initial);
}
template <class T>
std::vector<T> earlyCutsOf(const DcaTable<T, Criteria::Aic>& table,
                           const typename DcaState<T>::Node& root, int ldr, int mark,
                           const T* initial) {
  return earlyCuts(table, root, ldr, mark, initial);
}

// A copy of the root node (its variables and factor), from which the calling thread works out
// the early cuts while the first thread already searches the root itself.
template <class T>
struct RootCopy {
  std::vector<int> s;
  std::vector<T> rz;
  int ldr;
  typename DcaState<T>::Node node;

  explicit RootCopy(const DcaState<T>& root)
      : s(root.top->s, root.top->s + root.top->n),
        rz(root.top->rz, root.top->rz + checkedProduct(std::size_t(root.columnsOf(*root.top)) + 1,
                                                       std::size_t(root.ldr))),
        ldr(root.ldr),
        node{root.top->n, root.top->k, s.data(), rz.data()} {}
  RootCopy(const RootCopy&) = delete;
  RootCopy& operator=(const RootCopy&) = delete;
};

// Whether the drop bound serves the search of d into table: per size always; by a criterion
// over single columns only. Over units of several columns a size holds subsets of several
// column counts, and the bound would have to charge each size its fewest (or most) columns in
// the subtree; charged the subtree's fewest at every size it cut no node in bench runs, so it
// is left off there (the same table).
template <class T>
bool dropBoundServes(const SearchData<T>& /*d*/, const DcaTable<T, Criteria::None>& /*table*/) {
  return true;
}
template <class T>
bool dropBoundServes(const SearchData<T>& d, const DcaTable<T, Criteria::Aic>& /*table*/) {
  return d.units == nullptr || d.units->singleColumns();
}

// Whether the early cuts of the stepwise passes serve the search of d: over single columns
// without needs (the passes add and drop single columns and know no needs).
template <class T>
bool earlyCutsHold(const SearchData<T>& d) {
  return d.units == nullptr || (d.units->singleColumns() && !d.units->hasNeeds());
}

// Whether the listing of a child's smallest size serves the search of d: over single columns
// without needs (a listed subset is the kept positions and one more column).
template <class T>
bool listingServes(const SearchData<T>& d) {
  return d.listsSmallest && earlyCutsHold(d);
}

// The state that holds the root of the search over the factor r (leading dimension ldr): the
// root as it is, or (preorderRoot) reordered by the full strategy.
template <class T>
std::unique_ptr<DcaState<T>> rootState(const SearchData<T>& d, const T* r, int ldr,
                                       bool preorderRoot) {
  if (!preorderRoot)
    return std::make_unique<DcaState<T>>(FromTriangle(), d.nvar, d.mark, d.which, r, ldr, d.units,
                                         d.sizes);
  const Preorder::Full<T> full(d.nvar, d.radius, d.units);
  return std::make_unique<DcaState<T>>(FromTriangle(), d.nvar, d.mark, d.which, r, ldr, full,
                                       d.units, d.sizes);
}

// Copies the nodes on the stack of state, bottom first, into open (their variables by the
// numbers the state was given, see which); after the search loop, which allocates nothing.
template <class T>
void exportOpenNodes(const DcaState<T>& state, OpenNodes& open) {
  for (const auto* node = state.work + 1; node <= state.top; ++node) {
    open.size.push_back(node->n);
    open.kept.push_back(node->k);
    open.start.push_back(int(open.vars.size()));
    for (int i = 0; i < node->n; ++i)
      open.vars.push_back(node->s[i]);
  }
}

// The search on the calling thread: the loop of expandNodes with the table's own cut values,
// or with the lower of them and initialCuts when given; children are tested by the bounds
// that d asks for (drop: the drop bound of the search, off when not asked for). With open, a
// search that the watch stopped leaves its open nodes there and its table sorted.
template <class T, template <class> class C, class Take, class Rule, class Watch>
std::int64_t runAlone(DcaState<T>& state, const SearchData<T>& d, DcaTable<T, C>& table,
                      const Rule& rule, const T* initialCuts, const DropBound<T>& drop,
                      Watch& watch, OpenNodes* open = nullptr) {
  const Take take(d.nvar, d.radius, d.units);
  ChildBounds<T> bounds(d.nvar, d.childBounds, &drop, listingServes(d));
  bool finished;
  if (initialCuts == nullptr) {
    OwnCuts<DcaTable<T, C>> cuts{table, markOf(table)};
    finished = expandNodes(state, table, take, rule, cuts, &bounds, watch);
  } else {
    CappedCuts<T, DcaTable<T, C>> cuts{table, markOf(table), initialCuts};
    finished = expandNodes(state, table, take, rule, cuts, &bounds, watch);
  }
  if (!finished && open != nullptr) exportOpenNodes(state, *open);
  if (finished || open != nullptr) table.sortSubsets();
  return state.nodeCount;
}

// The triangular factor of the data: d's own matrix when it is one (reduced left empty), or
// its factor, held in reduced.
template <class T>
const T* factorOf(const SearchData<T>& d, Triangle<T>& reduced, int& ldr) {
  ldr = d.ldz;
  if (d.upperTriangular) return d.z;
  reduced = triangleOf(d.rows, d.nvar + 1, d.z, d.ldz);
  ldr = reduced.ld();
  return reduced.data();
}

// Factors the data (unless it is the factor already), builds the root and runs the search on
// one thread or several.
template <class Take, class T, template <class> class C, class Rule, class Watch>
std::int64_t runMethod(const SearchData<T>& d, DcaTable<T, C>& table, const SearchOptions<T>& o,
                       const Rule& rule, bool preorderRoot, Watch& watch) {
  Triangle<T> reduced;
  int ldr = 0;
  const T* r = factorOf(d, reduced, ldr);
  std::unique_ptr<DcaState<T>> root = rootState(d, r, ldr, preorderRoot);
  reduced = Triangle<T>();  // the root holds its own copy
  const DropBound<T> drop =
      d.dropBound && dropBoundServes(d, table)
          ? DropBound<T>::ofRoot(*root->top, root->ldr, d.mark, d.minDropBound, d.units)
          : DropBound<T>();
  // Early cuts serve the exact rules (those that test children); the exhaustive walk and the
  // heuristic scans keep their own.
  const bool early = Rule::testsChildren && d.earlyCuts && earlyCutsHold(d);
  if (o.threads <= 1) {
    const T* initialCuts = o.initialCuts;
    std::vector<T> cuts;
    if (early) {
      cuts = earlyCutsOf(table, *root->top, root->ldr, d.mark, o.initialCuts);
      initialCuts = cuts.data();
    }
    return runAlone<T, C, Take>(*root, d, table, rule, initialCuts, drop, watch, o.open);
  }
  // On several threads the first one starts on the root at once, and the early cuts lower the
  // shared cut values once the calling thread has them.
  const std::unique_ptr<RootCopy<T>> copy = early ? std::make_unique<RootCopy<T>>(*root) : nullptr;
  auto lateCuts = [&table, &copy, &d, &o] {
    return copy ? earlyCutsOf(table, copy->node, copy->ldr, d.mark, o.initialCuts)
                : std::vector<T>();
  };
  const WorkerBounds<T> bounds{d.childBounds, &drop, listingServes(d)};
  return runWorkers<T, C, Take>(std::move(root), d, bounds, table, o.threads, rule, o.initialCuts,
                                lateCuts, watch);
}

// The most free columns a subset of the sizes kept by d holds.
template <class T>
int mostFreeColumns(const SearchData<T>& d) {
  return int(std::min<long long>(d.unitCount() - d.mark, (long long)(d.sizes.largest) - d.mark));
}

// Whether the search of d by method builds its subsets by adding columns (adding_search.h):
// for an exact method but dca (the reference walk, whose node count is the tree's), over single
// columns without needs (units of several columns and marginality keep the dropping tree), when
// a largest size is given and adding is expected to cost less. The environment variable
// VESKAL_DROPPING_TREE, set to anything but "" or "0", keeps the dropping tree, so that a
// benchmark can time both ways on the same data. A factor without full rank has no dropping
// tree: its subsets are always built by adding columns.
template <class T>
bool addsColumns(const SearchData<T>& d, Method method) {
  if (!d.fullRankRoot) return true;
  const bool exact = method == Method::Bba || method == Method::Pbba || method == Method::Xbba1 ||
                     method == Method::Xbba2;
  if (!exact || d.sizes.keepsAll()) return false;
  if (d.units != nullptr && (!d.units->singleColumns() || d.units->hasNeeds())) return false;
  const char* forceTree = std::getenv("VESKAL_DROPPING_TREE");
  if (forceTree != nullptr && forceTree[0] != '\0' && !(forceTree[0] == '0' && !forceTree[1]))
    return false;
  return addingPays(d.nvar - d.mark, mostFreeColumns(d));
}

// The search by adding columns, on the calling thread whatever o.threads asks (the walk is
// cheap per subset: threads would cost more to start than they save at the sizes it is
// chosen for), with the table's own cut values or the lower of them and o.initialCuts.
// Returns the nodes of its walk (adding_search.h); the table is sorted unless the watch
// stopped the search.
template <class T, template <class> class C, class Watch>
std::int64_t runAdding(const SearchData<T>& d, DcaTable<T, C>& table, const SearchOptions<T>& o,
                       Watch& watch) {
  Triangle<T> reduced;
  int ldr = 0;
  const T* r = factorOf(d, reduced, ldr);
  AddingSearch<T> adding(d.nvar, d.mark, d.which, r, ldr, d.sizes, !d.fullRankRoot);
  bool finished;
  if (o.initialCuts == nullptr) {
    const OwnCuts<DcaTable<T, C>> cuts{table, markOf(table)};
    finished = adding.run(table, cuts, watch);
  } else {
    const CappedCuts<T, DcaTable<T, C>> cuts{table, markOf(table), o.initialCuts};
    finished = adding.run(table, cuts, watch);
  }
  if (finished) table.sortSubsets();
  return adding.nodeCount;
}

}  // namespace detail

// The search: the best subsets of the data d into table (per size or by its criterion) by the
// method of o, on o.threads threads. This is the one place where a method becomes its way of
// taking nodes (preordering or none) and its rule for children:
//
//   method  takes nodes                        root preordered  children
//   dca     as they are                        no               every one
//   bba     as they are                        no               exact test
//   pbba    fully preordered                   no               exact test
//   hbba    fully preordered                   no               heuristic scan (tolerance)
//   xbba1   single-node preordered (exchange)  yes (fully)      exact test
//   xbba2   single-node preordered (shift)     yes (fully)      exact test
//
// With a largest size kept small against the columns, the exact methods but dca build the
// subsets by adding columns instead (detail::addsColumns says when): the same table, other
// nodes.
//
// Returns the node count; the table is sorted unless the watch stopped the search. Method
// Unknown searches nothing and returns -1. The table (not yet offered any subset) is set to
// keep the sizes of d alone.
template <class T, template <class> class C, class Watch = NoWatch>
std::int64_t search(const SearchData<T>& d, detail::DcaTable<T, C>& table,
                    const SearchOptions<T>& o, Watch&& watch = Watch()) {
  using detail::Preorder::Full;
  using detail::Preorder::Single1;
  using detail::Preorder::Single2;
  table.keepSizes(d.sizes);
  if (detail::addsColumns(d, o.method)) return detail::runAdding(d, table, o, watch);
  switch (o.method) {
    case Method::Dca:
      return detail::runMethod<TakePlain<T>>(d, table, o, EveryChild(), /*preorderRoot=*/false,
                                             watch);
    case Method::Bba:
      return detail::runMethod<TakePlain<T>>(d, table, o, detail::exactRule(table),
                                             /*preorderRoot=*/false, watch);
    case Method::Pbba:
      return detail::runMethod<TakeThrough<T, Full>>(d, table, o, detail::exactRule(table),
                                                     /*preorderRoot=*/false, watch);
    case Method::Hbba:
      return detail::runMethod<TakeThrough<T, Full>>(
          d, table, o, detail::heuristicRule(table, o.tolerance), /*preorderRoot=*/false, watch);
    case Method::Xbba1:
      return detail::runMethod<TakeThrough<T, Single1>>(d, table, o, detail::exactRule(table),
                                                        /*preorderRoot=*/true, watch);
    case Method::Xbba2:
      return detail::runMethod<TakeThrough<T, Single2>>(d, table, o, detail::exactRule(table),
                                                        /*preorderRoot=*/true, watch);
    case Method::Unknown:
      break;
  }
  return -1;
}

extern template std::int64_t search<double, detail::Criteria::None, NoWatch>(
    const SearchData<double>&, detail::DcaTable<double, detail::Criteria::None>&,
    const SearchOptions<double>&, NoWatch&&);
extern template std::int64_t search<double, Criteria::Aic, NoWatch>(
    const SearchData<double>&, detail::DcaTable<double, Criteria::Aic>&,
    const SearchOptions<double>&, NoWatch&&);

}  // namespace vesk::subset

#endif
