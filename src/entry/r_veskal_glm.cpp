// The R interface's entry of the GLM search: the best subsets of units of the columns of x for
// a logistic or a Poisson regression, by deviance per size or by deviance + penalty * df,
// with a certified gap per table entry, progress on the console and a clean stop on interrupt.
//
// R_veskal_glm(x, y, weights, offset, family, unitStart, needs, mark, intercept, nbest,
//              byCriterion, penalty, sizeRange, tolerance, maxIterations, threads, progress,
//              method, criterion)
//   x          double n x p matrix of the design columns (rows of positive weight only)
//   y          double, n: a proportion in [0, 1] (binomial) or a count >= 0 (Poisson)
//   weights    double, n, > 0: prior weights, the binomial trials folded in
//   offset     double, n
//   family     integer: 0 binomial (logit), 1 Poisson (log)
//   unitStart  integer, units + 1: 0-based first column of each unit, then p
//   needs      NULL, or a list of one integer vector per unit: the 1-based units it needs
//   mark       integer: the first mark units are kept in every subset
//   intercept  integer: the 1-based column of ones, 0 for none
//   nbest      integer >= 1: ranks beyond the models there are, and beyond kMaxGlmRanks, are
//              not kept (the result's nbest is the number of ranks searched)
//   byCriterion, penalty   logical, double >= 0: rank all sizes by deviance + penalty * df
//   sizeRange  NULL (every size), or integer(2) 0 <= smallest <= largest: the sizes kept, in
//              units; sizes below the forced units (or 1) and beyond the units hold no model.
//              When no size holds a model the table is empty and nothing is searched.
//   tolerance  double in (0, 0.01]: the relative gap at which a fit counts as converged
//   maxIterations integer >= 1; threads integer >= 1; progress logical
//   method     integer: 0 branch and bound, 1 the same without cheap child bounds,
//              2 every subset fitted (no cut)
//   criterion  NULL, or list(penalty, saturated), two finite numbers: the table then carries
//              each model's deviance + saturated + penalty * df (with saturated the -2 log L of
//              the saturated model, this is -2 log L + penalty * df); by criterion its penalty
//              is the search's
// Returns a list: status (0 searched, 1 arguments refused with `problem`, 2 the native code
// failed), the counts, interrupted and condition, nbest and searched, and the table (size,
// df, rank, deviance, value (the ranking value), criterion (NULL without `criterion`), gap,
// flags, inclusion: one row per model, one column per unit).
//
// R's errors jump over C++ frames, so the arguments are checked and read into plain values
// first, the search runs in a function that catches everything (R is called only through
// R_ToplevelExec), and its table lives on the heap under an external pointer whose finalizer
// frees it should building the result fail.

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "entry/factor_units.h"
#include "entry/r_host.h"
#include "entry/r_lists.h"
#include "entry/search_watch.h"
#include "subset/detail/glm_data.h"
#include "subset/detail/glm_table.h"
#include "subset/glm_search.h"

