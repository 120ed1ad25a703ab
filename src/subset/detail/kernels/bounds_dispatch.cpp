/*
 * Turns a lane set known only at run time into a kernel template instantiated for the matching
 * pack. The SSE2 and scalar kernels are instantiated here, while AVX2 goes through separately
 * compiled entry points. No function here tests the processor, so the lane set it receives must
 * already be one the machine supports.
 */
#include "subset/detail/kernels/bounds_dispatch.h"

#include "subset/detail/kernels/interleaved_bounds.h"
#include "subset/detail/kernels/lanes.h"
#include "subset/detail/kernels/pair_products.h"
#include "subset/detail/kernels/rank_order.h"
#include "subset/detail/kernels/upper_solve.h"

namespace vesk::subset::detail {

// Supplies the instantiation that the extern template declaration in bounds_scratch.h promises to
// other users of the header.
template struct BoundsScratch<double>;

void interleavedBounds(int n, const double* rz, int ldr, double* out,
                       BoundsScratch<double>& scratch) {
  // The lane set comes from the scratch because its rows were padded for that width: maxOrder 5
  // with four lanes gives rowLanes (5 + 4 - 1) / 4 * 4 = 8.
  switch (scratch.lanes) {
#if defined(VESKAL_LANES_AVX2)
    // Calls a plain function instead of naming the AVX2 pack, so that no AVX2 code is instantiated
    // in this file.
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

void pairProducts(LaneSet lanes, const double* rows, int ld, const double* a, const double* b,
                  int j, int v, int n, double* withV, double* withNext) {
  switch (lanes) {
#if defined(VESKAL_LANES_AVX2)
    case LaneSet::Avx2:
      pairProductsAvx2(rows, ld, a, b, j, v, n, withV, withNext);
      return;
#endif
#if defined(VESKAL_LANES_SSE2)
    case LaneSet::Sse2:
      PairProducts<Sse2Pack>::run(rows, ld, a, b, j, v, n, withV, withNext);
      return;
#endif
    // Also takes any lane set whose case was compiled out, so withV and withNext are still
    // computed.
    default:
      PairProducts<ScalarPack<double>>::run(rows, ld, a, b, j, v, n, withV, withNext);
      return;
  }
}

bool fourPairsClosedAlready(LaneSet lanes, double aa, double ay, const double* bb,
                            const double* by, const double* ab, double room) {
  switch (lanes) {
#if defined(VESKAL_LANES_AVX2)
    case LaneSet::Avx2:
      return fourPairsClosedAlreadyAvx2(aa, ay, bb, by, ab, room);
#endif
#if defined(VESKAL_LANES_SSE2)
    case LaneSet::Sse2:
      return PairProducts<Sse2Pack>::fourClosedAlready(aa, ay, bb, by, ab, room);
#endif
    default:
      return PairProducts<ScalarPack<double>>::fourClosedAlready(aa, ay, bb, by, ab, room);
  }
}

// b is both right-hand side and result, so a caller that still needs the former must copy it
// first.
void upperSolve(LaneSet lanes, const double* u, int ld, int m, double* b) {
  switch (lanes) {
#if defined(VESKAL_LANES_AVX2)
    case LaneSet::Avx2:
      upperSolveAvx2(u, ld, m, b);
      return;
#endif
#if defined(VESKAL_LANES_SSE2)
    case LaneSet::Sse2:
      UpperSolve<Sse2Pack>::run(u, ld, m, b);
      return;
#endif
    default:
      UpperSolve<ScalarPack<double>>::run(u, ld, m, b);
      return;
  }
}

void rankOrder(LaneSet lanes, const double* in, int m, double* out) {
  switch (lanes) {
#if defined(VESKAL_LANES_AVX2)
    case LaneSet::Avx2:
      rankOrderAvx2(in, m, out);
      return;
#endif
#if defined(VESKAL_LANES_SSE2)
    case LaneSet::Sse2:
      RankOrder<Sse2Pack>::run(in, m, out);
      return;
#endif
    default:
      RankOrder<ScalarPack<double>>::run(in, m, out);
      return;
  }
}

}  // namespace vesk::subset::detail
