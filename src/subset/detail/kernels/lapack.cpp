#include "subset/detail/kernels/lapack.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#ifdef VESKAL_R_BUILD
// Inside R, link the host's own LAPACK and declare it through R's headers, which also give the
// hidden length of a character argument (FCONE); R >= 4.3 requires it, R 4.2 honours it when
// USE_FC_LEN_T is defined before the headers.
#ifndef USE_FC_LEN_T
#define USE_FC_LEN_T
#endif
#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>
#include <R_ext/RS.h>
#define VESKAL_DGEQRF F77_CALL(dgeqrf)
#define VESKAL_DLACPY F77_CALL(dlacpy)
#define VESKAL_DGESVD F77_CALL(dgesvd)
#define VESKAL_ONE_CHAR FCONE
#else
// Outside R: the reference entry points, with gfortran's hidden string length (size_t).
extern "C" {
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
void dlacpy_(const char* uplo, const int* m, const int* n, const double* a, const int* lda,
             double* b, const int* ldb, std::size_t uploLength);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info, std::size_t jobuLength,
             std::size_t jobvtLength);
}
#define VESKAL_DGEQRF dgeqrf_
#define VESKAL_DLACPY dlacpy_
#define VESKAL_DGESVD dgesvd_
#define VESKAL_ONE_CHAR , std::size_t(1)
#endif

namespace vesk::subset::detail {

thread_local int Lapack<double>::info = 0;

void Lapack<double>::lacpy(int m, int n, const double* a, int lda, double* b, int ldb) {
  lacpy("ALL", m, n, a, lda, b, ldb);
}

void Lapack<double>::lacpy(const char* uplo, int m, int n, const double* a, int lda, double* b,
                           int ldb) {
  // dlacpy reads a single character of uplo.
  VESKAL_DLACPY(uplo, &m, &n, a, &lda, b, &ldb VESKAL_ONE_CHAR);
}

void Lapack<double>::geqrf(int m, int n, double* a, int lda, double* tau, double* work, int lwork) {
  // dgeqrf answers bad sizes through xerbla, which inside R raises an error that jumps over
  // the native frames; such a call is refused here instead, as dgeqrf itself reports it.
  if (m < 0 || n < 0 || lda < std::max(1, m) || lwork < std::max(1, n)) {
    info = -1;
    return;
  }
  VESKAL_DGEQRF(&m, &n, a, &lda, tau, work, &lwork, &info);
}

namespace {
// Scratch for the minimal-workspace factorisation: tau (min(m, n)) and work (max(1, n)).
// Factors in a search have at most a few hundred columns, so a fixed buffer covers them
// without touching the heap; a larger call falls back to a vector.
constexpr int kStackScratch = 1024;
}  // namespace

void Lapack<double>::geqrf(int m, int n, double* a, int lda) {
  const int lwork = std::max(1, n);
  const int ntau = std::max(0, std::min(m, n));
  double stackScratch[kStackScratch];
  std::vector<double> heapScratch;
  double* scratch = stackScratch;
  if (ntau + lwork > kStackScratch) {
    heapScratch.resize(static_cast<std::size_t>(ntau) + lwork);
    scratch = heapScratch.data();
  }
  geqrf(m, n, a, lda, scratch, scratch + ntau, lwork);
}

bool Lapack<double>::singularValues(int n, double* a, int lda, double* s) {
  if (n < 1) return true;
  if (lda < n) return false;
  const int one = 1;
  double unused = 0;
  int lwork = -1;
  int status = 0;
  double query = 0;
  // Neither U nor V' is formed ("N"), so their arrays are never referenced.
  VESKAL_DGESVD("N", "N", &n, &n, a, &lda, s, &unused, &one, &unused, &one, &query, &lwork,
                &status VESKAL_ONE_CHAR VESKAL_ONE_CHAR);
  if (status != 0) return false;
  lwork = std::max(int(query), 5 * n);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  VESKAL_DGESVD("N", "N", &n, &n, a, &lda, s, &unused, &one, &unused, &one, work.data(), &lwork,
                &status VESKAL_ONE_CHAR VESKAL_ONE_CHAR);
  return status == 0;
}

}  // namespace vesk::subset::detail