namespace {

namespace detail = vesk::subset::detail;
using vesk::entry::newColumn;
using vesk::entry::newInclusion;
using vesk::entry::refusal;

// The most ranks a table keeps (its storage is taken up front).
constexpr double kMaxGlmRanks = 1e5;

struct GlmRequest {
  detail::GlmData data;
  int nbest = 1;
  bool searches = true;  // false: no size kept holds a model
  bool shows = false;    // the table carries the criterion values of `criterion`
  double shownPenalty = 0;
  double saturated = 0;
  bool byCriterion = false;
  double penalty = 0;
  int sizeMin = 1;
  int sizeMax = 1;
  vesk::subset::GlmSearchOptions options;
  bool progress = false;
  SEXP needs = R_NilValue;
};

// What the search leaves: the needs as flat arrays, the table and the totals.
struct GlmFound {
  std::vector<int> needStart;
  std::vector<int> needList;
  detail::GlmTable* table = nullptr;
  vesk::subset::GlmSearchTotals totals;
  int status = 0;
  ~GlmFound() { delete table; }
};

bool isScalar(SEXP x, int type) { return TYPEOF(x) == type && Rf_length(x) == 1; }

bool allFinite(const double* v, R_xlen_t n) {
  for (R_xlen_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Reads `criterion` (see the head of this file) into q; the problem, or nullptr.
const char* readShownCriterion(SEXP criterion, GlmRequest& q) {
  if (criterion == R_NilValue) return nullptr;
  const char* problem = "`criterion` must be NULL or list(penalty, saturated), two finite numbers";
  if (TYPEOF(criterion) != VECSXP || Rf_length(criterion) != 2) return problem;
  SEXP penalty = VECTOR_ELT(criterion, 0), saturated = VECTOR_ELT(criterion, 1);
  if (!isScalar(penalty, REALSXP) || !isScalar(saturated, REALSXP) ||
      !std::isfinite(REAL(penalty)[0]) || !std::isfinite(REAL(saturated)[0]))
    return problem;
  q.shows = true;
  q.shownPenalty = REAL(penalty)[0];
  q.saturated = REAL(saturated)[0];
  return nullptr;
}

// The ranks a table keeps for nbest asked: no more than there are models to rank (of one size
// at most choose(free, free / 2); by criterion every subset of the free units), nor than
// kMaxGlmRanks.
int ranksKept(int nbest, int free, bool byCriterion) {
  const double most = byCriterion ? std::ldexp(1.0, free)
                                  : std::round(std::exp(std::lgamma(free + 1.0) -
                                                        std::lgamma(free / 2 + 1.0) -
                                                        std::lgamma(free - free / 2 + 1.0)));
  return int(std::max(1.0, std::min({double(nbest), most, kMaxGlmRanks})));
}

// The sizes the table keeps: those asked (every size without sizeRange) that hold a model,
// from the forced units (and at least one unit) to every unit; none kept leaves the request
// without a search.
void keptSizes(SEXP sizeRange, int mark, int units, GlmRequest& q) {
  const bool given = sizeRange != R_NilValue;
  q.sizeMin = std::max({given ? INTEGER(sizeRange)[0] : 0, mark, 1});
  q.sizeMax = given ? std::min(INTEGER(sizeRange)[1], units) : units;
  q.searches = q.sizeMin <= q.sizeMax;
  if (!q.searches) q.sizeMax = q.sizeMin;
}

// Reads and checks the arguments into q; the problem, or nullptr when they describe a search.
const char* readRequest(SEXP x, SEXP y, SEXP weights, SEXP offset, SEXP family, SEXP unitStart,
                        SEXP needs, SEXP mark, SEXP intercept, SEXP nbest, SEXP byCriterion,
                        SEXP penalty, SEXP sizeRange, SEXP tolerance, SEXP maxIterations,
                        SEXP threads, SEXP progress, SEXP method, SEXP criterion,
                        GlmRequest& q) {
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) return "`x` must be a double matrix";
  const int n = Rf_nrows(x), p = Rf_ncols(x);
  if (n < 1 || p < 1) return "`x` must have rows and columns";
  if (!allFinite(REAL(x), Rf_xlength(x))) return "`x` must be finite";
  if (TYPEOF(y) != REALSXP || Rf_length(y) != n || !allFinite(REAL(y), n))
    return "`y` must be finite doubles, one per row of `x`";
  if (TYPEOF(weights) != REALSXP || Rf_length(weights) != n || !allFinite(REAL(weights), n))
    return "`weights` must be finite doubles, one per row of `x`";
  if (TYPEOF(offset) != REALSXP || Rf_length(offset) != n || !allFinite(REAL(offset), n))
    return "`offset` must be finite doubles, one per row of `x`";
  if (!isScalar(family, INTSXP) || (INTEGER(family)[0] != 0 && INTEGER(family)[0] != 1))
    return "`family` must be 0 (binomial) or 1 (Poisson)";
  const auto fam = INTEGER(family)[0] == 0 ? detail::GlmFamily::Binomial : detail::GlmFamily::Poisson;
  for (int i = 0; i < n; ++i) {
    const double yi = REAL(y)[i];
    if (yi < 0 || (fam == detail::GlmFamily::Binomial && yi > 1))
      return "`y` must be proportions in [0, 1] (binomial) or counts >= 0 (Poisson)";
    if (!(REAL(weights)[i] > 0)) return "`weights` must be positive";
  }
  if (TYPEOF(unitStart) != INTSXP || Rf_length(unitStart) < 2)
    return "`unitStart` must be integers, one more than the units";
  const int units = Rf_length(unitStart) - 1;
  const int* start = INTEGER(unitStart);
  if (start[0] != 0 || start[units] != p) return "`unitStart` must run from 0 to ncol(x)";
  for (int u = 0; u < units; ++u)
    if (!(start[u + 1] > start[u])) return "`unitStart` must increase";
  if (units > 62) return "the search takes at most 62 units";
  if (needs != R_NilValue) {
    if (TYPEOF(needs) != VECSXP || Rf_length(needs) != units)
      return "`needs` must be NULL or a list with one entry per unit";
    for (int u = 0; u < units; ++u) {
      SEXP need = VECTOR_ELT(needs, u);
      if (TYPEOF(need) != INTSXP) return "`needs` must hold integer vectors";
      for (int e = 0; e < Rf_length(need); ++e)
        if (INTEGER(need)[e] < 1 || INTEGER(need)[e] > units || INTEGER(need)[e] == u + 1)
          return "`needs` must name other units by number";
    }
  }
  if (!isScalar(mark, INTSXP) || INTEGER(mark)[0] < 0 || INTEGER(mark)[0] > units)
    return "`mark` must be a count of units";
  if (!isScalar(intercept, INTSXP) || INTEGER(intercept)[0] < 0 || INTEGER(intercept)[0] > p)
    return "`intercept` must be a column number or 0";
  if (!isScalar(nbest, INTSXP) || INTEGER(nbest)[0] < 1)
    return "`nbest` must be a positive integer";
  if (!isScalar(byCriterion, LGLSXP) || LOGICAL(byCriterion)[0] == NA_LOGICAL)
    return "`byCriterion` must be TRUE or FALSE";
  if (!isScalar(penalty, REALSXP) || !std::isfinite(REAL(penalty)[0]) || REAL(penalty)[0] < 0)
    return "`penalty` must be a finite number >= 0";
  if (sizeRange != R_NilValue &&
      (TYPEOF(sizeRange) != INTSXP || Rf_length(sizeRange) != 2 ||
       INTEGER(sizeRange)[0] == NA_INTEGER || INTEGER(sizeRange)[1] == NA_INTEGER ||
       INTEGER(sizeRange)[0] < 0 || INTEGER(sizeRange)[1] < INTEGER(sizeRange)[0]))
    return "`sizeRange` must be NULL or two sizes >= 0, the smaller first";
  if (!isScalar(tolerance, REALSXP) || !(REAL(tolerance)[0] > 0) || !(REAL(tolerance)[0] <= 0.01))
    return "`tolerance` must be in (0, 0.01]";
  if (!isScalar(maxIterations, INTSXP) || INTEGER(maxIterations)[0] < 1)
    return "`maxIterations` must be a positive integer";
  if (!isScalar(threads, INTSXP) || INTEGER(threads)[0] < 1 || INTEGER(threads)[0] > 1024)
    return "`threads` must be in 1 .. 1024";
  if (!isScalar(progress, LGLSXP) || LOGICAL(progress)[0] == NA_LOGICAL)
    return "`progress` must be TRUE or FALSE";
  if (!isScalar(method, INTSXP) || INTEGER(method)[0] < 0 || INTEGER(method)[0] > 2)
    return "`method` must be 0, 1 or 2";
  if (const char* problem = readShownCriterion(criterion, q)) return problem;
  if (q.shows && LOGICAL(byCriterion)[0] == TRUE && q.shownPenalty != REAL(penalty)[0])
    return "`criterion` must have the search's penalty when the search ranks by criterion";

  detail::GlmData& d = q.data;
  d.family = fam;
  d.n = n;
  d.ncol = p;
  d.x = REAL(x);
  d.y = REAL(y);
  d.weight = REAL(weights);
  d.offset = REAL(offset);
  d.units = units;
  d.unitStart = start;
  d.mark = INTEGER(mark)[0];
  d.interceptColumn = INTEGER(intercept)[0] - 1;
  double saturated = 0;
  for (int i = 0; i < n; ++i) saturated -= d.weight[i] * detail::glmConjugate(fam, d.y[i]);
  d.saturated = saturated;
  q.needs = needs;
  q.byCriterion = LOGICAL(byCriterion)[0] == TRUE;
  q.penalty = REAL(penalty)[0];
  q.nbest = ranksKept(INTEGER(nbest)[0], units - d.mark, q.byCriterion);
  keptSizes(sizeRange, d.mark, units, q);
  q.options.tolerance = REAL(tolerance)[0];
  q.options.maxIterations = INTEGER(maxIterations)[0];
  q.options.threads = INTEGER(threads)[0];
  q.options.cheapBounds = INTEGER(method)[0] == 0;
  q.options.exhaustive = INTEGER(method)[0] == 2;
  q.progress = LOGICAL(progress)[0] == TRUE;
  return nullptr;
}

struct WatchContext {
  vesk::entry::SearchWatch* watch;
};

bool observeSearch(void* context, double share, double nodes) {
  return static_cast<WatchContext*>(context)->watch->observe(share, std::uint64_t(nodes));
}

// Runs the search into found; catches everything, so no C++ exception reaches R.
void runGlmSearch(GlmRequest& q, GlmFound& found) noexcept {
  try {
    if (q.needs != R_NilValue) {
      vesk::entry::flattenNeeds(q.needs, q.data.units, found.needStart, found.needList);
      q.data.needStart = found.needStart.data();
      q.data.needs = found.needList.data();
    }
    found.table = new detail::GlmTable(q.data.units, q.nbest, q.byCriterion, q.penalty,
                                       q.sizeMin, q.sizeMax);
    if (!q.searches) return;
    vesk::entry::SearchWatch watch({vesk::entry::searchStopRequested,
                                    vesk::entry::drawSearchProgress},
                                   1.0, q.progress);
    WatchContext context{&watch};
    found.totals = vesk::subset::searchGlm(q.data, *found.table, q.options,
                                           {observeSearch, &context});
    if (watch.finish()) REprintf("\n");
    if (found.totals.failed) found.status = 2;
  } catch (...) {
    found.status = 2;
  }
}

void finalizeFound(SEXP pointer) {
  delete static_cast<GlmFound*>(R_ExternalPtrAddr(pointer));
  R_ClearExternalPtr(pointer);
}

// The result list of a finished search (see the head of this file).
SEXP resultList(const GlmRequest& q, const GlmFound& found, SEXP condition) {
  const char* names[] = {"status",  "interrupted", "condition", "nodes",    "iterations",
                         "childBounds", "earlyStops", "flaggedFits", "size", "df",
                         "rank",    "deviance",    "value",     "gap",      "flags",
                         "inclusion", "criterion", "nbest", "searched", ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  const auto& t = found.totals;
  SET_VECTOR_ELT(result, 0, Rf_ScalarInteger(found.status));
  SET_VECTOR_ELT(result, 1, Rf_ScalarLogical(t.stopped));
  SET_VECTOR_ELT(result, 2, condition);
  SET_VECTOR_ELT(result, 3, Rf_ScalarReal(t.nodes));
  SET_VECTOR_ELT(result, 4, Rf_ScalarReal(t.iterations));
  SET_VECTOR_ELT(result, 5, Rf_ScalarReal(t.childBounds));
  SET_VECTOR_ELT(result, 6, Rf_ScalarReal(t.earlyStops));
  SET_VECTOR_ELT(result, 7, Rf_ScalarReal(t.flaggedFits));
  SET_VECTOR_ELT(result, 17, Rf_ScalarInteger(q.nbest));
  SET_VECTOR_ELT(result, 18, Rf_ScalarLogical(q.searches));
  if (found.status != 0 || t.stopped || found.table == nullptr) {
    UNPROTECT(1);
    return result;
  }
  const auto& lists = found.table->lists();
  int rows = 0;
  for (const auto& list : lists) rows += int(list.size());
  const int units = q.data.units;
  SEXP size = newColumn(result, 8, INTSXP, rows);
  SEXP df = newColumn(result, 9, INTSXP, rows);
  SEXP rank = newColumn(result, 10, INTSXP, rows);
  SEXP deviance = newColumn(result, 11, REALSXP, rows);
  SEXP value = newColumn(result, 12, REALSXP, rows);
  SEXP gap = newColumn(result, 13, REALSXP, rows);
  SEXP flags = newColumn(result, 14, INTSXP, rows);
  int* inclusion = newInclusion(result, 15, rows, units);
  double* shown = q.shows ? REAL(newColumn(result, 16, REALSXP, rows)) : nullptr;
  int row = 0;
  for (const auto& list : lists) {
    int r = 0;
    for (const auto& item : list) {
      INTEGER(size)[row] = item.size;
      INTEGER(df)[row] = item.df;
      INTEGER(rank)[row] = ++r;
      REAL(deviance)[row] = item.deviance;
      REAL(value)[row] = item.value;
      if (shown != nullptr) shown[row] = (item.deviance + q.saturated) + q.shownPenalty * item.df;
      REAL(gap)[row] = item.gap;
      INTEGER(flags)[row] = item.flags;
      const char* members = found.table->inclusionOf(item.slot);
      for (int u = 0; u < units; ++u)
        inclusion[row + std::size_t(u) * rows] = members[u] != 0;
      ++row;
    }
  }
  UNPROTECT(1);
  return result;
}

}  // namespace

extern "C" SEXP R_veskal_glm(SEXP x, SEXP y, SEXP weights, SEXP offset, SEXP family,
                             SEXP unitStart, SEXP needs, SEXP mark, SEXP intercept, SEXP nbest,
                             SEXP byCriterion, SEXP penalty, SEXP sizeRange, SEXP tolerance,
                             SEXP maxIterations, SEXP threads, SEXP progress, SEXP method,
                             SEXP criterion) {
  GlmRequest q;
  if (const char* problem = readRequest(x, y, weights, offset, family, unitStart, needs, mark,
                                        intercept, nbest, byCriterion, penalty, sizeRange,
                                        tolerance, maxIterations, threads, progress, method,
                                        criterion, q))
    return refusal(problem);
  SEXP record = PROTECT(vesk::entry::newSearchStopRecord());
  GlmFound* found = new (std::nothrow) GlmFound;
  if (found == nullptr) {
    UNPROTECT(1);
    return refusal("the search could not obtain the memory it needs");
  }
  SEXP holder = PROTECT(R_MakeExternalPtr(found, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(holder, finalizeFound, TRUE);
  vesk::entry::setSearchStopRecord(record);
  runGlmSearch(q, *found);
  vesk::entry::setSearchStopRecord(R_NilValue);
  SEXP result = PROTECT(resultList(q, *found, VECTOR_ELT(record, 0)));
  delete found;
  R_ClearExternalPtr(holder);
  UNPROTECT(3);
  return result;
}
