#ifndef VESKAL_SUBSET_DETAIL_KERNELS_TRIANGLE_H
#define VESKAL_SUBSET_DETAIL_KERNELS_TRIANGLE_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "subset/detail/kernels/lapack.h"
#include "subset/detail/overflow_checks.h"

namespace vesk::subset::detail {

// The upper-triangular factor R of an nobs x cols matrix A (A = QR): cols x cols, leading
// dimension cols, zero below the diagonal. Every RSS of a least-squares fit among the columns
// of A is a function of R alone, so a search needs nothing else of the data.
template <class T>
struct Triangle {
  int order = 0;
  std::vector<T> r;

  const T* data() const { return r.data(); }
  int ld() const { return order; }
};

// Whether the square matrix a (order x order, leading dimension lda) has only zeros below its
// diagonal: it is then its own factor (Householder QR would leave it as it is, bit for bit).
template <class T>
bool isUpperTriangular(int order, const T* a, int lda) {
  for (int c = 0; c < order; ++c)
    for (int r = c + 1; r < order; ++r)
      if (a[r + std::ptrdiff_t(c) * lda] != T(0)) return false;
  return true;
}

// The upper triangle of the square matrix a (order x order, leading dimension lda), zero below
// the diagonal; the entries below a's diagonal are not read.
template <class T>
Triangle<T> upperTriangleOf(int order, const T* a, int lda) {
  Triangle<T> out;
  out.order = order;
  out.r.assign(checkedProduct(std::size_t(order), std::size_t(order)), T(0));
  for (int c = 0; c < order; ++c)
    std::copy(a + std::ptrdiff_t(c) * lda, a + std::ptrdiff_t(c) * lda + c + 1,
              out.r.begin() + std::ptrdiff_t(c) * order);
  return out;
}

// Rows the factorisation takes in at once beyond the triangle: a tall matrix is factored block
// by block, [R; next rows] each time, so the scratch stays a few MB whatever nobs is. Up to
// cols + kTriangleBlockRows rows are one Householder QR of the whole matrix.
constexpr int kTriangleBlockRows = 4096;

// R of the nobs x cols matrix whose rows `copyRows(first, count, dest, ldd)` writes: rows first
// .. first + count - 1 into dest (leading dimension ldd), as a block at a time is factored. The
// rows may so come from another layout (columns chosen, rows weighted) without a whole copy.
// Fewer rows than columns leave the trailing rows of R zero.
template <class T, class CopyRows>
Triangle<T> triangleOfRows(int nobs, int cols, CopyRows copyRows) {
  Triangle<T> out;
  out.order = cols;
  out.r.assign(checkedProduct(std::size_t(cols), std::size_t(cols)), T(0));
  const int first = std::min(nobs, cols + kTriangleBlockRows);
  const int ldw = first;
  std::vector<T> work(checkedProduct(std::size_t(ldw), std::size_t(cols)));
  copyRows(0, first, work.data(), ldw);
  Lapack<T>::geqrf(first, cols, work.data(), ldw);
  for (int done = first; done < nobs;) {
    // Rows 0 .. cols-1 hold R (the reflectors below its diagonal are cleared); the next rows
    // go beneath it.
    for (int c = 0; c < cols; ++c)
      std::fill(work.begin() + std::ptrdiff_t(c) * ldw + c + 1,
                work.begin() + std::ptrdiff_t(c) * ldw + cols, T(0));
    const int rows = std::min(nobs - done, ldw - cols);
    copyRows(done, rows, work.data() + cols, ldw);
    Lapack<T>::geqrf(cols + rows, cols, work.data(), ldw);
    done += rows;
  }
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r <= std::min(c, first - 1); ++r)
      out.r[std::size_t(r) + std::size_t(c) * std::size_t(cols)] =
          work[std::size_t(r) + std::size_t(c) * std::size_t(ldw)];
  return out;
}

// R of the nobs x cols matrix a (leading dimension lda). Fewer rows than columns leave the
// trailing rows of R zero. A matrix that is already upper triangular is copied, not factored.
template <class T>
Triangle<T> triangleOf(int nobs, int cols, const T* a, int lda) {
  if (nobs == cols && isUpperTriangular(cols, a, lda)) return upperTriangleOf(cols, a, lda);
  return triangleOfRows<T>(nobs, cols, [=](int first, int count, T* dest, int ldd) {
    Lapack<T>::lacpy(count, cols, a + first, lda, dest, ldd);
  });
}

}  // namespace vesk::subset::detail

#endif
