#ifndef VESKAL_SUBSET_DETAIL_KERNELS_RANK_ORDER_H
#define VESKAL_SUBSET_DETAIL_KERNELS_RANK_ORDER_H

// The increasing order of a few doubles by their ranks, written once for any pack of lanes
// (lanes.h, lanes_avx2.h) and compiled like interleaved_bounds.h, once per target.

#include <cstddef>

namespace vesk::subset::detail {

// out[0 .. m-1]: the values in[0 .. m-1] in increasing order, none of them a NaN. Each value
// goes to its rank, the count of the values below it plus that of the equal ones before it;
// the counts take every value against every other in packs of lanes, without a branch on the
// data (a sort of a few dozen values spends its time mispredicting them). Equal values are
// the same bits unless one is -0 and the other +0: callers hold no negative zero.
template <class Pack>
struct RankOrder {
  static void run(const double* in, int m, double* out) {
    constexpr int width = Pack::width;
    const int packed = m - m % width;
    const Pack one = Pack::broadcast(1), zero = Pack::broadcast(0);
    for (int i = 0; i < m; ++i) {
      const double x = in[i];
      const Pack xs = Pack::broadcast(x);
      Pack below = zero, equals = zero;
      for (int l = 0; l < packed; l += width) {
        const Pack v = Pack::load(in + l);
        below = below + select(greater(xs, v), one, zero);
        equals = equals + select(equal(xs, v), one, zero);
      }
      double lanes[2][width];
      below.store(lanes[0]);
      equals.store(lanes[1]);
      int rank = 0, same = 0;
      for (int t = 0; t < width; ++t) {
        rank += int(lanes[0][t]);
        same += int(lanes[1][t]);
      }
      for (int l = packed; l < m; ++l) {
        rank += in[l] < x;
        same += in[l] == x;
      }
      if (same > 1)  // x itself and others equal to it: those before i come first
        for (int l = 0; l < i; ++l) rank += in[l] == x;
      out[rank] = x;
    }
  }
};

}  // namespace vesk::subset::detail

#endif
