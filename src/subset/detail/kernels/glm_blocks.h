#ifndef VESKAL_SUBSET_DETAIL_KERNELS_GLM_BLOCKS_H
#define VESKAL_SUBSET_DETAIL_KERNELS_GLM_BLOCKS_H

#include <cstddef>

namespace vesk::subset::detail {

// The lower triangle of c = a' a (a n x m, column-major) by blocks of Rows x Cols columns:
// block(i, j, acc) fills the full block of columns i .. i + Rows - 1 by j .. j + Cols - 1,
// dot(x, y) each entry of a block cut short by the last columns. Each build of the GLM
// products (glm_products.cpp, glm_products_avx2.cpp) brings its own block and dot.
template <int Rows, int Cols, class Block, class Dot>
inline void crossprodLowerByBlocks(int n, int m, const double* a, double* c, Block block,
                                   Dot dot) {
  for (int j = 0; j < m; j += Cols) {
    const int jw = m - j < Cols ? m - j : Cols;
    for (int i = j; i < m; i += Rows) {
      const int iw = m - i < Rows ? m - i : Rows;
      double acc[Rows][Cols] = {};
      if (iw == Rows && jw == Cols) {
        block(i, j, acc);
      } else {
        for (int p = 0; p < iw; ++p)
          for (int q = 0; q < jw; ++q)
            if (i + p >= j + q)
              acc[p][q] = dot(a + std::size_t(i + p) * n, a + std::size_t(j + q) * n);
      }
      for (int p = 0; p < iw; ++p)
        for (int q = 0; q < jw; ++q)
          if (i + p >= j + q) c[std::size_t(i + p) + std::size_t(j + q) * m] = acc[p][q];
    }
  }
}

}  // namespace vesk::subset::detail

#endif
