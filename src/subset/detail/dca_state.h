#ifndef VESKAL_SUBSET_DETAIL_DCA_STATE_H
#define VESKAL_SUBSET_DETAIL_DCA_STATE_H

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "subset/detail/dca_table.h"
#include "subset/detail/kernels/givens.h"
#include "subset/detail/kernels/lapack.h"
#include "subset/detail/overflow_checks.h"
#include "subset/detail/unit_layout.h"

namespace vesk::subset::detail {

// Selects the DcaState constructors whose data is already the triangular factor.
struct FromTriangle {};

// The fewest and the most columns that a subset in a subtree can have.
struct ColumnRange {
  int fewest;
  int most;
};

// The state of the dropping-column search: a fixed pool of nodes with their storage, the stack
// of nodes still to visit, and the node being expanded (the work node). Named after "dca", it
// serves every method of subset/method.h.
//
// A node stands for a subset of variables and holds the upper-triangular factor of its columns
// followed by the response, so that R(n, n)^2 is the subset's RSS and the RSS of every leading
// subset s[0 .. i-1] (i > k) follows from the last column. A child drops one of the positions
// k .. n-2 and restores the triangle with plane rotations.
//
// Only the trailing part of a factor is defined: rows k .. n of columns k .. n, on and above
// the diagonal. Rows above k and entries below the diagonal hold whatever an earlier use of the
// storage left there, and nothing reads them.
//
// With a unit layout (unit_layout.h) the variables are units: s holds unit numbers, a unit of
// w columns takes w consecutive columns of the factor, positions and sizes count units, and a
// child drops a whole unit. Without one every column is a unit, and nothing of the layout's
// bookkeeping runs.
//
// All storage is taken by the constructor; the search pushes and pops nodes by exchanging
// four-field records that point into it, never by allocating or copying a factor.
template <class T>
struct DcaState {
  struct Node {
    int n;   // number of variables (units) in the subset
    int k;   // positions 0 .. k-1 are kept by every descendant
    int* s;  // variable numbers in factor-column order, n entries
    T* rz;   // factor, one column per column of the units and the response last, leading
             // dimension ldr
  };

  int mark;
  const UnitLayout* units;  // nullptr: every column is a unit and every subset admissible
  SizeRange sizes;          // the sizes kept; no child is made that holds none of them
  std::vector<int> sStore;
  std::vector<T> rzStore;
  int ldr;
  std::vector<Node> nodes;  // nodes[0] is the work node, nodes[1 ..] the stack, bottom first
  Node* work;
  Node* top;               // the stack is empty when top == work
  T rss;                   // RSS of the work node's full subset
  std::int64_t nodeCount;  // 64 bits: an exhaustive walk over 33 free variables passes 2^31

  // Storage for a search over nvar columns, as units (one per column without a layout) of
  // which the first mark are kept, with factors of leading dimension ldr; the stack is empty.
  DcaState(int nvar, int mark, int ldr, const UnitLayout* units = nullptr,
           SizeRange sizes = SizeRange());

  // The search over the nobs x (nvar + 1) matrix z = [X y] (leading dimension ldz) whose
  // columns are the variables which[0 .. nvar-1] and the response; the root is on the stack.
  DcaState(int nobs, int nvar, int mark, const int* which, const T* z, int ldz);

  // As above, with the root's free variables reordered by the strategy before it is pushed.
  template <template <class> class Strategy>
  DcaState(int nobs, int nvar, int mark, const int* which, const T* z, int ldz,
           const Strategy<T>& full);

  // The search over the triangular factor r ((nvar + 1) x (nvar + 1), leading dimension ldr,
  // entries below the diagonal not read) of [X y]: the root is r itself, copied, not factored
  // again; factors then have leading dimension nvar + 1. which names the units (one per
  // column without a layout).
  DcaState(FromTriangle, int nvar, int mark, const int* which, const T* r, int ldr,
           const UnitLayout* units = nullptr, SizeRange sizes = SizeRange());

  // As above, with the root reordered by the strategy (single columns only).
  template <template <class> class Strategy>
  DcaState(FromTriangle, int nvar, int mark, const int* which, const T* r, int ldr,
           const Strategy<T>& full, const UnitLayout* units = nullptr,
           SizeRange sizes = SizeRange());

  // Takes the top node of the stack as the work node and sets rss to its RSS.
  void nextNode();

  // As nextNode, passing the node through a preordering strategy on the way.
  template <template <class> class Strategy>
  void nextNode(const Strategy<T>& strategy);

  // Pushes the child of the work node that lacks the variable (unit) at position j
  // (work->k <= j <= work->n - 1).
  void dropColumn(int j);

  // Offers the work node's admissible leading subsets of sizes n, n-1, .., k+1 to the table
  // (a DcaTable, or any type with its addSubset calls); without the smallest one (size k+1)
  // when withSmallest is false.
  template <class Table>
  void reportSubleading(Table& table, bool withSmallest = true) const;

