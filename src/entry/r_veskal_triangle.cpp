// The R interface's reduction of the data: R_veskal_triangle(z) returns the upper triangular
// factor R of the double matrix z (n x k, z = QR), k x k, zero below the diagonal and in the
// trailing rows when n < k. Householder QR without pivoting, a block of rows at a time
// (subset/detail/kernels/triangle.h), so that the scratch stays small however many rows z has.
// R'R = z'z: every least squares fit among the columns of z is a function of R alone.
//
// The factorisation runs in a function that catches everything; R's errors are raised only
// after it has returned, when no C++ object is alive.

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cstddef>

#include "subset/detail/kernels/triangle.h"

namespace {

// R of the rows x cols matrix z into out (cols x cols); false when storage ran out.
bool fillTriangle(int rows, int cols, const double* z, double* out) noexcept {
  try {
    std::fill(out, out + std::size_t(cols) * std::size_t(cols), 0.0);
    if (rows == 0) return true;
    const auto triangle = vesk::subset::detail::triangleOf(rows, cols, z, rows);
    std::copy(triangle.r.begin(), triangle.r.end(), out);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

extern "C" SEXP R_veskal_triangle(SEXP z) {
  if (!Rf_isReal(z) || !Rf_isMatrix(z) || Rf_ncols(z) < 1)
    Rf_error("`z` must be a double matrix with at least one column");
  const int rows = Rf_nrows(z);
  const int cols = Rf_ncols(z);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, cols, cols));
  const bool done = fillTriangle(rows, cols, REAL(z), REAL(out));
  UNPROTECT(1);
  if (!done) Rf_error("the reduction of the data could not obtain the memory it needs");
  return out;
}
