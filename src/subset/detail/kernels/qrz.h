#ifndef VESKAL_SUBSET_DETAIL_KERNELS_QRZ_H
#define VESKAL_SUBSET_DETAIL_KERNELS_QRZ_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "subset/detail/kernels/bounds_dispatch.h"
#include "subset/detail/kernels/bounds_scratch.h"
#include "subset/detail/kernels/givens.h"
#include "subset/detail/kernels/lapack.h"

namespace vesk::subset::detail {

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
  // side by side in packs of the scratch's lanes. Requires n <= the scratch's maxOrder.
  static void bounds(int n, const T* rz, int ldr, T* out, BoundsScratch<T>& scratch);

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

template <class T>
void Qrz<T>::bounds(int n, const T* rz, int ldr, T* out, BoundsScratch<T>& scratch) {
  if (n < BoundsScratch<T>::interleavedFrom)
    bounds(n, rz, ldr, out, scratch.givens);
  else
    interleavedBounds(n, rz, ldr, out, scratch);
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

extern template struct Qrz<double>;
extern template void Qrz<double>::bounds<double*>(int, const double*, int, double*,
                                                  std::vector<Givens<double>>&);
extern template void Qrz<double>::permute<int*>(int, const double*, int, int*, double*, int);

}  // namespace vesk::subset::detail

#endif