  // Whether the child of the work node that drops position j can hold an admissible subset:
  // false when a position before j (kept by every subset of the child) needs the unit at j or
  // one the node lacks.
  bool childAdmissible(int j) const {
    return !checksNeeds || (firstNeeder[std::size_t(j)] >= j && firstAbsentNeeder >= j);
  }

  // The columns of the subsets in the subtree of the work node's child of position j, among
  // the sizes kept: fewest never decreases and most never grows as j grows.
  ColumnRange childColumns(int j) const;

  // The last position of the work node whose child holds a size kept (k - 1 for none).
  int lastChildInRange() const {
    const int n = work->n;
    if (n - 1 < sizes.smallest) return work->k - 1;
    return std::max(work->k - 1, std::min(n - 2, sizes.largest - 1));
  }

  // Columns of the node's factor, the response not counted.
  int columnsOf(const Node& node) const {
    if (units == nullptr) return node.n;
    int sum = 0;
    for (int i = 0; i < node.n; ++i) sum += units->widths[node.s[i]];
    return sum;
  }

  T& at(const Node& node, int row, int col) const {
    return node.rz[row + std::ptrdiff_t(col) * ldr];
  }

  // The RSS of a node on the stack (the work node's is rss), from its factor.
  T stackRss(const Node& node) const {
    const int columns = columnsOf(node);
    const T last = at(node, columns, columns);
    return last * last;
  }

 private:
  // The work node's layout, filled as it is taken when there is a unit layout: where each
  // position's columns start (columnStart[n] is the node's column count), the narrowest unit
  // from each position on, and with needs, needReach[L] the highest position that a position
  // before L needs (INT_MAX when it needs a unit the node lacks), firstNeeder[p] the lowest
  // position that needs position p, firstAbsentNeeder the lowest that needs a lacking unit.
  std::vector<int> columnStart;
  std::vector<int> narrowestFrom;
  std::vector<int> positionOf;  // unit -> position in the work node, -1 between nodes
  std::vector<int> needReach;
  std::vector<int> firstNeeder;
  int firstAbsentNeeder = INT_MAX;
  bool checksNeeds = false;

