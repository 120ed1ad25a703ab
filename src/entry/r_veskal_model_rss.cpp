// The R interface's refit of a table: R_veskal_model_rss(triangle, inclusion, nobs, criterion)
// returns list(rss, aic, criterion): for every row of the logical matrix inclusion (rows x p),
// the RSS of the least squares fit of the response on the columns that row includes, from the
// upper triangular factor triangle ((p + 1) x (p + 1), the response last) of [X y]; with
// criterion (as R_veskal_factor takes it, NULL for none) the value each model is ranked by and
// the one the user sees, computed from that RSS as the factor entry computes them (NA without).
//
// Every model is fitted the same way, whatever search found it: its columns in increasing
// order, their part of the triangle reduced to triangular form by plane rotations from the
// bottom up, and the squares of the response's remaining entries summed in long double. The
// RSS of a model is then a function of the triangle and the model alone, so that tables found
// along different paths (one process, or subtrees on workers) hold the same numbers.
//
// The fits run in a function that catches everything; R's errors are raised only after it
// has returned, when no C++ object is alive.

#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "entry/factor_request.h"
#include "entry/r_lists.h"

namespace {

// The RSS of the response on `count` columns `columns` (increasing) of the triangle r
// (leading dimension ld, the response in column p); work holds ld x (count + 1) doubles.
double modelRss(const double* r, int ld, int p, const int* columns, int count, double* work) {
  const std::size_t rows = std::size_t(ld);
  for (int i = 0; i < count; ++i) {
    const double* from = r + std::size_t(columns[i]) * rows;
    for (std::size_t row = 0; row < rows; ++row) work[i * rows + row] = from[row];
  }
  double* response = work + std::size_t(count) * rows;
  for (std::size_t row = 0; row < rows; ++row) response[row] = r[std::size_t(p) * rows + row];
  // Column i is zero below row columns[i]; the rotations of rows (row - 1, row) for
  // row = columns[i] .. i + 1 leave it zero below row i.
  for (int i = 0; i < count; ++i) {
    double* column = work + std::size_t(i) * rows;
    for (int row = columns[i]; row > i; --row) {
      const double below = column[row];
      if (below == 0.0) continue;
      const double above = column[row - 1];
      const double radius = std::hypot(above, below);
      const double c = above / radius;
      const double s = below / radius;
      for (int j = i; j <= count; ++j) {
        double* x = work + std::size_t(j) * rows;
        const double upper = x[row - 1];
        const double lower = x[row];
        x[row - 1] = c * upper + s * lower;
        x[row] = c * lower - s * upper;
      }
      column[row] = 0.0;
    }
  }
  long double sum = 0;
  for (std::size_t row = std::size_t(count); row < rows; ++row)
    sum += (long double)(response[row]) * response[row];
  return double(sum);
}

// The RSS of every row of inclusion (models x p, column-major) into out; false when storage
// ran out.
bool fillModelRss(const double* r, int p, const int* inclusion, int models, double* out) noexcept {
  try {
    const int ld = p + 1;
    std::vector<int> columns(std::size_t(p) + 1);
    std::vector<double> work(std::size_t(ld) * (std::size_t(p) + 1));
    for (int m = 0; m < models; ++m) {
      int count = 0;
      for (int j = 0; j < p; ++j)
        if (inclusion[m + std::size_t(j) * std::size_t(models)] != 0) columns[count++] = j;
      out[m] = modelRss(r, ld, p, columns.data(), count, work.data());
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

extern "C" SEXP R_veskal_model_rss(SEXP triangle, SEXP inclusion, SEXP nobs, SEXP criterion) {
  if (!Rf_isReal(triangle) || !Rf_isMatrix(triangle) || Rf_ncols(triangle) < 1 ||
      Rf_nrows(triangle) != Rf_ncols(triangle))
    Rf_error("`triangle` must be a square double matrix");
  const int p = Rf_ncols(triangle) - 1;
  if (!Rf_isLogical(inclusion) || !Rf_isMatrix(inclusion) || Rf_ncols(inclusion) != p)
    Rf_error("`inclusion` must be a logical matrix with one column per column of the model");
  const int models = Rf_nrows(inclusion);
  const int* included = LOGICAL(inclusion);
  for (R_xlen_t i = 0; i < XLENGTH(inclusion); ++i)
    if (included[i] == NA_LOGICAL) Rf_error("`inclusion` must not hold NA");
  vesk::entry::FactorRequest q{};
  q.nobs = vesk::entry::scalarInt(nobs);
  if (q.nobs == NA_INTEGER || q.nobs < 1) Rf_error("`nobs` must be a positive whole number");
  q.penalty = 0.0;
  if (const char* problem = vesk::entry::readCriterion(criterion, q)) Rf_error("%s", problem);
  const char* names[] = {"rss", "aic", "criterion", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP rss = vesk::entry::newColumn(out, 0, REALSXP, models);
  SEXP ranking = vesk::entry::newColumn(out, 1, REALSXP, models);
  SEXP shown = vesk::entry::newColumn(out, 2, REALSXP, models);
  const bool done = fillModelRss(REAL(triangle), p, included, models, REAL(rss));
  if (done) {
    for (int m = 0; m < models; ++m) {
      int columns = 0;
      for (int j = 0; j < p; ++j) columns += included[m + std::size_t(j) * std::size_t(models)] != 0;
      const double value = q.hasValues ? q.values.ranking(columns, REAL(rss)[m]) : NA_REAL;
      REAL(ranking)[m] = value;
      REAL(shown)[m] = q.hasValues ? q.values.shown(value) : NA_REAL;
    }
  }
  UNPROTECT(1);
  if (!done) Rf_error("the fits of the table could not obtain the memory they need");
  return out;
}
