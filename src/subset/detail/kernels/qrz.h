#ifndef VESKAL_SUBSET_DETAIL_KERNELS_QRZ_H
#define VESKAL_SUBSET_DETAIL_KERNELS_QRZ_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "subset/detail/kernels/givens.h"
#include "subset/detail/kernels/lanes.h"
#include "subset/detail/kernels/lapack.h"

namespace vesk::subset::detail {

// Scratch of the interleaved Qrz<T>::bounds for blocks of at most maxOrder droppable columns.
// Chain i (the rotations that restore the triangle without column i) meets column q > i with
// one travelling entry; column q keeps those of all chains i < q side by side in lanes
// 0 .. q-1 of its row of travel (rowLanes lanes, padded to whole packs). Rotation p of every
// chain i < p is kept in one row of cosines and one of sines; rows p and p+1 are needed at
// once, so there are two of each, row p in place p % 2. Everything is written at
// construction, so the lanes past the data always hold defined values. Blocks of fewer than
// interleavedFrom columns follow the chains one by one, in givens.
template <class T>
struct BoundsScratch {
  using Pack = typename WidestPack<T>::type;
  static constexpr int interleavedFrom = 5;

  std::size_t rowLanes;
  std::vector<T> travel;  // rows 0 .. maxOrder (row 0 unused)
  std::vector<T> cosine;  // two rows
  std::vector<T> sine;
  std::vector<Givens<T>> givens;

  explicit BoundsScratch(int maxOrder)
      : rowLanes(std::size_t((std::max(maxOrder, 1) + Pack::width - 1) / Pack::width) *
                 Pack::width),
        travel(rowLanes * (std::size_t(std::max(maxOrder, 1)) + 1), T(0)),
        cosine(2 * rowLanes, T(0)),
        sine(2 * rowLanes, T(0)),
        givens(std::size_t(std::max(maxOrder, 1)) + 1, Givens<T>{}) {}
};

// Operations on the trailing block of a node's factor: the upper-triangular factor B of
// n droppable columns followed by the response (order n + 1, leading dimension ld). Only the
// upper triangle of B is read as data; what lies below the diagonal never reaches a result.
template <class T>
struct Qrz {
  // out[i] = the residual norm of the fit without block column i, so out[i]^2 is the smallest
  // RSS of any subset that lacks that variable. B is not modified; givens[1 .. n] is scratch.
  template <class Out>
  static void bounds(int n, const T* rz, int ldr, Out out, std::vector<Givens<T>>& givens);

  // The same bounds, equal bit for bit, with the chains of all i interleaved so that they run
  // side by side in packs of lanes. Requires n <= the scratch's maxOrder.
  template <class Out>
  static void bounds(int n, const T* rz, int ldr, Out out, BoundsScratch<T>& scratch);

  // Writes into the block at out (leading dimension ldo) the triangular factor of B with its
  // columns in the order perm[0 .. n-1] (column i of the result is column perm[i] of B) and
  // the response last. Rows below n of the output are not touched; the blocks must not overlap.
  template <class Order>
  static void permute(int n, const T* rz, int ldr, Order perm, T* out, int ldo);

  // Exchanges block columns 0 and j (0 <= j <= n-1) in place and restores the triangle with
  // rotations. Row n, and so the RSS, is never written.
  static void permute1(int n, int j, T* rz, int ldr);
};

template <class T>
template <class Out>
void Qrz<T>::bounds(int n, const T* rz, int ldr, Out out, std::vector<Givens<T>>& givens) {
  auto B = [rz, ldr](int a, int b) { return rz[a + std::ptrdiff_t(b) * ldr]; };
  for (int i = 0; i < n; ++i) {
    // Deleting column i leaves one entry below the diagonal in every later column; rotation q
    // (rows q-1, q) removes the one of column q. Only the entry that travels down the chain of
    // rows is followed: the rows that stay above never enter the bound.
    givens[i + 1].gen(B(i, i + 1), B(i + 1, i + 1));
    for (int col = i + 2; col <= n; ++col) {
      T x = B(i, col);
      for (int q = i + 1; q < col; ++q) x = givens[q].c * B(q, col) - givens[q].s * x;
      givens[col].gen(x, B(col, col));
    }
    out[i] = std::abs(givens[n].r);
  }
}

// The steps of the interleaved bounds on one block; see Qrz<T>::bounds.
template <class T>
class InterleavedBounds {
 public:
  InterleavedBounds(int n, const T* rz, int ldr, BoundsScratch<T>& scratch)
      : n_(n), rz_(rz), ldr_(ldr), scratch_(scratch), stride_(scratch.rowLanes) {}

