#include "entry/factor_request.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <thread>

#include "entry/entry_checks.h"

namespace vesk::entry {

int scalarInt(SEXP x) {
  if (Rf_length(x) != 1 || !(Rf_isInteger(x) || Rf_isReal(x))) return NA_INTEGER;
  return Rf_asInteger(x);
}

namespace {

// An integer vector (NULL counts as one of length zero).
bool isIntegers(SEXP x) { return x == R_NilValue || Rf_isInteger(x); }

// Reads the units (widths, needs) and the sizes kept into q, for a search over q.nvar columns
// of which q.mark units are forced, and returns nullptr, or returns the first problem.
const char* readUnits(SEXP widths, SEXP needs, SEXP sizeRange, FactorRequest& q) {
  q.units = q.nvar;
  q.widths = nullptr;
  if (widths != R_NilValue) {
    if (!Rf_isInteger(widths)) return "`widths` must be NULL or an integer vector";
    q.units = Rf_length(widths);
    q.widths = INTEGER(widths);
    if (const char* problem = widthsProblem(q.widths, q.units, q.nvar)) return problem;
  }
  if (q.mark >= q.units) return "`mark` must lie in 0 .. units - 1";
  q.needs = needs;
  if (needs != R_NilValue) {
    if (!Rf_isNewList(needs) || Rf_length(needs) != q.units)
      return "`needs` must be NULL or a list with one integer vector per unit";
    for (int u = 0; u < q.units; ++u) {
      SEXP need = VECTOR_ELT(needs, u);
      if (!isIntegers(need)) return "`needs` must hold integer vectors of unit numbers";
      if (const char* problem = needsProblem(
              u, need == R_NilValue ? nullptr : INTEGER(need), Rf_length(need), q.units, q.mark))
        return problem;
    }
  }
  q.sizes = vesk::subset::detail::SizeRange();
  q.keepsForced = true;
  if (sizeRange != R_NilValue) {
    if (!Rf_isInteger(sizeRange) || Rf_length(sizeRange) != 2)
      return "`sizeRange` must be NULL or integer(2), the smallest and the largest size";
    const int smallest = INTEGER(sizeRange)[0];
    const int largest = INTEGER(sizeRange)[1];
    if (const char* problem = sizeRangeProblem(smallest, largest, q.units, q.mark))
      return problem;
    q.sizes = {smallest, largest};
    q.keepsForced = q.sizes.holds(q.mark);
  }
  return nullptr;
}

// Reads the criterion's form into q (see r_veskal_factor.cpp) and returns nullptr, or
// returns the first problem.
const char* readForm(SEXP form, FactorRequest& q) {
  q.form = vesk::subset::Criteria::Form::Information;
  q.scale = 1.0;
  if (form == R_NilValue) return nullptr;
  const char* problem = "`form` must be NULL or list(form = \"Cp\" or \"adjR2\", scale = a number)";
  if (!Rf_isNewList(form) || Rf_length(form) != 2) return problem;
  SEXP name = VECTOR_ELT(form, 0);
  SEXP scale = VECTOR_ELT(form, 1);
  if (!Rf_isString(name) || Rf_length(name) != 1 || STRING_ELT(name, 0) == NA_STRING ||
      !Rf_isReal(scale) || Rf_length(scale) != 1)
    return problem;
  const char* text = CHAR(STRING_ELT(name, 0));
  if (std::strcmp(text, "Cp") == 0)
    q.form = vesk::subset::Criteria::Form::Cp;
  else if (std::strcmp(text, "adjR2") == 0)
    q.form = vesk::subset::Criteria::Form::AdjR2;
  else
    return problem;
  q.scale = REAL(scale)[0];
  if (!std::isfinite(q.scale) || !(q.scale > 0)) return "`form` must have a positive, finite scale";
  if (q.penalty == 0.0) return "`penalty` must not be 0 with a `form` (a search by criterion)";
  return nullptr;
}

}  // namespace

const char* readFactorRequest(SEXP factor, SEXP nobs, SEXP mark, SEXP nbest, SEXP method,
                              SEXP radius, SEXP penalty, SEXP tolerance, SEXP progress,
                              SEXP threads, SEXP initialCuts, SEXP widths, SEXP needs,
                              SEXP sizeRange, SEXP form, FactorRequest& q) {
  if (!Rf_isReal(factor) || !Rf_isMatrix(factor) || Rf_nrows(factor) != Rf_ncols(factor))
    return "`factor` must be a square double matrix";
  q.nvar = Rf_ncols(factor) - 1;
  if (q.nvar < 2) return "`factor` must have at least three columns";
  if (!upperTriangleFinite(REAL(factor), q.nvar + 1, q.nvar + 1))
    return "`factor` must be finite";
  q.nobs = scalarInt(nobs);
  q.mark = scalarInt(mark);
  q.nbest = scalarInt(nbest);
  q.radius = scalarInt(radius);
  q.threads = scalarInt(threads);
  if (q.nobs == NA_INTEGER) return "`nobs` must be a whole number";
  if (q.mark == NA_INTEGER) return "`mark` must be a whole number";
  if (q.nbest == NA_INTEGER) return "`nbest` must be a whole number";
  if (q.radius == NA_INTEGER) return "`radius` must be a whole number";
  if (q.threads == NA_INTEGER || q.threads < 1)
    return "`threads` must be a whole number, at least 1";
  // R chooses the threads (at most the cores it may use); more than the machine has would
  // only take memory, a search state each.
  if (q.threads > machineCores()) return "`threads` must be at most the cores of this machine";
  // Fewer observations than columns are checked against the units and the sizes kept.
  q.fullRankRoot = !(q.nobs >= 1 && q.nobs <= q.nvar);
  if (const char* problem = shapeProblem(
          SearchShape{q.fullRankRoot ? q.nobs : q.nvar + 1, q.nvar, q.mark, q.nbest}))
    return problem;
  if (const char* problem = readUnits(widths, needs, sizeRange, q)) return problem;
  if (!q.fullRankRoot)
    if (const char* problem =
            fewRowsProblem(q.nobs, widths == R_NilValue && needs == R_NilValue,
                                        sizeRange != R_NilValue, q.sizes.largest))
      return problem;
  // The sizes of the search count units.
  const SearchShape shape{q.nobs, q.units, q.mark, q.nbest};
  if (!Rf_isString(method) || Rf_length(method) != 1 || STRING_ELT(method, 0) == NA_STRING)
    return "`method` must be a string";
  const char* name = CHAR(STRING_ELT(method, 0));
  q.method = vesk::subset::methodNamed(name);
  if (!Rf_isReal(penalty) || Rf_length(penalty) != 1) return "`penalty` must be a number";
  q.penalty = REAL(penalty)[0];
  if (const char* problem = penaltyProblem(q.penalty)) return problem;
  if (const char* problem = readForm(form, q)) return problem;
  if (!Rf_isReal(tolerance) || Rf_length(tolerance) < q.units)
    return "`tolerance` must be a double vector with an entry per candidate column (unit)";
  q.tolerance = REAL(tolerance);
  if (const char* problem =
          toleranceProblem(name, q.penalty == 0.0, shape, q.tolerance))
    return problem;
  if (!Rf_isLogical(progress) || Rf_length(progress) != 1 || LOGICAL(progress)[0] == NA_LOGICAL)
    return "`progress` must be TRUE or FALSE";
  q.progress = LOGICAL(progress)[0] == TRUE;
  q.initialCuts = nullptr;
  if (initialCuts != R_NilValue) {
    if (!Rf_isReal(initialCuts)) return "`initialCuts` must be NULL or a double vector";
    q.initialCuts = REAL(initialCuts);
    if (const char* problem = initialCutsProblem(
            q.penalty == 0.0, shape, q.initialCuts, std::size_t(XLENGTH(initialCuts))))
      return problem;
  }
  if (q.method == vesk::subset::Method::Unknown)
    return "`method` is not the name of a search method";
  // The search reads the upper triangle of the factor only.
  q.factor = REAL(factor);
  return nullptr;
}

int machineCores() { return std::max(1, int(std::thread::hardware_concurrency())); }

}  // namespace vesk::entry
