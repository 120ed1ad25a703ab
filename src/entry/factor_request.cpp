#include "entry/factor_request.h"

#include <algorithm>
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

// Reads the units (widths, needs) and the sizes kept into q, for a request over q.nvar columns
// of which q.forcedCount units are forced, and returns nullptr, or returns the first problem.
// The sizes kept may reach beyond the units: only those within them are searched.
const char* readUnits(SEXP widths, SEXP needs, SEXP sizeRange, FactorRequest& q) {
  q.units = q.nvar;
  q.widths = nullptr;
  if (widths != R_NilValue) {
    if (!Rf_isInteger(widths)) return "`widths` must be NULL or an integer vector";
    q.units = Rf_length(widths);
    q.widths = INTEGER(widths);
    if (const char* problem = widthsProblem(q.widths, q.units, q.nvar)) return problem;
  }
  if (q.forcedCount < 0 || q.forcedCount > q.units) return "`mark` must lie in 0 .. units";
  q.needs = needs;
  if (needs != R_NilValue) {
    if (!Rf_isNewList(needs) || Rf_length(needs) != q.units)
      return "`needs` must be NULL or a list with one integer vector per unit";
    for (int u = 0; u < q.units; ++u) {
      SEXP need = VECTOR_ELT(needs, u);
      if (!isIntegers(need)) return "`needs` must hold integer vectors of unit numbers";
      if (const char* problem = needsProblem(u, need == R_NilValue ? nullptr : INTEGER(need),
                                             Rf_length(need), q.units, q.forcedCount))
        return problem;
    }
  }
  vesk::subset::detail::SizeRange kept;
  if (sizeRange != R_NilValue) {
    if (!Rf_isInteger(sizeRange) || Rf_length(sizeRange) != 2)
      return "`sizeRange` must be NULL or integer(2), the smallest and the largest size";
    const int smallest = INTEGER(sizeRange)[0];
    const int largest = INTEGER(sizeRange)[1];
    if (smallest == NA_INTEGER || largest == NA_INTEGER || smallest < 0)
      return "`sizeRange` must hold two sizes, at least 0";
    if (smallest > largest) return "`sizeRange` must not have its smallest size above its largest";
    kept = {smallest, largest};
  }
  q.choice = chooseSizes(q.units, q.forcedCount, kept);
  q.keepsForced = q.choice.sizes.holds(q.forcedCount);
  if (q.choice.searches && sizeRange != R_NilValue)
    if (const char* problem = sizeRangeProblem(q.choice.sizes.smallest, q.choice.sizes.largest,
                                               q.units, q.forcedCount))
      return problem;
  return nullptr;
}

// A finite double, or NaN for anything else.
double scalarDouble(SEXP x) {
  if (!Rf_isReal(x) || Rf_length(x) != 1 || !std::isfinite(REAL(x)[0])) return NAN;
  return REAL(x)[0];
}

}  // namespace

const char* readCriterion(SEXP criterion, FactorRequest& q) {
  using vesk::subset::Criteria::Form;
  q.values = CriterionValues();
  q.values.criterion = {q.penalty, {q.nobs, std::log(double(q.nobs))}};
  q.hasValues = q.penalty != 0.0;
  if (criterion == R_NilValue) return nullptr;
  const char* problem =
      "`criterion` must be NULL or list(form = \"information\", \"Cp\" or \"adjR2\", "
      "penalty, scale, sumLogWeights, zeroRss), the last four numbers";
  if (!Rf_isNewList(criterion) || Rf_length(criterion) != 5) return problem;
  SEXP name = VECTOR_ELT(criterion, 0);
  if (!Rf_isString(name) || Rf_length(name) != 1 || STRING_ELT(name, 0) == NA_STRING)
    return problem;
  const char* text = CHAR(STRING_ELT(name, 0));
  Form form;
  if (std::strcmp(text, "information") == 0)
    form = Form::Information;
  else if (std::strcmp(text, "Cp") == 0)
    form = Form::Cp;
  else if (std::strcmp(text, "adjR2") == 0)
    form = Form::AdjR2;
  else
    return problem;
  const double penalty = scalarDouble(VECTOR_ELT(criterion, 1));
  const double scale = scalarDouble(VECTOR_ELT(criterion, 2));
  const double sumLogWeights = scalarDouble(VECTOR_ELT(criterion, 3));
  const double zeroRss = scalarDouble(VECTOR_ELT(criterion, 4));
  if (std::isnan(penalty) || std::isnan(scale) || std::isnan(sumLogWeights) ||
      std::isnan(zeroRss))
    return "`criterion` must hold finite numbers";
  if (!(scale > 0)) return "`criterion` must have a positive scale";
  if (zeroRss < 0) return "`criterion` must have a zeroRss of at least 0";
  if (q.penalty != 0.0 && q.penalty != penalty)
    return "`penalty` must be 0 (every size) or the penalty of `criterion`";
  q.values.criterion.penalty = penalty;
  q.values.criterion.form = form;
  q.values.criterion.scale = scale;
  q.values.sumLogWeights = sumLogWeights;
  q.values.zeroRss = zeroRss;
  q.hasValues = true;
  return nullptr;
}

