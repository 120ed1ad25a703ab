#ifndef VESKAL_SUBSET_DETAIL_KERNELS_UPPER_SOLVE_H
#define VESKAL_SUBSET_DETAIL_KERNELS_UPPER_SOLVE_H

// Back substitution on an upper triangle, written once for any pack of lanes (lanes.h,
// lanes_avx2.h) and compiled like interleaved_bounds.h, once per target.

#include <cstddef>

namespace vesk::subset::detail {

// b = U^-1 b for the m x m upper triangle U at u (leading dimension ld), column by column from
// the last: b[c] /= U(c, c), then b[r] -= b[c] * U(r, c) for every r < c. The updates of one
// column run in lanes, each element by the same two operations as the plain loop, so the bits
// are the plain loop's.
template <class Pack>
struct UpperSolve {
  static void run(const double* u, int ld, int m, double* b) {
    constexpr int width = Pack::width;
    for (int c = m - 1; c >= 0; --c) {
      const double* column = u + std::ptrdiff_t(c) * ld;
      b[c] /= column[c];
      const double bc = b[c];
      const Pack factor = Pack::broadcast(bc);
      int r = 0;
      for (; r + width <= c; r += width)
        (Pack::load(b + r) - factor * Pack::load(column + r)).store(b + r);
      for (; r < c; ++r) b[r] -= bc * column[r];
    }
  }
};

}  // namespace vesk::subset::detail

#endif
