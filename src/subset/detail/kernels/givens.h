#ifndef VESKAL_SUBSET_DETAIL_KERNELS_GIVENS_H
#define VESKAL_SUBSET_DETAIL_KERNELS_GIVENS_H

#include <cmath>
#include <cstddef>

namespace vesk::subset::detail {

// A plane rotation G = {r, c, s} that maps a pair (x, y) to (c*x + s*y, c*y - s*x).
// gen(x, y) chooses c and s so that G takes (x, y) to (r, 0) with r >= 0.
//
// Vectors are a pointer and a stride counted in elements; element l sits at p[l * inc],
// also for a negative stride (element 0 is always at p, unlike BLAS).
template <class T>
struct Givens {
  T r;  // radius of the generating pair, never negative
  T c;  // cosine
  T s;  // sine

  // One case per line, so that the signs of zeros are predictable: y = 0, x = 0, |y| > |x|,
  // otherwise. Only the ratio of the smaller operand to the larger is squared, so neither
  // huge nor tiny operands overflow or underflow.
  void gen(T x, T y) {
    if (y == T(0)) {
      r = std::abs(x);
      c = std::copysign(T(1), x);
      s = T(0);
    } else if (x == T(0)) {
      r = std::abs(y);
      c = T(0);
      s = std::copysign(T(1), y);
    } else if (std::abs(y) > std::abs(x)) {
      const T t = x / y;
      const T w = std::copysign(std::sqrt(T(1) + t * t), y);
      s = T(1) / w;
      c = t * s;
      r = y * w;
    } else {
      const T t = y / x;
      const T w = std::copysign(std::sqrt(T(1) + t * t), x);
      c = T(1) / w;
      s = t * c;
      r = x * w;
    }
  }

  // xo[l] = c*x[l] + s*y[l], yo[l] = c*y[l] - s*x[l] for l = 0 .. n-1, in increasing l.
  // Both inputs of an element are read before yo[l] and then xo[l] are written, so an output
  // may coincide with its input, or lag it by one element (xo = x - incx): the shift of a
  // column one place against the direction of travel relies on that.
  void rot(int n, const T* x, int incx, const T* y, int incy, T* xo, int incxo, T* yo,
           int incyo) const {
    for (std::ptrdiff_t l = 0; l < n; ++l) {
      const T a = x[l * incx];
      const T b = y[l * incy];
      yo[l * incyo] = c * b - s * a;
      xo[l * incxo] = c * a + s * b;
    }
  }
};

// The rotation (c, s) applied in place to x and y: rot with every output its own input.
template <class T>
inline void rotInPlace(const T& c, const T& s, int n, T* x, int incx, T* y, int incy) {
  const Givens<T> g{T(0), c, s};
  g.rot(n, x, incx, y, incy, x, incx, y, incy);
}

// Rotates two rows so that the second one's first element vanishes: the rotation is made from
// (x[0], y[0]) and applied to elements 1 .. n-1 of both rows, written to xo and yo; xo[0]
// then receives the radius and yo[0] an exact zero. Requires n >= 1. x[0] and y[0] are read
// before anything is written, so the call may run in place (xo = x).
template <class T>
inline void annihilatePair(int n, const T* x, int incx, const T* y, int incy, T* xo, int incxo,
                           T* yo, int incyo) {
  Givens<T> g;
  g.gen(x[0], y[0]);
  g.rot(n - 1, x + incx, incx, y + incy, incy, xo + incxo, incxo, yo + incyo, incyo);
  xo[0] = g.r;
  yo[0] = T(0);
}

extern template struct Givens<double>;

}  // namespace vesk::subset::detail

#endif