  void buildRoot(Node& root, int nvar, const int* which, const T* z, int nobs, int ldz);
  void copyRoot(Node& root, int nvar, const int* which, const T* r, int ldr);
  void finishPop();
  void layOutWork();
  void traceNeeds();
  // The factor of child, the work node (parent) without the columns of the unit at j.
  void dropUnitColumns(const Node& parent, Node& child, int j);
  // A leading subset of length positions of the work node is admissible.
  bool prefixAdmissible(int length) const {
    return !checksNeeds || needReach[std::size_t(length)] < length;
  }
  template <class Table>
  void reportUnits(Table& table, int smallest) const;
};

// Restores the triangle of a factor whose column j (of n columns before the response) is left
// out: column c >= j of the result is column c + 1 of from, rows j .. n of from are read and
// rows j .. n-1 of to are written, by one pass of plane rotations. to may be from itself.
template <class T>
void dropFactorColumn(const T* from, T* to, int ld, int n, int j) {
  auto R = [from, ld](int i, int c) { return from + i + std::ptrdiff_t(c) * ld; };
  auto C = [to, ld](int i, int c) { return to + i + std::ptrdiff_t(c) * ld; };
  // Each output lags its input by at most one element, which annihilatePair allows in place.
  annihilatePair(n - j, R(j, j + 1), ld, R(j + 1, j + 1), ld, C(j, j), ld, C(j + 1, j), ld);
  for (int i = j + 1; i < n; ++i)
    annihilatePair(n - i, C(i, i), ld, R(i + 1, i + 1), ld, C(i, i), ld, C(i + 1, i), ld);
}

template <class T>
DcaState<T>::DcaState(int nvar, int mark, int ldr, const UnitLayout* units, SizeRange sizes)
    : mark(mark),
      units(units),
      sizes(sizes),
      ldr(ldr),
      work(nullptr),
      top(nullptr),
      rss(std::numeric_limits<T>::max()),
      nodeCount(0) {
  const int count = units == nullptr ? nvar : units->count;
  // The search occupies at most max(2, count - mark) entries at once; count - mark + 1 blocks
  // of storage give each of them a block of its own.
  const std::size_t blocks = std::size_t(count - mark + 1);
  const std::size_t factorSize = checkedProduct(std::size_t(nvar + 1), std::size_t(ldr));
  sStore.assign(checkedProduct(blocks, std::size_t(count)), 0);
  rzStore.assign(checkedProduct(blocks, factorSize), T(0));
  // At least two entries, so that a search over a single variable still has room for its root.
  nodes.assign(std::size_t(std::max(count, 2)), Node{0, 0, nullptr, nullptr});
  const std::size_t bound = std::min(blocks, nodes.size());
  for (std::size_t i = 0; i < bound; ++i) {
    nodes[i].s = sStore.data() + i * std::size_t(count);
    nodes[i].rz = rzStore.data() + i * factorSize;
  }
  work = top = nodes.data();
  if (units != nullptr) {
    const std::size_t room = std::size_t(count) + 1;
    columnStart.assign(room, 0);
    narrowestFrom.assign(room, INT_MAX);
    checksNeeds = units->hasNeeds();
    if (checksNeeds) {
      positionOf.assign(std::size_t(count), -1);
      needReach.assign(room, -1);
      firstNeeder.assign(room, INT_MAX);
    }
  }
}

template <class T>
void DcaState<T>::buildRoot(Node& root, int nvar, const int* which, const T* z, int nobs, int ldz) {
  root.n = nvar;
  root.k = mark;
  std::copy(which, which + nvar, root.s);
  Lapack<T>::lacpy(nobs, nvar + 1, z, ldz, root.rz, ldr);
  Lapack<T>::geqrf(nobs, nvar + 1, root.rz, ldr);
}

template <class T>
void DcaState<T>::copyRoot(Node& root, int nvar, const int* which, const T* r, int ldr) {
  root.n = units == nullptr ? nvar : units->count;
  root.k = mark;
  std::copy(which, which + root.n, root.s);
  for (int c = 0; c <= nvar; ++c) {
    const T* from = r + std::ptrdiff_t(c) * ldr;
    std::copy(from, from + c + 1, root.rz + std::ptrdiff_t(c) * this->ldr);
  }
}

template <class T>
DcaState<T>::DcaState(FromTriangle, int nvar, int mark, const int* which, const T* r, int ldr,
                      const UnitLayout* units, SizeRange sizes)
    : DcaState(nvar, mark, nvar + 1, units, sizes) {
  ++top;
  copyRoot(*top, nvar, which, r, ldr);
}

template <class T>
template <template <class> class Strategy>
DcaState<T>::DcaState(FromTriangle, int nvar, int mark, const int* which, const T* r, int ldr,
                      const Strategy<T>& full, const UnitLayout* units, SizeRange sizes)
    : DcaState(nvar, mark, nvar + 1, units, sizes) {
  ++top;
  copyRoot(*work, nvar, which, r, ldr);
  full.apply(*work, *top, this->ldr);
}

template <class T>
DcaState<T>::DcaState(int nobs, int nvar, int mark, const int* which, const T* z, int ldz)
    : DcaState(nvar, mark, nobs) {
  ++top;
  buildRoot(*top, nvar, which, z, nobs, ldz);
}

template <class T>
template <template <class> class Strategy>
DcaState<T>::DcaState(int nobs, int nvar, int mark, const int* which, const T* z, int ldz,
                      const Strategy<T>& full)
    : DcaState(nvar, mark, nobs) {
  ++top;
  // Built in the work entry so that the strategy can place it, reordered, on the stack.
  buildRoot(*work, nvar, which, z, nobs, ldz);
  full.apply(*work, *top, ldr);
}

template <class T>
void DcaState<T>::finishPop() {
  --top;
  int columns = work->n;
  if (units != nullptr) {
    layOutWork();
    columns = columnStart[std::size_t(work->n)];
  }
  const T last = at(*work, columns, columns);
  rss = last * last;
  ++nodeCount;
}

template <class T>
void DcaState<T>::layOutWork() {
  const Node& node = *work;
  const int n = node.n;
  for (int i = 0; i < n; ++i) columnStart[i + 1] = columnStart[i] + units->widths[node.s[i]];
  narrowestFrom[n] = INT_MAX;
  for (int i = n - 1; i >= 0; --i)
    narrowestFrom[i] = std::min(narrowestFrom[i + 1], units->widths[node.s[i]]);
  if (checksNeeds) traceNeeds();
}

template <class T>
void DcaState<T>::traceNeeds() {
  const Node& node = *work;
  const int n = node.n;
  for (int i = 0; i < n; ++i) {
    positionOf[node.s[i]] = i;
    firstNeeder[i] = INT_MAX;
  }
  firstAbsentNeeder = INT_MAX;
  for (int i = 0; i < n; ++i) {
    const int unit = node.s[i];
    int reach = -1;
    for (int e = units->needStart[unit]; e < units->needStart[unit + 1]; ++e) {
      const int p = positionOf[units->needList[e]];
      if (p < 0) {
        reach = INT_MAX;
        firstAbsentNeeder = std::min(firstAbsentNeeder, i);
      } else {
        reach = std::max(reach, p);
        firstNeeder[p] = std::min(firstNeeder[p], i);
      }
    }
    needReach[i + 1] = std::max(needReach[i], reach);
  }
  for (int i = 0; i < n; ++i) positionOf[node.s[i]] = -1;
}

template <class T>
ColumnRange DcaState<T>::childColumns(int j) const {
  const int n = work->n;
  if (units == nullptr) return {std::max(j + 1, sizes.smallest), std::min(n - 1, sizes.largest)};
  // The kept positions before j and at least one more unit (enough to reach the smallest size
  // kept); at most every column but those of one droppable unit. Each extra unit is counted at
  // the width of the narrowest droppable one, so that fewest never decreases and most never
  // grows with j, as the rules that scan the positions in order rely on.
  const int narrowest = narrowestFrom[std::size_t(work->k)];
  const int fewest = columnStart[j] + std::max(1, sizes.smallest - j) * narrowest;
  const int most = columnStart[n] - narrowest;
  return {fewest, most};
}

template <class T>
void DcaState<T>::nextNode() {
  std::swap(*top, *work);
  finishPop();
}

template <class T>
template <template <class> class Strategy>
void DcaState<T>::nextNode(const Strategy<T>& strategy) {
  // Found by argument-dependent lookup in the strategy's namespace: each strategy has its own
  // way of moving the top node into the work entry.
  popInto(strategy, *top, *work, ldr);
  finishPop();
}

template <class T>
void DcaState<T>::dropColumn(int j) {
  const Node& parent = *work;
  Node& child = *++top;
  const int n = parent.n;
  child.n = n - 1;
  child.k = j;
  std::copy(parent.s, parent.s + j, child.s);
  std::copy(parent.s + j + 1, parent.s + n, child.s + j);
  // The parent is only read. Rows above j are left alone: they lie above the child's trailing
  // part.
  if (units == nullptr)
    dropFactorColumn(parent.rz, child.rz, ldr, n, j);
  else
    dropUnitColumns(parent, child, j);
}

template <class T>
void DcaState<T>::dropUnitColumns(const Node& parent, Node& child, int j) {
  const int n = parent.n;
  // The unit's first column is dropped from the parent into the child, each further one from
  // the child in place; every drop leaves the next column of the unit at column `first`.
  const int first = columnStart[j];
  const int width = columnStart[j + 1] - first;
  const int columns = columnStart[n];
  dropFactorColumn(parent.rz, child.rz, ldr, columns, first);
  for (int d = 1; d < width; ++d) dropFactorColumn(child.rz, child.rz, ldr, columns - d, first);
}

// Whether the table charges a criterion per column: it takes addSubset(size, columns, rss,
// vars).
template <class Table, class T, class = void>
struct ChargesColumns : std::false_type {};
template <class Table, class T>
struct ChargesColumns<Table, T,
                      std::void_t<decltype(std::declval<Table&>().addSubset(
                          0, 0, std::declval<T>(), static_cast<const int*>(nullptr)))>>
    : std::true_type {};

// A subset offered to a table: per size the table reads its size alone, by criterion also
// its columns, on which the penalty is charged.
template <class Table, class T>
void offerSubset(Table& table, int size, int columns, T rss, const int* vars) {
  if constexpr (ChargesColumns<Table, T>::value)
    table.addSubset(size, columns, rss, vars);
  else
    table.addSubset(size, rss, vars);
}

template <class T>
template <class Table>
void DcaState<T>::reportSubleading(Table& table, bool withSmallest) const {
  const int smallest = withSmallest ? work->k + 1 : work->k + 2;
  if (units != nullptr) return reportUnits(table, smallest);
  const Node& node = *work;
  const int n = node.n;
  if (n < smallest) return;
  table.addSubset(n, rss, node.s);
  T sum = rss;
  for (int i = n - 1; i >= smallest; --i) {
    const T entry = at(node, i, n);
    sum += entry * entry;
    table.addSubset(i, sum, node.s);
  }
}

// The leading subsets of the work node at every unit boundary: the RSS of the first i units
// adds the squares of the response column in the rows of units i .. n-1.
template <class T>
template <class Table>
void DcaState<T>::reportUnits(Table& table, int smallest) const {
  const Node& node = *work;
  const int n = node.n;
  if (n < smallest) return;
  const int columns = columnStart[std::size_t(n)];
  if (prefixAdmissible(n)) offerSubset(table, n, columns, rss, node.s);
  T sum = rss;
  for (int i = n - 1; i >= smallest; --i) {
    for (int row = columnStart[i]; row < columnStart[i + 1]; ++row) {
      const T entry = at(node, row, columns);
      sum += entry * entry;
    }
    if (prefixAdmissible(i)) offerSubset(table, i, columnStart[i], sum, node.s);
  }
}

extern template struct DcaState<double>;

}  // namespace vesk::subset::detail

#endif