namespace {

// The checks of a request with nothing to choose, which runs no search: the factor's values
// are read for the RSS of its one model, nothing else.
const char* oneModelProblem(FactorRequest& q) {
  if (q.nobs < 1) return "`nobs` must be at least 1";
  return nullptr;
}

// The checks of a request that searches: the shape of the search, its sizes and what its
// method reads.
const char* searchProblem(SEXP widths, SEXP needs, SEXP sizeRange, SEXP initialCuts,
                          const char* method, FactorRequest& q) {
  // Fewer observations than columns are checked against the units and the sizes kept.
  q.fullRankRoot = !(q.nobs >= 1 && q.nobs <= q.nvar);
  if (const char* problem = shapeProblem(
          SearchShape{q.fullRankRoot ? q.nobs : q.nvar + 1, q.nvar, q.forcedCount, q.nbest}))
    return problem;
  if (!q.fullRankRoot)
    if (const char* problem = fewRowsProblem(q.nobs, widths == R_NilValue && needs == R_NilValue,
                                             sizeRange != R_NilValue, q.choice.sizes.largest))
      return problem;
  // The sizes of the search count units.
  const SearchShape shape{q.nobs, q.units, q.forcedCount, q.nbest};
  if (const char* problem = toleranceProblem(method, q.penalty == 0.0, shape, q.tolerance))
    return problem;
  if (initialCuts != R_NilValue)
    if (const char* problem = initialCutsProblem(q.penalty == 0.0, shape, q.initialCuts,
                                                 std::size_t(XLENGTH(initialCuts))))
      return problem;
  return nullptr;
}

// Reads nbest: the rows kept, and in its attribute "guard" (absent: none) how many of them are
// guard rows, fewer than the rows kept.
const char* readRows(SEXP nbest, FactorRequest& q) {
  q.nbest = scalarInt(nbest);
  if (q.nbest == NA_INTEGER) return "`nbest` must be a whole number";
  if (q.nbest < 1) return "`nbest` must be at least 1";
  const SEXP guard = Rf_getAttrib(nbest, Rf_install("guard"));
  q.guardRows = guard == R_NilValue ? 0 : scalarInt(guard);
  if (q.guardRows == NA_INTEGER || q.guardRows < 0 || q.guardRows >= q.nbest)
    return "the `guard` of `nbest` must be a whole number, at least 0 and below `nbest`";
  return nullptr;
}

}  // namespace

const char* readFactorRequest(SEXP factor, SEXP nobs, SEXP mark, SEXP nbest, SEXP method,
                              SEXP radius, SEXP penalty, SEXP tolerance, SEXP progress,
                              SEXP threads, SEXP initialCuts, SEXP widths, SEXP needs,
                              SEXP sizeRange, SEXP criterion, FactorRequest& q) {
  if (!Rf_isReal(factor) || !Rf_isMatrix(factor) || Rf_nrows(factor) != Rf_ncols(factor))
    return "`factor` must be a square double matrix";
  q.nvar = Rf_ncols(factor) - 1;
  if (q.nvar < 1) return "`factor` must have at least two columns";
  if (!upperTriangleFinite(REAL(factor), q.nvar + 1, q.nvar + 1)) return "`factor` must be finite";
  q.nobs = scalarInt(nobs);
  q.forcedCount = scalarInt(mark);
  if (const char* problem = readRows(nbest, q)) return problem;
  q.radius = scalarInt(radius);
  q.threads = scalarInt(threads);
  if (q.nobs == NA_INTEGER) return "`nobs` must be a whole number";
  if (q.forcedCount == NA_INTEGER) return "`mark` must be a whole number";
  if (q.radius == NA_INTEGER) return "`radius` must be a whole number";
  if (q.threads == NA_INTEGER || q.threads < 1)
    return "`threads` must be a whole number, at least 1";
  // R chooses the threads (at most the cores it may use); more than the machine has would
  // only take memory, a search state each.
  if (q.threads > machineCores()) return "`threads` must be at most the cores of this machine";
  if (const char* problem = readUnits(widths, needs, sizeRange, q)) return problem;
  if (!Rf_isString(method) || Rf_length(method) != 1 || STRING_ELT(method, 0) == NA_STRING)
    return "`method` must be a string";
  const char* name = CHAR(STRING_ELT(method, 0));
  q.method = vesk::subset::methodNamed(name);
  if (!Rf_isReal(penalty) || Rf_length(penalty) != 1) return "`penalty` must be a number";
  q.penalty = REAL(penalty)[0];
  if (const char* problem = penaltyProblem(q.penalty)) return problem;
  if (const char* problem = readCriterion(criterion, q)) return problem;
  if (!Rf_isReal(tolerance) || Rf_length(tolerance) < q.units)
    return "`tolerance` must be a double vector with an entry per candidate column (unit)";
  q.tolerance = REAL(tolerance);
  if (!Rf_isLogical(progress) || Rf_length(progress) != 1 || LOGICAL(progress)[0] == NA_LOGICAL)
    return "`progress` must be TRUE or FALSE";
  q.progress = LOGICAL(progress)[0] == TRUE;
  q.initialCuts = nullptr;
  if (initialCuts != R_NilValue) {
    if (!Rf_isReal(initialCuts)) return "`initialCuts` must be NULL or a double vector";
    q.initialCuts = REAL(initialCuts);
  }
  if (q.method == vesk::subset::Method::Unknown)
    return "`method` is not the name of a search method";
  // The search reads the upper triangle of the factor only.
  q.factor = REAL(factor);
  if (!q.choice.searches) return oneModelProblem(q);
  return searchProblem(widths, needs, sizeRange, initialCuts, name, q);
}

int machineCores() { return std::max(1, int(std::thread::hardware_concurrency())); }

}  // namespace vesk::entry
