/*
 * Wraps three Fortran BLAS routines behind by-value C++ signatures, with macros choosing either
 * the symbols of R's headers or plain trailing-underscore ones. Every call passes alpha 1 and beta
 * 0, so the output is overwritten and needs no initial value.
 */
#include "subset/detail/kernels/blas.h"

#include <cstddef>

#ifdef VESKAL_R_BUILD
// Inside R, the host's own BLAS through R's headers (see lapack.cpp for FCONE).
#ifndef USE_FC_LEN_T
#define USE_FC_LEN_T
#endif
#include <R_ext/BLAS.h>
#include <R_ext/RS.h>
#define VESKAL_DSYRK F77_CALL(dsyrk)
#define VESKAL_DGEMV F77_CALL(dgemv)
#define VESKAL_ONE_CHAR FCONE
#else
extern "C" {
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* beta, double* c, const int* ldc,
            std::size_t uploLength, std::size_t transLength);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y,
            const int* incy, std::size_t transLength);
}
#define VESKAL_DSYRK dsyrk_
#define VESKAL_DGEMV dgemv_
// The comma belongs to the macro because calls append it directly after their last real argument.
// Each use supplies the hidden length of one character argument: two for dsyrk, one for dgemv.
#define VESKAL_ONE_CHAR , std::size_t(1)
#endif

namespace vesk::subset::detail {

void Blas::crossprodLower(int n, int k, const double* a, int lda, double* c, int ldc) {
  const double one = 1.0, zero = 0.0;
  // Entries of c above the diagonal are left untouched. With k = 100 and n = 3, lda must be at
  // least 100 and ldc at least 3.
  VESKAL_DSYRK("L", "T", &n, &k, &one, a, &lda, &zero, c, &ldc VESKAL_ONE_CHAR VESKAL_ONE_CHAR);
}

void Blas::transposedTimes(int m, int n, const double* a, int lda, const double* x, double* y) {
  const double one = 1.0, zero = 0.0;
  const int inc = 1;
  VESKAL_DGEMV("T", &m, &n, &one, a, &lda, x, &inc, &zero, y, &inc VESKAL_ONE_CHAR);
}

void Blas::times(int m, int n, const double* a, int lda, const double* x, double* y) {
  const double one = 1.0, zero = 0.0;
  const int inc = 1;
  VESKAL_DGEMV("N", &m, &n, &one, a, &lda, x, &inc, &zero, y, &inc VESKAL_ONE_CHAR);
}

}  // namespace vesk::subset::detail
