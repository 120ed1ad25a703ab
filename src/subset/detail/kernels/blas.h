#ifndef VESKAL_SUBSET_DETAIL_KERNELS_BLAS_H
#define VESKAL_SUBSET_DETAIL_KERNELS_BLAS_H

namespace vesk::subset::detail {

// The level-2 and level-3 BLAS the GLM fits need, column-major, every argument by address.
struct Blas {
  // c (lower triangle, n x n) = a' a for the k x n matrix a (dsyrk "L", "T").
  static void crossprodLower(int n, int k, const double* a, int lda, double* c, int ldc);
  // y = a' x for the m x n matrix a (dgemv "T").
  static void transposedTimes(int m, int n, const double* a, int lda, const double* x, double* y);
  // y = a x for the m x n matrix a (dgemv "N").
  static void times(int m, int n, const double* a, int lda, const double* x, double* y);
};

}  // namespace vesk::subset::detail

#endif
