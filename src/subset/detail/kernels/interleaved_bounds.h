#ifndef VESKAL_SUBSET_DETAIL_KERNELS_INTERLEAVED_BOUNDS_H
#define VESKAL_SUBSET_DETAIL_KERNELS_INTERLEAVED_BOUNDS_H

// The interleaved preordering bounds, written once for any pack of lanes (lanes.h,
// lanes_avx2.h); bounds_dispatch.cpp runs them in the lane set of the scratch.
//
// This header is compiled once per target: normally, where it is instantiated with the
// scalar and SSE2 packs, and inside a VESKAL_AVX2_BEGIN region, where it is instantiated with
// the AVX2 pack (bounds_dispatch_avx2.cpp). Each pack is instantiated in one place only, so no
// function compiled for AVX2 can stand in for one that runs everywhere. The headers it includes
// must be included before such a region, so that their functions keep the default target.

#include <algorithm>
#include <cstddef>

#include "subset/detail/kernels/bounds_scratch.h"

namespace vesk::subset::detail {

// Givens<T>::gen of (x[l], y[l]) in every lane l of the packs: c and s receive the rotation's
// cosines and sines, bit for bit as gen computes them. Both of gen's general cases are done by
// one division, square root and reciprocal on operands exchanged per lane; the rare exact
// zeros then take gen's first two cases (y = 0 is checked first there, so it is applied last).
template <class Pack>
inline void genLanes(Pack x, Pack y, Pack& c, Pack& s) {
  const Pack one = Pack::broadcast(1), zero = Pack::broadcast(0);
  const auto yLarger = greater(abs(y), abs(x));
  Pack num = y, den = x;  // the case |y| <= |x|
  swapWhere(yLarger, num, den);
  const Pack t = num / den;
  const Pack w = copySign(sqrt(one + t * t), den);
  c = one / w;
  s = t * c;
  swapWhere(yLarger, c, s);
  const auto xZero = equal(x, zero), yZero = equal(y, zero);
  if (Pack::any(xZero | yZero)) {
    c = select(xZero, zero, c);
    s = select(xZero, copySign(one, y), s);
    c = select(yZero, copySign(one, x), c);
    s = select(yZero, zero, s);
  }
}

// |r| of Givens<T>::gen(x[l], y[l]) in every lane, bit for bit; cosine and sine are not formed.
template <class Pack>
inline Pack radiusLanes(Pack x, Pack y) {
  const Pack one = Pack::broadcast(1), zero = Pack::broadcast(0);
  const auto yLarger = greater(abs(y), abs(x));
  Pack num = y, den = x;
  swapWhere(yLarger, num, den);
  const Pack t = num / den;
  const Pack w = copySign(sqrt(one + t * t), den);
  Pack r = abs(den * w);
  const auto xZero = equal(x, zero), yZero = equal(y, zero);
  if (Pack::any(xZero | yZero)) {
    r = select(xZero, abs(y), r);
    r = select(yZero, abs(x), r);
  }
  return r;
}

// The steps of the interleaved bounds on one block; see Qrz<T>::bounds.
template <class T, class Pack>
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
      std::copy(column, column + q, travelling(q));
    }
    finishColumn(1, out);
    for (int p = 1; p < n_; ++p) {
      rotateColumns(p, p + 1, p + 2);
      finishColumn(p + 1, out);
      rotateColumns(p, p + 2, n_ + 1);
    }
  }

 private:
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

}  // namespace vesk::subset::detail

#endif
