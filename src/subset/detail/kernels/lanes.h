#ifndef VESKAL_SUBSET_DETAIL_KERNELS_LANES_H
#define VESKAL_SUBSET_DETAIL_KERNELS_LANES_H

#include <cmath>
#include <utility>

#include "subset/detail/kernels/lane_set.h"

#if defined(VESKAL_LANES_SSE2)
#include <emmintrin.h>
#endif

namespace vesk::subset::detail {

// Packs of floating-point lanes for kernels that run independent computations side by side.
// Every operation works lane by lane and is exactly the scalar operation of the same name
// (IEEE arithmetic and square root are correctly rounded, selections move bits), so a kernel
// written with packs gives the same bits in every lane as the scalar code it mirrors.
//
// A pack offers: width, load/store of width consecutive elements, broadcast, + - * /, sqrt,
// abs, copySign, the masks greater/equal/lanesBelow with | and any, select(mask, a, b) and
// swapWhere(mask, a, b), which exchanges a and b in the lanes that are on. The AVX2 pack, which
// needs its own compilation target, is in lanes_avx2.h.

// One lane: the portable fallback, and the reference the wider packs must agree with.
template <class T>
struct ScalarPack {
  static constexpr int width = 1;
  T v;

  static ScalarPack load(const T* p) { return {*p}; }
  static ScalarPack broadcast(T x) { return {x}; }
  void store(T* p) const { *p = v; }

  friend ScalarPack operator+(ScalarPack a, ScalarPack b) { return {a.v + b.v}; }
  friend ScalarPack operator-(ScalarPack a, ScalarPack b) { return {a.v - b.v}; }
  friend ScalarPack operator*(ScalarPack a, ScalarPack b) { return {a.v * b.v}; }
  friend ScalarPack operator/(ScalarPack a, ScalarPack b) { return {a.v / b.v}; }
  friend ScalarPack sqrt(ScalarPack a) { return {std::sqrt(a.v)}; }
  friend ScalarPack abs(ScalarPack a) { return {std::abs(a.v)}; }
  friend ScalarPack copySign(ScalarPack magnitude, ScalarPack sign) {
    return {std::copysign(magnitude.v, sign.v)};
  }

  struct Mask {
    bool on;
    friend Mask operator|(Mask a, Mask b) { return {a.on || b.on}; }
  };
  friend Mask greater(ScalarPack a, ScalarPack b) { return {a.v > b.v}; }
  friend Mask equal(ScalarPack a, ScalarPack b) { return {a.v == b.v}; }
  // Lanes 0 .. count-1 on.
  static Mask lanesBelow(int count) { return {count > 0}; }
  static bool any(Mask m) { return m.on; }
  friend ScalarPack select(Mask m, ScalarPack a, ScalarPack b) { return m.on ? a : b; }
  friend void swapWhere(Mask m, ScalarPack& a, ScalarPack& b) {
    if (m.on) std::swap(a, b);
  }
};

#if defined(VESKAL_LANES_SSE2)
// Two doubles in an SSE2 register (every x86-64 processor has SSE2).
struct Sse2Pack {
  static constexpr int width = 2;
  __m128d v;

  static Sse2Pack load(const double* p) { return {_mm_loadu_pd(p)}; }
  static Sse2Pack broadcast(double x) { return {_mm_set1_pd(x)}; }
  void store(double* p) const { _mm_storeu_pd(p, v); }

  friend Sse2Pack operator+(Sse2Pack a, Sse2Pack b) { return {_mm_add_pd(a.v, b.v)}; }
  friend Sse2Pack operator-(Sse2Pack a, Sse2Pack b) { return {_mm_sub_pd(a.v, b.v)}; }
  friend Sse2Pack operator*(Sse2Pack a, Sse2Pack b) { return {_mm_mul_pd(a.v, b.v)}; }
  friend Sse2Pack operator/(Sse2Pack a, Sse2Pack b) { return {_mm_div_pd(a.v, b.v)}; }
  friend Sse2Pack sqrt(Sse2Pack a) { return {_mm_sqrt_pd(a.v)}; }
  friend Sse2Pack abs(Sse2Pack a) { return {_mm_andnot_pd(signBit(), a.v)}; }
  friend Sse2Pack copySign(Sse2Pack magnitude, Sse2Pack sign) {
    return {_mm_or_pd(_mm_andnot_pd(signBit(), magnitude.v), _mm_and_pd(signBit(), sign.v))};
  }

  struct Mask {
    __m128d bits;  // all ones in a lane that is on
    friend Mask operator|(Mask a, Mask b) { return {_mm_or_pd(a.bits, b.bits)}; }
  };
  // Ordered comparisons: false in a lane that holds a NaN, as the scalar operators.
  friend Mask greater(Sse2Pack a, Sse2Pack b) { return {_mm_cmpgt_pd(a.v, b.v)}; }
  friend Mask equal(Sse2Pack a, Sse2Pack b) { return {_mm_cmpeq_pd(a.v, b.v)}; }
  static Mask lanesBelow(int count) {
    return {_mm_cmplt_pd(_mm_set_pd(1.0, 0.0), _mm_set1_pd(double(count)))};
  }
  static bool any(Mask m) { return _mm_movemask_pd(m.bits) != 0; }
  friend Sse2Pack select(Mask m, Sse2Pack a, Sse2Pack b) {
    return {_mm_or_pd(_mm_and_pd(m.bits, a.v), _mm_andnot_pd(m.bits, b.v))};
  }
  friend void swapWhere(Mask m, Sse2Pack& a, Sse2Pack& b) {
    const __m128d differing = _mm_and_pd(m.bits, _mm_xor_pd(a.v, b.v));
    a.v = _mm_xor_pd(a.v, differing);
    b.v = _mm_xor_pd(b.v, differing);
  }

 private:
  static __m128d signBit() { return _mm_set1_pd(-0.0); }
};
#endif

}  // namespace vesk::subset::detail

#endif
