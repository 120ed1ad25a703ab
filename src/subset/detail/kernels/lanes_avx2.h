#ifndef VESKAL_SUBSET_DETAIL_KERNELS_LANES_AVX2_H
#define VESKAL_SUBSET_DETAIL_KERNELS_LANES_AVX2_H

#include "subset/detail/kernels/lane_set.h"

#if defined(VESKAL_LANES_AVX2)
#include <immintrin.h>

// Every function defined between VESKAL_AVX2_BEGIN and VESKAL_AVX2_END is compiled for AVX2,
// templates included (their instantiations take the target of their definition). The target
// is "avx2" alone, without "fma": the compiler can then neither emit nor contract into a fused
// multiply-add, so every product is rounded before it is added, as in the scalar code.
#if defined(__clang__)
#define VESKAL_AVX2_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define VESKAL_AVX2_END _Pragma("clang attribute pop")
#else
#define VESKAL_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define VESKAL_AVX2_END _Pragma("GCC pop_options")
#endif

// The pack's own functions carry the target themselves (GCC does not give a region's target to
// friends defined in a class) and are always inlined: a kernel instantiated with this pack
// outside a VESKAL_AVX2_BEGIN region fails to compile instead of running slowly.
#define VESKAL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace vesk::subset::detail {

// Four doubles in an AVX2 register, with the operations of ScalarPack (see lanes.h), lane by
// lane and bit for bit the scalar ones. Only for code compiled for AVX2 (see above) and run
// after widestLaneSet() found it.
struct Avx2Pack {
  static constexpr int width = 4;
  __m256d v;

  VESKAL_AVX2_INLINE static Avx2Pack load(const double* p) { return {_mm256_loadu_pd(p)}; }
  VESKAL_AVX2_INLINE static Avx2Pack broadcast(double x) { return {_mm256_set1_pd(x)}; }
  VESKAL_AVX2_INLINE void store(double* p) const { _mm256_storeu_pd(p, v); }

  VESKAL_AVX2_INLINE friend Avx2Pack operator+(Avx2Pack a, Avx2Pack b) {
    return {_mm256_add_pd(a.v, b.v)};
  }
  VESKAL_AVX2_INLINE friend Avx2Pack operator-(Avx2Pack a, Avx2Pack b) {
    return {_mm256_sub_pd(a.v, b.v)};
  }
  VESKAL_AVX2_INLINE friend Avx2Pack operator*(Avx2Pack a, Avx2Pack b) {
    return {_mm256_mul_pd(a.v, b.v)};
  }
  VESKAL_AVX2_INLINE friend Avx2Pack operator/(Avx2Pack a, Avx2Pack b) {
    return {_mm256_div_pd(a.v, b.v)};
  }
  VESKAL_AVX2_INLINE friend Avx2Pack sqrt(Avx2Pack a) { return {_mm256_sqrt_pd(a.v)}; }
  VESKAL_AVX2_INLINE friend Avx2Pack abs(Avx2Pack a) { return {_mm256_andnot_pd(signBit(), a.v)}; }
  VESKAL_AVX2_INLINE friend Avx2Pack copySign(Avx2Pack magnitude, Avx2Pack sign) {
    return {
        _mm256_or_pd(_mm256_andnot_pd(signBit(), magnitude.v), _mm256_and_pd(signBit(), sign.v))};
  }

  struct Mask {
    __m256d bits;  // all ones in a lane that is on
    VESKAL_AVX2_INLINE friend Mask operator|(Mask a, Mask b) {
      return {_mm256_or_pd(a.bits, b.bits)};
    }
  };
  // Ordered comparisons: false in a lane that holds a NaN, as the scalar operators.
  VESKAL_AVX2_INLINE friend Mask greater(Avx2Pack a, Avx2Pack b) {
    return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)};
  }
  VESKAL_AVX2_INLINE friend Mask equal(Avx2Pack a, Avx2Pack b) {
    return {_mm256_cmp_pd(a.v, b.v, _CMP_EQ_OQ)};
  }
  VESKAL_AVX2_INLINE static Mask lanesBelow(int count) {
    return {_mm256_cmp_pd(_mm256_set_pd(3.0, 2.0, 1.0, 0.0), _mm256_set1_pd(double(count)),
                          _CMP_LT_OQ)};
  }
  VESKAL_AVX2_INLINE static bool any(Mask m) { return _mm256_movemask_pd(m.bits) != 0; }
  VESKAL_AVX2_INLINE friend Avx2Pack select(Mask m, Avx2Pack a, Avx2Pack b) {
    return {_mm256_blendv_pd(b.v, a.v, m.bits)};
  }
  VESKAL_AVX2_INLINE friend void swapWhere(Mask m, Avx2Pack& a, Avx2Pack& b) {
    const __m256d differing = _mm256_and_pd(m.bits, _mm256_xor_pd(a.v, b.v));
    a.v = _mm256_xor_pd(a.v, differing);
    b.v = _mm256_xor_pd(b.v, differing);
  }

 private:
  VESKAL_AVX2_INLINE static __m256d signBit() { return _mm256_set1_pd(-0.0); }
};

}  // namespace vesk::subset::detail

#endif

#endif
