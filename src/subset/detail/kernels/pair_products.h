#ifndef VESKAL_SUBSET_DETAIL_KERNELS_PAIR_PRODUCTS_H
#define VESKAL_SUBSET_DETAIL_KERNELS_PAIR_PRODUCTS_H

#include <cstddef>

namespace vesk::subset::detail {

// The products of the pair bound (pair_bound.h) of two columns v, v + 1 of a triangular factor
// with every later column, in a pack of lanes (lanes.h, lanes_avx2.h):
//
//     withV[w]    = sum over i = j .. v     of a[i] R(i, w),   w = v + 1 .. n - 1,
//     withNext[w] = sum over i = j .. v + 1 of b[i] R(i, w),   w = v + 2 .. n - 1,
//
// with a, b the columns v and v + 1 of the factor and R(i, w) = rows[w + i ld] (its rows laid
// out one after the other, so that later columns lie side by side). Each product has a lane of
// its own and is summed in row order from zero, a product then a sum, so every lane set gives
// the bits of the plain loop over i. withNext is left alone when v + 1 is the last column.
template <class Pack>
struct PairProducts {
  static void run(const double* rows, int ld, const double* a, const double* b, int j, int v,
                  int n, double* withV, double* withNext) {
    constexpr int width = Pack::width;
    const std::size_t stride = std::size_t(ld);
    auto row = [rows, stride](int i, int w) { return rows + std::size_t(w) + std::size_t(i) * stride; };
    double next = 0;
    for (int i = j; i <= v; ++i) next += a[i] * b[i];
    withV[v + 1] = next;
    int w = v + 2;
    for (; w + width <= n; w += width) {
      Pack sa = Pack::broadcast(0.0);
      Pack sb = Pack::broadcast(0.0);
      for (int i = j; i <= v; ++i) {
        const Pack r = Pack::load(row(i, w));
        sa = sa + Pack::broadcast(a[i]) * r;
        sb = sb + Pack::broadcast(b[i]) * r;
      }
      sb = sb + Pack::broadcast(b[v + 1]) * Pack::load(row(v + 1, w));
      sa.store(withV + w);
      sb.store(withNext + w);
    }
    for (; w < n; ++w) {
      double sa = 0;
      double sb = 0;
      for (int i = j; i <= v; ++i) {
        const double r = *row(i, w);
        sa += a[i] * r;
        sb += b[i] * r;
      }
      sb += b[v + 1] * *row(v + 1, w);
      withV[w] = sa;
      withNext[w] = sb;
    }
  }

  // Whether the pairs of column v (its sums aa, ay) with the four columns w .. w + 3 (their
  // sums bb[t], by[t] and the products ab[t]) are all closed already by room, as pairsClosed
  // tells it pair by pair (with the same operations, so the same bits): det > 1e-3 aa bb and
  // num <= room det.
  static bool fourClosedAlready(double aa, double ay, const double* bb, const double* by,
                                const double* ab, double room) {
    constexpr int width = Pack::width;
    const Pack A = Pack::broadcast(aa);
    const Pack Y = Pack::broadcast(ay);
    const Pack two = Pack::broadcast(2.0);
    const Pack small = Pack::broadcast(1e-3);
    const Pack R = Pack::broadcast(room);
    const Pack zero = Pack::broadcast(0.0);
    const Pack one = Pack::broadcast(1.0);
    for (int t = 0; t < 4; t += width) {
      const Pack B = Pack::load(bb + t);
      const Pack BY = Pack::load(by + t);
      const Pack AB = Pack::load(ab + t);
      const Pack det = A * B - AB * AB;
      const Pack num = B * Y * Y - two * AB * Y * BY + A * BY * BY;
      const Pack limit = R * det;
      const Pack open = select(greater(det, small * A * B),
                               select(greater(limit, num) | equal(limit, num), zero, one), one);
      if (Pack::any(greater(open, zero))) return false;
    }
    return true;
  }
};

}  // namespace vesk::subset::detail

#endif
