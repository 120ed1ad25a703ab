#ifndef VESKAL_SUBSET_DETAIL_KERNELS_BOUNDS_DISPATCH_H
#define VESKAL_SUBSET_DETAIL_KERNELS_BOUNDS_DISPATCH_H

#include "subset/detail/kernels/bounds_scratch.h"
#include "subset/detail/kernels/lane_set.h"

namespace vesk::subset::detail {

// The interleaved bounds of Qrz<double>::bounds (the n x n block and its response at rz,
// leading dimension ldr; out[i] for i < n) in the lane set of the scratch: the one place where
// a lane set becomes its kernel. Every lane set gives the same bits.
void interleavedBounds(int n, const double* rz, int ldr, double* out,
                       BoundsScratch<double>& scratch);

#if defined(VESKAL_LANES_AVX2)
// The same in AVX2 lanes (bounds_dispatch_avx2.cpp). Only for a processor with AVX2.
void interleavedBoundsAvx2(int n, const double* rz, int ldr, double* out,
                           BoundsScratch<double>& scratch);
#endif

// The products of the pair bound (PairProducts of pair_products.h) in the given lane set.
void pairProducts(LaneSet lanes, const double* rows, int ld, const double* a, const double* b,
                  int j, int v, int n, double* withV, double* withNext);

// PairProducts::fourClosedAlready in the given lane set.
bool fourPairsClosedAlready(LaneSet lanes, double aa, double ay, const double* bb,
                            const double* by, const double* ab, double room);

// RankOrder::run (rank_order.h) in the given lane set: out holds in[0 .. m-1], no NaN among
// them, in increasing order, the bits of std::sort's.
void rankOrder(LaneSet lanes, const double* in, int m, double* out);

// UpperSolve::run (upper_solve.h) in the given lane set: b = U^-1 b, the plain loop's bits.
void upperSolve(LaneSet lanes, const double* u, int ld, int m, double* b);

#if defined(VESKAL_LANES_AVX2)
// The same four in AVX2 lanes. Only for a processor with AVX2.
void upperSolveAvx2(const double* u, int ld, int m, double* b);
void pairProductsAvx2(const double* rows, int ld, const double* a, const double* b, int j, int v,
                      int n, double* withV, double* withNext);
bool fourPairsClosedAlreadyAvx2(double aa, double ay, const double* bb, const double* by,
                                const double* ab, double room);
void rankOrderAvx2(const double* in, int m, double* out);
#endif

}  // namespace vesk::subset::detail

#endif
