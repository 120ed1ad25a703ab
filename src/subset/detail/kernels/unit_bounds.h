#ifndef VESKAL_SUBSET_DETAIL_KERNELS_UNIT_BOUNDS_H
#define VESKAL_SUBSET_DETAIL_KERNELS_UNIT_BOUNDS_H

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "subset/detail/overflow_checks.h"

namespace vesk::subset::detail {

// The drop bounds of units of several columns. For the trailing block of a node's factor,
// B = [R q; 0 e] with R upper triangular over the units' columns (in unit order) and e the
// residual norm, the fit without the columns U of one unit has the RSS
//   e^2 + b_U' (V_UU)^-1 b_U,   b = R^-1 q (the coefficients), V = R^-1 R^-T,
// so V_UU is the cross-product of the rows U of R^-1. Its square root is a lower bound on the
// residual norm of every subset that lacks the unit. A singular R gives NaN, which never cuts.

// Scratch for blocks of at most order columns, taken once per strategy.
template <class T>
struct UnitBoundsScratch {
  std::vector<T> inverse;  // R^-1, upper triangle, leading dimension order
  std::vector<T> coef;     // b
  std::vector<T> cross;    // V_UU and its Cholesky factor, leading dimension order
  std::vector<T> solved;   // L^-1 b_U
  int order;

  explicit UnitBoundsScratch(int order)
      : inverse(checkedProduct(std::size_t(order), std::size_t(order))),
        coef(std::size_t(order)),
        cross(inverse.size()),
        solved(std::size_t(order)),
        order(order) {}
};

// bound[u] = the residual norm of the fit without unit u, for units units of widths[0 ..
// units-1] columns filling the cols columns of the block b (leading dimension ld), the response
// at column cols. Requires cols <= scratch.order.
template <class T>
void unitBounds(int units, const int* widths, int cols, const T* b, int ld, T* bound,
                UnitBoundsScratch<T>& scratch) {
  const int lo = scratch.order;
  auto B = [b, ld](int i, int j) { return b[i + std::ptrdiff_t(j) * ld]; };
  T* inv = scratch.inverse.data();
  auto Inv = [inv, lo](int i, int j) -> T& { return inv[i + std::ptrdiff_t(j) * lo]; };
  // R^-1 by columns: R X = I, back substitution.
  for (int j = 0; j < cols; ++j) {
    Inv(j, j) = T(1) / B(j, j);
    for (int i = j - 1; i >= 0; --i) {
      T sum = T(0);
      for (int l = i + 1; l <= j; ++l) sum += B(i, l) * Inv(l, j);
      Inv(i, j) = -sum / B(i, i);
    }
  }
  for (int i = 0; i < cols; ++i) {
    T sum = T(0);
    for (int l = i; l < cols; ++l) sum += Inv(i, l) * B(l, cols);
    scratch.coef[std::size_t(i)] = sum;
  }
  const T e = B(cols, cols);
  T* g = scratch.cross.data();
  auto G = [g, lo](int i, int j) -> T& { return g[i + std::ptrdiff_t(j) * lo]; };
  int first = 0;
  for (int u = 0; u < units; ++u) {
    const int w = widths[u];
    // V_UU (lower triangle), then its Cholesky factor in place.
    for (int a = 0; a < w; ++a)
      for (int c = 0; c <= a; ++c) {
        T sum = T(0);
        for (int l = first + a; l < cols; ++l) sum += Inv(first + a, l) * Inv(first + c, l);
        G(a, c) = sum;
      }
    T increase = T(0);
    bool positive = true;
    for (int a = 0; a < w && positive; ++a) {
      T d = G(a, a);
      for (int c = 0; c < a; ++c) d -= G(a, c) * G(a, c);
      if (!(d > T(0))) {
        positive = false;
        break;
      }
      G(a, a) = std::sqrt(d);
      for (int r = a + 1; r < w; ++r) {
        T sum = G(r, a);
        for (int c = 0; c < a; ++c) sum -= G(r, c) * G(a, c);
        G(r, a) = sum / G(a, a);
      }
      T z = scratch.coef[std::size_t(first + a)];
      for (int c = 0; c < a; ++c) z -= G(a, c) * scratch.solved[std::size_t(c)];
      z /= G(a, a);
      scratch.solved[std::size_t(a)] = z;
      increase += z * z;
    }
    bound[u] = positive ? std::sqrt(e * e + increase) : std::numeric_limits<T>::quiet_NaN();
    first += w;
  }
}

}  // namespace vesk::subset::detail

#endif