  // Rotation p is made as soon as column p has met rotations 1 .. p-1, and is then applied to
  // column p+1 first, so that rotation p+1 can be started; the later columns meet rotation p
  // while the divisions and square roots of rotation p+1 are under way.
  template <class Out>
  void run(Out out) {
    // Every chain i < q meets column q first with its entry B(i, q).
    for (int q = 1; q <= n_; ++q) {
      const T* column = &B(0, q);
      T* x = travelling(q);
      for (int i = 0; i < q; ++i) x[i] = column[i];
    }
    finishColumn(1, out);
    for (int p = 1; p < n_; ++p) {
      rotateColumns(p, p + 1, p + 2);
      finishColumn(p + 1, out);
      rotateColumns(p, p + 2, n_ + 1);
    }
  }

 private:
  using Pack = typename BoundsScratch<T>::Pack;
  static constexpr int width = Pack::width;

  const T& B(int a, int b) const { return rz_[a + std::ptrdiff_t(b) * ldr_]; }
  T* travelling(int q) const { return scratch_.travel.data() + std::size_t(q) * stride_; }
  T* cosines(int p) const { return scratch_.cosine.data() + std::size_t(p & 1) * stride_; }
  T* sines(int p) const { return scratch_.sine.data() + std::size_t(p & 1) * stride_; }

  // Column q has met rotations 1 .. q-1 of every chain i < q: makes rotation q of each of them
  // from its travelling entry and the diagonal B(q, q); at the response column the radii are
  // the bounds. The lanes past q-1 in the last pack compute on stale values and land in padding.
  template <class Out>
  void finishColumn(int q, Out out) {
    const Pack diagonal = Pack::broadcast(B(q, q));
    T* x = travelling(q);
    if (q < n_) {
      T* c = cosines(q);
      T* s = sines(q);
      for (int i = 0; i < q; i += width) {
        Pack cv, sv;
        genLanes(Pack::load(x + i), diagonal, cv, sv);
        cv.store(c + i);
        sv.store(s + i);
      }
      return;
    }
    for (int i = 0; i < q; i += width) radiusLanes(Pack::load(x + i), diagonal).store(x + i);
    for (int i = 0; i < q; ++i) out[i] = x[i];
  }

  // Applies rotation p of the chains i < p to their travelling entries in columns
  // from .. to-1 (all > p), two columns per pass over the rotation.
  void rotateColumns(int p, int from, int to) {
    const T* c = cosines(p);
    const T* s = sines(p);
    const T* b = &B(p, from);  // B(p, q), then the column below it
    T* x = travelling(from);
    const std::ptrdiff_t ld = ldr_;
    const std::ptrdiff_t stride = std::ptrdiff_t(stride_);
    // In the last pack the lanes of the chains p, p+1, .. have not reached rotation p.
    const auto reached = Pack::lanesBelow(p % width);
    int q = from;
    for (; q + 1 < to; q += 2, b += 2 * ld, x += 2 * stride) {
      const Pack b0 = Pack::broadcast(b[0]);
      const Pack b1 = Pack::broadcast(b[ld]);
      T* x1 = x + stride;
      int i = 0;
      for (; i + width <= p; i += width) {
        const Pack ci = Pack::load(c + i), si = Pack::load(s + i);
        const Pack v0 = Pack::load(x + i), v1 = Pack::load(x1 + i);
        (ci * b0 - si * v0).store(x + i);
        (ci * b1 - si * v1).store(x1 + i);
      }
      if (i < p) {
        const Pack ci = Pack::load(c + i), si = Pack::load(s + i);
        const Pack v0 = Pack::load(x + i), v1 = Pack::load(x1 + i);
        select(reached, ci * b0 - si * v0, v0).store(x + i);
        select(reached, ci * b1 - si * v1, v1).store(x1 + i);
      }
    }
    if (q < to) {
      const Pack b0 = Pack::broadcast(b[0]);
      for (int i = 0; i < p; i += width) {
        const Pack v = Pack::load(x + i);
        const Pack rotated = Pack::load(c + i) * b0 - Pack::load(s + i) * v;
        (i + width <= p ? rotated : select(reached, rotated, v)).store(x + i);
      }
    }
  }

