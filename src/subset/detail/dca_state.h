#ifndef VESKAL_SUBSET_DETAIL_DCA_STATE_H
#define VESKAL_SUBSET_DETAIL_DCA_STATE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "subset/detail/dca_table.h"
#include "subset/detail/kernels/givens.h"
#include "subset/detail/kernels/lapack.h"
#include "subset/detail/sizes.h"

namespace vesk::subset::detail {

// Selects the DcaState constructors whose data is already the triangular factor.
struct FromTriangle {};

// The state of the dropping-column search: a fixed pool of nodes with their storage, the stack
// of nodes still to visit, and the node being expanded (the work node).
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
// All storage is taken by the constructor; the search pushes and pops nodes by exchanging
// four-field records that point into it, never by allocating or copying a factor.
template <class T>
struct DcaState {
  struct Node {
    int n;   // number of variables in the subset
    int k;   // positions 0 .. k-1 are kept by every descendant
    int* s;  // variable numbers in factor-column order, n entries
    T* rz;   // factor, n + 1 columns (the last is the response), leading dimension ldr
  };

  int mark;
  std::vector<int> sStore;
  std::vector<T> rzStore;
  int ldr;
  std::vector<Node> nodes;  // nodes[0] is the work node, nodes[1 ..] the stack, bottom first
  Node* work;
  Node* top;               // the stack is empty when top == work
  T rss;                   // RSS of the work node's full subset
  std::int64_t nodeCount;  // 64 bits: an exhaustive walk over 33 free variables passes 2^31

  // Storage for a search over nvar variables of which the first mark are kept, with factors of
  // leading dimension ldr; the stack is empty.
  DcaState(int nvar, int mark, int ldr);

  // The search over the nobs x (nvar + 1) matrix z = [X y] (leading dimension ldz) whose
  // columns are the variables which[0 .. nvar-1] and the response; the root is on the stack.
  DcaState(int nobs, int nvar, int mark, const int* which, const T* z, int ldz);

  // As above, with the root's free variables reordered by the strategy before it is pushed.
  template <template <class> class Strategy>
  DcaState(int nobs, int nvar, int mark, const int* which, const T* z, int ldz,
           const Strategy<T>& full);

  // The search over the triangular factor r ((nvar + 1) x (nvar + 1), leading dimension ldr,
  // entries below the diagonal not read) of [X y]: the root is r itself, copied, not factored
  // again; factors then have leading dimension nvar + 1.
  DcaState(FromTriangle, int nvar, int mark, const int* which, const T* r, int ldr);

  // As above, with the root reordered by the strategy.
  template <template <class> class Strategy>
  DcaState(FromTriangle, int nvar, int mark, const int* which, const T* r, int ldr,
           const Strategy<T>& full);

  // Takes the top node of the stack as the work node and sets rss to its RSS.
  void nextNode();

  // As nextNode, passing the node through a preordering strategy on the way.
  template <template <class> class Strategy>
  void nextNode(const Strategy<T>& strategy);

  // Pushes the child of the work node that lacks the variable at position j
  // (work->k <= j <= work->n - 1).
  void dropColumn(int j);

  // Offers the work node's leading subsets of sizes n, n-1, .., k+1 to the table.
  template <template <class> class C>
  void reportSubleading(DcaTable<T, C>& table) const;

  T& at(const Node& node, int row, int col) const {
    return node.rz[row + std::ptrdiff_t(col) * ldr];
  }

 private:
  void buildRoot(Node& root, int nvar, const int* which, const T* z, int nobs, int ldz);
  void copyRoot(Node& root, int nvar, const int* which, const T* r, int ldr);
  void finishPop();
};

template <class T>
DcaState<T>::DcaState(int nvar, int mark, int ldr)
    : mark(mark),
      ldr(ldr),
      work(nullptr),
      top(nullptr),
      rss(std::numeric_limits<T>::max()),
      nodeCount(0) {
  // The search occupies at most max(2, nvar - mark) entries at once; nvar - mark + 1 blocks of
  // storage give each of them a block of its own.
  const std::size_t blocks = std::size_t(nvar - mark + 1);
  const std::size_t factorSize = checkedProduct(std::size_t(nvar + 1), std::size_t(ldr));
  sStore.assign(checkedProduct(blocks, std::size_t(nvar)), 0);
  rzStore.assign(checkedProduct(blocks, factorSize), T(0));
  // At least two entries, so that a search over a single variable still has room for its root.
  nodes.assign(std::size_t(std::max(nvar, 2)), Node{0, 0, nullptr, nullptr});
  const std::size_t bound = std::min(blocks, nodes.size());
  for (std::size_t i = 0; i < bound; ++i) {
    nodes[i].s = sStore.data() + i * std::size_t(nvar);
    nodes[i].rz = rzStore.data() + i * factorSize;
  }
  work = top = nodes.data();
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
  root.n = nvar;
  root.k = mark;
  std::copy(which, which + nvar, root.s);
  for (int c = 0; c <= nvar; ++c) {
    const T* from = r + std::ptrdiff_t(c) * ldr;
    std::copy(from, from + c + 1, root.rz + std::ptrdiff_t(c) * this->ldr);
  }
}

template <class T>
DcaState<T>::DcaState(FromTriangle, int nvar, int mark, const int* which, const T* r, int ldr)
    : DcaState(nvar, mark, nvar + 1) {
  ++top;
  copyRoot(*top, nvar, which, r, ldr);
}

template <class T>
template <template <class> class Strategy>
DcaState<T>::DcaState(FromTriangle, int nvar, int mark, const int* which, const T* r, int ldr,
                      const Strategy<T>& full)
    : DcaState(nvar, mark, nvar + 1) {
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
  const T last = at(*work, work->n, work->n);
  rss = last * last;
  ++nodeCount;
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

  // Column c >= j of the child is column c + 1 of the parent. One pass of rotations over the
  // trailing rows writes the child's factor; the parent is only read. Rows above j are left
  // alone: they lie above the child's trailing part.
  const T* r = parent.rz;
  T* t = child.rz;
  const int ld = ldr;
  auto R = [r, ld](int i, int c) { return r + i + std::ptrdiff_t(c) * ld; };
  auto C = [t, ld](int i, int c) { return t + i + std::ptrdiff_t(c) * ld; };
  annihilatePair(n - j, R(j, j + 1), ld, R(j + 1, j + 1), ld, C(j, j), ld, C(j + 1, j), ld);
  for (int i = j + 1; i < n; ++i)
    annihilatePair(n - i, C(i, i), ld, R(i + 1, i + 1), ld, C(i, i), ld, C(i + 1, i), ld);
}

template <class T>
template <template <class> class C>
void DcaState<T>::reportSubleading(DcaTable<T, C>& table) const {
  const Node& node = *work;
  const int n = node.n;
  table.addSubset(n, rss, node.s);
  T sum = rss;
  for (int i = n - 1; i > node.k; --i) {
    const T entry = at(node, i, n);
    sum += entry * entry;
    table.addSubset(i, sum, node.s);
  }
}

extern template struct DcaState<double>;

}  // namespace vesk::subset::detail

#endif
