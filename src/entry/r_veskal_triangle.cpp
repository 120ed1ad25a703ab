// The R interface's reduction of the data: R_veskal_design_triangle(x, y, intercept, columns,
// rows, weights) returns list(triangle, finite): the upper triangular factor R of the weighted
// [1 X y] (Z = QR), k x k, zero below the diagonal and in the trailing rows when Z has fewer
// rows than columns, and whether every value of Z is finite. Z is never formed whole: its rows
// are taken from x and y a block at a time as the Householder QR without pivoting runs
// (subset/detail/kernels/triangle.h). R'R = Z'Z: every least squares fit among the columns
// of Z is a function of R alone.
//
// Z holds, for the chosen rows i (all rows, or `rows`), a column of ones when `intercept`, the
// columns `columns` of x, and y, each value times sqrt(weights[i]) when there are weights. A
// non-finite value leaves the triangle NaN (the caller then finds the value with its checks).
//
// The factorisation runs in a function that catches everything; R's errors are raised only
// after it has returned, when no C++ object is alive.

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "subset/detail/kernels/triangle.h"

namespace {

// The weighted [1 X y] of the chosen rows and columns, read where R holds it.
struct DesignRows {
  int count = 0;               // rows of Z
  const int* rows = nullptr;   // the 1-based rows of Z, or nullptr for all rows
  bool intercept = false;
  std::vector<const double*> doubleColumns;  // a double column of x, or y; else nullptr
  std::vector<const int*> integerColumns;    // an integer column where it is not double
  const double* weights = nullptr;           // one per data row, or nullptr
  bool finite = true;
  std::vector<double> scales;                // sqrt(weights) of the rows being copied

  int width() const { return int(intercept) + int(doubleColumns.size()); }

  int dataRow(int row) const { return rows != nullptr ? rows[row] - 1 : row; }

  // Rows first .. first + n - 1 of Z into dest (leading dimension ldd), noting whether
  // every value is finite.
  void copy(int first, int n, double* dest, int ldd) {
    if (weights != nullptr) {
      scales.resize(std::size_t(n));
      for (int i = 0; i < n; ++i) scales[std::size_t(i)] = std::sqrt(weights[dataRow(first + i)]);
    }
    double* column = dest;
    if (intercept) {
      for (int i = 0; i < n; ++i) column[i] = weights != nullptr ? scales[std::size_t(i)] : 1.0;
      column += ldd;
    }
    for (std::size_t c = 0; c < doubleColumns.size(); ++c, column += ldd) {
      const double* reals = doubleColumns[c];
      const int* integers = integerColumns[c];
      for (int i = 0; i < n; ++i) {
        const int row = dataRow(first + i);
        const double v = reals != nullptr ? reals[row]
                         : integers[row] == NA_INTEGER ? R_NaN
                                                       : double(integers[row]);
        column[i] = weights != nullptr ? v * scales[std::size_t(i)] : v;
      }
    }
    // v * 0 is 0 for every finite v and NaN otherwise: one sum tells, without a branch.
    double probe = 0.0;
    for (int c = 0; c < width(); ++c)
      for (int i = 0; i < n; ++i) probe += dest[i + std::ptrdiff_t(c) * ldd] * 0.0;
    finite = finite && probe == 0.0;
  }
};

// R of Z into out (width x width); false when storage ran out.
bool fillTriangle(DesignRows& design, double* out) noexcept {
  try {
    const int cols = design.width();
    std::fill(out, out + std::size_t(cols) * std::size_t(cols), 0.0);
    if (design.count == 0) return true;
    // The rows are checked as they are copied; values that are not finite are not factored.
    const auto triangle = vesk::subset::detail::triangleOfRows<double>(
        design.count, cols, [&](int from, int n, double* dest, int ldd) {
          design.copy(from, n, dest, ldd);
          if (!design.finite)
            for (int c = 0; c < cols; ++c) std::fill_n(dest + std::ptrdiff_t(c) * ldd, n, 0.0);
        });
    if (!design.finite) {
      std::fill(out, out + std::size_t(cols) * std::size_t(cols), R_NaN);
      return true;
    }
    std::copy(triangle.r.begin(), triangle.r.end(), out);
    return true;
  } catch (...) {
    return false;
  }
}

bool isNumericVector(SEXP v) { return TYPEOF(v) == REALSXP || TYPEOF(v) == INTSXP; }

// The column of a double or integer vector starting at element `start`.
void addColumn(DesignRows& design, SEXP v, std::size_t start) {
  if (TYPEOF(v) == REALSXP) {
    design.doubleColumns.push_back(REAL(v) + start);
    design.integerColumns.push_back(nullptr);
  } else {
    design.doubleColumns.push_back(nullptr);
    design.integerColumns.push_back(INTEGER(v) + start);
  }
}

}  // namespace