  int n_;
  const T* rz_;
  int ldr_;
  BoundsScratch<T>& scratch_;
  std::size_t stride_;
};

template <class T>
template <class Out>
void Qrz<T>::bounds(int n, const T* rz, int ldr, Out out, BoundsScratch<T>& scratch) {
  if (n < BoundsScratch<T>::interleavedFrom)
    bounds(n, rz, ldr, out, scratch.givens);
  else
    InterleavedBounds<T>(n, rz, ldr, scratch).run(out);
}

template <class T>
template <class Order>
void Qrz<T>::permute(int n, const T* rz, int ldr, Order perm, T* out, int ldo) {
  auto B = [rz, ldr](int a, int b) { return rz + a + std::ptrdiff_t(b) * ldr; };
  auto O = [out, ldo](int a, int b) { return out + a + std::ptrdiff_t(b) * ldo; };
  for (int i = 0; i < n; ++i) {
    const int p = perm[i];
    const T* from = B(0, p);
    T* to = O(0, i);
    for (int a = 0; a <= p; ++a) to[a] = from[a];
    for (int a = p + 1; a <= n; ++a) to[a] = T(0);
  }
  const T* response = B(0, n);
  T* to = O(0, n);
  for (int a = 0; a <= n; ++a) to[a] = response[a];
  Lapack<T>::geqrf(n + 1, n + 1, out, ldo);
}

template <class T>
void Qrz<T>::permute1(int n, int j, T* rz, int ldr) {
  const int ld = ldr;
  auto B = [rz, ld](int a, int b) -> T& { return rz[a + std::ptrdiff_t(b) * ld]; };
  // The places just below the diagonal of columns 0 .. j-1 hold what the first phase pushes
  // below the diagonal; they are not part of the factor, so clear them first.
  for (int t = 0; t < j; ++t) B(t + 1, t) = T(0);

  // First phase: move column j's content up into row 0, rotating row pairs (j-i, j-i+1).
  Givens<T> g;
  for (int i = 1; i <= j; ++i) {
    const int upper = j - i;
    g.gen(B(upper, j), B(upper + 1, j));
    rotInPlace(g.c, g.s, i, &B(upper, j - 1), -ld, &B(upper + 1, j - 1), -ld);
    rotInPlace(g.c, g.s, n - j, &B(upper, j + 1), ld, &B(upper + 1, j + 1), ld);
    B(upper, j) = g.r;
    B(upper + 1, j) = T(0);
  }

  // Column j is now (length, 0, .., 0); column 0 has entries in rows 0 and 1 only.
  std::swap(B(0, 0), B(0, j));
  std::swap(B(1, 0), B(1, j));

  // Second phase: remove the entries left just below the diagonal of columns 1 .. j-1.
  for (int t = 1; t < j; ++t) {
    g.gen(B(t, t), B(t + 1, t));
    rotInPlace(g.c, g.s, n - t, &B(t, t + 1), ld, &B(t + 1, t + 1), ld);
    B(t, t) = g.r;
    B(t + 1, t) = T(0);
  }
}

extern template struct BoundsScratch<double>;
extern template struct Qrz<double>;
extern template void Qrz<double>::bounds<double*>(int, const double*, int, double*,
                                                  std::vector<Givens<double>>&);
extern template void Qrz<double>::bounds<double*>(int, const double*, int, double*,
                                                  BoundsScratch<double>&);
extern template void Qrz<double>::permute<int*>(int, const double*, int, int*, double*, int);

}  // namespace vesk::subset::detail

#endif
