/*
 * Turns the lane set held by the scratch into a kernel instantiation, and emits the
 * BoundsScratch<double> that its header declares extern.
 */
#include "subset/detail/kernels/bounds_dispatch.h"

#include "subset/detail/kernels/interleaved_bounds.h"
#include "subset/detail/kernels/lanes.h"

namespace vesk::subset::detail {

template struct BoundsScratch<double>;

void interleavedBounds(int n, const double* rz, int ldr, double* out,
                       BoundsScratch<double>& scratch) {
  // Width must match the scratch, whose rows are padded for it: at n = 5 the AVX2 kernel stores up
  // to lane 7.
  switch (scratch.lanes) {
#if defined(VESKAL_LANES_AVX2)
    case LaneSet::Avx2:
      interleavedBoundsAvx2(n, rz, ldr, out, scratch);
      return;
#endif
#if defined(VESKAL_LANES_SSE2)
    case LaneSet::Sse2:
      InterleavedBounds<double, Sse2Pack>(n, rz, ldr, scratch).run(out);
      return;
#endif
    default:
      InterleavedBounds<double, ScalarPack<double>>(n, rz, ldr, scratch).run(out);
      return;
  }
}

}  // namespace vesk::subset::detail