extern "C" SEXP R_veskal_design_triangle(SEXP x, SEXP y, SEXP intercept, SEXP columns,
                                         SEXP rows, SEXP weights) {
  if (!isNumericVector(x) || !Rf_isMatrix(x))
    Rf_error("`x` must be a double or integer matrix");
  const int dataRows = Rf_nrows(x);
  const int dataColumns = Rf_ncols(x);
  if (!isNumericVector(y) || Rf_xlength(y) != dataRows)
    Rf_error("`y` must be a double or integer vector with one value per row of `x`");
  if (!Rf_isLogical(intercept) || Rf_xlength(intercept) != 1 ||
      LOGICAL(intercept)[0] == NA_LOGICAL)
    Rf_error("`intercept` must be TRUE or FALSE");
  if (TYPEOF(columns) != INTSXP) Rf_error("`columns` must be an integer vector");
  for (R_xlen_t j = 0; j < Rf_xlength(columns); ++j)
    if (INTEGER(columns)[j] < 1 || INTEGER(columns)[j] > dataColumns)
      Rf_error("`columns` must hold column numbers of `x`");
  if (!Rf_isNull(rows)) {
    if (TYPEOF(rows) != INTSXP) Rf_error("`rows` must be NULL or an integer vector");
    for (R_xlen_t i = 0; i < Rf_xlength(rows); ++i)
      if (INTEGER(rows)[i] < 1 || INTEGER(rows)[i] > dataRows)
        Rf_error("`rows` must hold row numbers of `x`");
  }
  if (!Rf_isNull(weights) && (TYPEOF(weights) != REALSXP || Rf_xlength(weights) != dataRows))
    Rf_error("`weights` must be NULL or a double vector with one value per row of `x`");

  DesignRows design;
  design.rows = Rf_isNull(rows) ? nullptr : INTEGER(rows);
  design.count = Rf_isNull(rows) ? dataRows : int(Rf_xlength(rows));
  design.intercept = LOGICAL(intercept)[0] == TRUE;
  design.weights = Rf_isNull(weights) ? nullptr : REAL(weights);
  for (R_xlen_t j = 0; j < Rf_xlength(columns); ++j)
    addColumn(design, x, std::size_t(INTEGER(columns)[j] - 1) * std::size_t(dataRows));
  addColumn(design, y, 0);

  const int cols = design.width();
  SEXP triangle = PROTECT(Rf_allocMatrix(REALSXP, cols, cols));
  const bool done = fillTriangle(design, REAL(triangle));
  if (!done) {
    UNPROTECT(1);
    Rf_error("the reduction of the data could not obtain the memory it needs");
  }
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_VECTOR_ELT(out, 0, triangle);
  SET_VECTOR_ELT(out, 1, Rf_ScalarLogical(design.finite ? TRUE : FALSE));
  SET_STRING_ELT(names, 0, Rf_mkChar("triangle"));
  SET_STRING_ELT(names, 1, Rf_mkChar("finite"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(3);
  return out;
}
