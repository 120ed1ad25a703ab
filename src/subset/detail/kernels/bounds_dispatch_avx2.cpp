// The interleaved bounds in AVX2 lanes: the kernel of interleaved_bounds.h compiled for AVX2
// (without FMA) in this file alone, and called only after a run-time check of the processor.

#include "subset/detail/kernels/bounds_dispatch.h"

#if defined(VESKAL_LANES_AVX2)

// What interleaved_bounds.h includes, before the region: those functions keep the default
// target, and only the kernel below is compiled for AVX2.
#include <algorithm>
#include <cstddef>

#include "subset/detail/kernels/bounds_scratch.h"
#include "subset/detail/kernels/lanes_avx2.h"

VESKAL_AVX2_BEGIN
#include "subset/detail/kernels/interleaved_bounds.h"
#include "subset/detail/kernels/pair_products.h"
#include "subset/detail/kernels/rank_order.h"
#include "subset/detail/kernels/upper_solve.h"

namespace vesk::subset::detail {
namespace {
void runAvx2(int n, const double* rz, int ldr, double* out, BoundsScratch<double>& scratch) {
  InterleavedBounds<double, Avx2Pack>(n, rz, ldr, scratch).run(out);
}
void pairsAvx2(const double* rows, int ld, const double* a, const double* b, int j, int v, int n,
               double* withV, double* withNext) {
  PairProducts<Avx2Pack>::run(rows, ld, a, b, j, v, n, withV, withNext);
}
bool closedAlreadyAvx2(double aa, double ay, const double* bb, const double* by,
                       const double* ab, double room) {
  return PairProducts<Avx2Pack>::fourClosedAlready(aa, ay, bb, by, ab, room);
}
void rankAvx2(const double* in, int m, double* out) { RankOrder<Avx2Pack>::run(in, m, out); }
void solveAvx2(const double* u, int ld, int m, double* b) { UpperSolve<Avx2Pack>::run(u, ld, m, b); }
}  // namespace
}  // namespace vesk::subset::detail
VESKAL_AVX2_END

namespace vesk::subset::detail {

// Compiled for the default target: the caller needs no AVX2 to call it, and its arguments
// are pointers and integers, passed alike on every target.
void interleavedBoundsAvx2(int n, const double* rz, int ldr, double* out,
                           BoundsScratch<double>& scratch) {
  runAvx2(n, rz, ldr, out, scratch);
}

void pairProductsAvx2(const double* rows, int ld, const double* a, const double* b, int j, int v,
                      int n, double* withV, double* withNext) {
  pairsAvx2(rows, ld, a, b, j, v, n, withV, withNext);
}

bool fourPairsClosedAlreadyAvx2(double aa, double ay, const double* bb, const double* by,
                                const double* ab, double room) {
  return closedAlreadyAvx2(aa, ay, bb, by, ab, room);
}

void rankOrderAvx2(const double* in, int m, double* out) { rankAvx2(in, m, out); }

void upperSolveAvx2(const double* u, int ld, int m, double* b) { solveAvx2(u, ld, m, b); }

}  // namespace vesk::subset::detail

#endif
