#ifndef VESKAL_SUBSET_DETAIL_KERNELS_GLM_BLOCKS_H
#define VESKAL_SUBSET_DETAIL_KERNELS_GLM_BLOCKS_H

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "subset/detail/kernels/glm_products.h"

namespace vesk::subset::detail {

// Pieces both builds of the GLM products (glm_products.cpp, glm_products_avx2.cpp) share.

// Rows of a panel of crossprodLowerByBlocks: its columns stay in the second-level cache
// while every block of the panel passes over them.
constexpr int kGlmPanelRows = 512;

// The lower triangle of c = a' diag(d) a (a n x m, column-major) by panels of rows and, within
// a panel, blocks of Rows x Cols columns: block(rows, ld, a, d, i, j, acc) fills the full
// block of columns i .. i + Rows - 1 by j .. j + Cols - 1 over the panel's rows (a and d at its
// first row, ld the leading dimension), dot(rows, x, y, d) each entry of a block cut short by
// the last columns. Each build of the GLM products (glm_products.cpp, glm_products_avx2.cpp)
// brings its own block and dot.
template <int Rows, int Cols, class Block, class Dot>
inline void crossprodLowerByBlocks(int n, int m, const double* a, const double* d, double* c,
                                   Block block, Dot dot) {
  for (int j = 0; j < m; ++j)
    for (int i = j; i < m; ++i) c[std::size_t(i) + std::size_t(j) * m] = 0;
  for (int r0 = 0; r0 < n; r0 += kGlmPanelRows) {
    const int rows = n - r0 < kGlmPanelRows ? n - r0 : kGlmPanelRows;
    const double* panel = a + r0;
    for (int j = 0; j < m; j += Cols) {
      const int jw = m - j < Cols ? m - j : Cols;
      for (int i = j; i < m; i += Rows) {
        const int iw = m - i < Rows ? m - i : Rows;
        double acc[Rows][Cols] = {};
        if (iw == Rows && jw == Cols) {
          block(rows, n, panel, d + r0, i, j, acc);
        } else {
          for (int p = 0; p < iw; ++p)
            for (int q = 0; q < jw; ++q)
              if (i + p >= j + q)
                acc[p][q] = dot(rows, panel + std::size_t(i + p) * n,
                                panel + std::size_t(j + q) * n, d + r0);
        }
        for (int p = 0; p < iw; ++p)
          for (int q = 0; q < jw; ++q)
            if (i + p >= j + q) c[std::size_t(i + p) + std::size_t(j + q) * m] += acc[p][q];
      }
    }
  }
}

// Adds row i's terms of GlmProducts::dualAlong to r; false where a(t) leaves the domain.
inline bool addDualRow(bool poisson, int i, const double* a0, const double* a1, double t,
                       const double* w, const double* y, const double* o, GlmDualSlope& r) {
  const double d = a1[i] - a0[i];
  const double a = a0[i] + t * d;
  if (a < 0 || (!poisson && a > 1)) return false;
  r.value += w[i] * (a - y[i]) * o[i];
  r.slope += w[i] * d * o[i];
  if (poisson) {
    if (a == 0) {
      // At the boundary the slope is +Inf into the domain: a large finite stand-in.
      r.slope += w[i] * 745.0 * d;
      r.curvature -= w[i] * 1e300 * d * d;
      return true;
    }
    const double la = std::log(a);
    r.value -= w[i] * (a * la - a);
    r.slope -= w[i] * la * d;
    r.curvature -= w[i] * d * d / a;
    return true;
  }
  // a log a + (1 - a) log(1 - a) with the logs of the point moved inside: the factors before
  // them vanish at 0 and 1, the logs stay finite.
  const double inside = std::min(std::max(a, 1e-300), 1.0 - 1e-16);
  const double la = std::log(inside), lb = std::log(1.0 - inside);
  r.value -= w[i] * (a * la + (1 - a) * lb);
  r.slope -= w[i] * (la - lb) * d;
  r.curvature -= w[i] * d * d / (inside * (1 - inside));
  return true;
}

}  // namespace vesk::subset::detail

#endif
