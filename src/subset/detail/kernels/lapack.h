#ifndef VESKAL_SUBSET_DETAIL_KERNELS_LAPACK_H
#define VESKAL_SUBSET_DETAIL_KERNELS_LAPACK_H

namespace vesk::subset::detail {

// The LAPACK routines the search needs: the QR factorisation (dgeqrf), a matrix copy
// (dlacpy) and singular values (dgesvd). Every argument reaches LAPACK by address.
template <class T>
struct Lapack;

template <>
struct Lapack<double> {
  // Status of the last geqrf call on this thread. Written by every factorisation and read by
  // nobody: the search never meets a matrix that dgeqrf rejects (the sizes are valid by
  // construction). One per thread, so that searches on several threads never share it.
  static thread_local int info;

  // Copies the whole m x n matrix a into b.
  static void lacpy(int m, int n, const double* a, int lda, double* b, int ldb);
  // dlacpy with the caller's part selector ("U", "L" or anything else for all of it).
  static void lacpy(const char* uplo, int m, int n, const double* a, int lda, double* b, int ldb);
  // dgeqrf with the caller's workspace; sizes dgeqrf would reject (or a workspace query) only
  // set info to -1.
  static void geqrf(int m, int n, double* a, int lda, double* tau, double* work, int lwork);
  // dgeqrf with the minimal workspace on the stack; the Householder data below the diagonal and
  // the scalar factors are discarded.
  static void geqrf(int m, int n, double* a, int lda);
  // The singular values of the n x n matrix a, in decreasing order, into s[0 .. n-1]; a is
  // overwritten. Returns false when dgesvd did not converge (s is then not defined).
  static bool singularValues(int n, double* a, int lda, double* s);
};

}  // namespace vesk::subset::detail

#endif
