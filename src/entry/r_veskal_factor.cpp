// The R interface's entry: the same searches as R_veskal, run on the (p + 1) x (p + 1)
// triangular factor of [X y] instead of the data, with the true number of observations for the
// log-likelihood, progress on the console and a clean stop on interrupt.
//
// R's errors jump over C++ frames, so the R API is used only where no C++ object with a
// destructor is alive: arguments are read first, the search runs in a function that catches
// everything and calls R only through R_ToplevelExec, and the result is built after it has
// returned, under R_UnwindProtect so that the search's tables (C++ storage, released as soon
// as the result is built, not at R's next garbage collection) are freed on every path.

#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "entry/search_watch.h"
#include "subset/aic.h"
#include "subset/detail/owned_table.h"
#include "subset/detail/table_rows.h"
#include "subset/driver.h"
#include "subset/search_bytes.h"
#include "subset/settled.h"

namespace {

using vesk::entry::SearchWatch;
using vesk::subset::Method;
namespace detail = vesk::subset::detail;

void checkInterrupt(void* /*unused*/) { R_CheckUserInterrupt(); }

// R_CheckUserInterrupt jumps when the user pressed Ctrl-C or a time limit passed;
// R_ToplevelExec catches the jump, so the search can stop on its own terms.
bool stopRequested() { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }

struct ProgressLine {
  double share;
  double nodes;
  double seconds;
};

void printProgress(void* data) {
  const ProgressLine& line = *static_cast<const ProgressLine*>(data);
  constexpr int kWidth = 30;
  const int filled = int(std::floor(line.share * kWidth));
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '=' : ' ';
  bar[kWidth] = '\0';
  const double rate = line.seconds > 0 ? line.nodes / line.seconds : 0;
  REprintf("\r[%s] %5.1f%% settled  %.3g nodes/s  %.0fs ", bar, 100 * line.share, rate,
           line.seconds);
}

void drawProgress(double share, double nodes, double seconds) {
  ProgressLine line{share, nodes, seconds};
  R_ToplevelExec(printProgress, &line);
}

struct Request {
  Method method;
  int nvar;
  int mark;
  int nbest;
  int radius;
  double penalty;
  int nobs;
  const double* factor;  // the triangle, zero below the diagonal
  const double* tolerance;
  bool progress;
  int threads;
};

struct Outcome {
  int status = 0;  // 0 searched, 2 the native code failed
  double nodes = 0;
  bool interrupted = false;
};

using PerSizeTable = detail::OwnedTable<double, detail::Criteria::None>;
using CriterionTable = detail::OwnedTable<double, vesk::subset::Criteria::Aic>;

// What a search leaves for the result: its outcome, the filled table (one of the two), and the
// model of the forced columns alone, which the result ranks with the others.
struct Found {
  Outcome outcome;
  std::unique_ptr<PerSizeTable> perSize;
  std::unique_ptr<CriterionTable> byCriterion;
  std::vector<int> which;
  detail::ForcedModel<double> forced{0, 0.0, nullptr};
};

// RSS of the forced columns alone: the squares of the response column below them, summed in
// long double (as R's sum() does).
double forcedRss(const Request& q) {
  const std::size_t ld = std::size_t(q.nvar) + 1;
  const double* response = q.factor + std::size_t(q.nvar) * ld;
  long double sum = 0;
  for (int i = q.mark; i <= q.nvar; ++i) sum += response[i] * response[i];
  return double(sum);
}

// Runs the search into found; catches everything, so no C++ exception reaches R.
void runSearch(const Request& q, Found& found) noexcept {
  Outcome& outcome = found.outcome;
  try {
    found.which.resize(static_cast<std::size_t>(q.nvar));
    for (int i = 0; i < q.nvar; ++i) found.which[i] = i;
    found.forced = {q.mark, forcedRss(q), found.which.data()};
    const int ld = q.nvar + 1;
    // Every child is also tested by its own bound: the same table from fewer nodes. Only the
    // upper triangle of the factor is read.
    const vesk::subset::SearchData<double> data{
        ld, q.nvar, q.mark, q.radius, found.which.data(), q.factor, ld, true, true};
    vesk::subset::SearchOptions<double> options{q.method, q.threads, q.tolerance};
    SearchWatch watch({stopRequested, drawProgress}, vesk::subset::treeNodes(q.nvar, q.mark),
                      q.progress);
    if (q.penalty == 0.0) {
      found.perSize = std::make_unique<PerSizeTable>(q.nvar, q.mark, q.nbest);
      options.tolerance = q.tolerance + q.mark;
      vesk::subset::search(data, found.perSize->table, options, watch);
    } else {
      vesk::subset::Criteria::Aic<double> aic{q.penalty, {q.nobs, std::log(double(q.nobs))}};
      found.byCriterion = std::make_unique<CriterionTable>(q.nvar, q.nbest, aic);
      vesk::subset::search(data, found.byCriterion->table, options, watch);
    }
    if (watch.finish()) REprintf("\n");
    outcome.nodes = double(watch.nodes());
    outcome.interrupted = watch.stopped();
  } catch (...) {
    outcome.status = 2;
    found.perSize.reset();
    found.byCriterion.reset();
  }
}

// Calls f on every model of the found table, the forced one among them.
template <class F>
void forEachModel(const Found& found, F&& f) {
  if (found.perSize) detail::forEachModel(found.perSize->table, found.forced, f);
  if (found.byCriterion) detail::forEachModel(found.byCriterion->table, found.forced, f);
}

// The models of the sorted table, ranked, as the list the R code reads. Only trivially
// destructible values live here, since an R allocation error jumps out of this function.
SEXP resultList(const Request& q, const Found& found) {
  const Outcome& outcome = found.outcome;
  const char* names[] = {"status", "nodes", "interrupted", "size", "rank",
                         "rss",    "aic",   "inclusion",   ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(result, 0, Rf_ScalarInteger(outcome.status));
  SET_VECTOR_ELT(result, 1, Rf_ScalarReal(outcome.nodes));
  SET_VECTOR_ELT(result, 2, Rf_ScalarLogical(outcome.interrupted));
  if (outcome.status != 0 || outcome.interrupted) {
    UNPROTECT(1);
    return result;
  }
  const bool perSize = found.perSize != nullptr;
  int rows = 0;
  forEachModel(found, [&rows](const detail::TableRow<double>&) { ++rows; });

  SEXP size = PROTECT(Rf_allocVector(INTSXP, rows));
  SEXP rank = PROTECT(Rf_allocVector(INTSXP, rows));
  SEXP rss = PROTECT(Rf_allocVector(REALSXP, rows));
  SEXP aic = PROTECT(Rf_allocVector(REALSXP, rows));
  SEXP inclusion = PROTECT(Rf_allocMatrix(LGLSXP, rows, q.nvar));
  int* inc = LOGICAL(inclusion);
  for (std::size_t i = 0; i < std::size_t(rows) * q.nvar; ++i) inc[i] = FALSE;
  int out = 0;
  forEachModel(found, [&](const detail::TableRow<double>& row) {
    INTEGER(size)[out] = row.size;
    INTEGER(rank)[out] = row.rank;
    REAL(rss)[out] = row.rss;
    REAL(aic)[out] = perSize ? NA_REAL : row.value;
    for (int l = 0; l < row.size; ++l) inc[out + std::size_t(row.vars[l]) * rows] = TRUE;
    ++out;
  });
  SET_VECTOR_ELT(result, 3, size);
  SET_VECTOR_ELT(result, 4, rank);
  SET_VECTOR_ELT(result, 5, rss);
  SET_VECTOR_ELT(result, 6, aic);
  SET_VECTOR_ELT(result, 7, inclusion);
  UNPROTECT(6);
  return result;
}

struct ResultArgs {
  const Request* request;
  const Found* found;
};

SEXP buildResult(void* data) {
  const ResultArgs& args = *static_cast<const ResultArgs*>(data);
  return resultList(*args.request, *args.found);
}

void releaseFound(void* data, Rboolean /*jump*/) { delete static_cast<Found*>(data); }

int scalarInt(SEXP x, const char* what) {
  if (Rf_length(x) != 1) Rf_error("'%s' must be a single number", what);
  const int value = Rf_asInteger(x);
  if (value == NA_INTEGER) Rf_error("'%s' must not be NA", what);
  return value;
}

// Reads and checks the arguments; the R functions check them for the user first, this keeps
// a direct call from breaking the native preconditions.
Request readRequest(SEXP factor, SEXP nobs, SEXP mark, SEXP nbest, SEXP method, SEXP radius,
                    SEXP penalty, SEXP tolerance, SEXP progress, SEXP threads) {
  if (!Rf_isReal(factor) || !Rf_isMatrix(factor) || Rf_nrows(factor) != Rf_ncols(factor))
    Rf_error("'factor' must be a square double matrix");
  Request q;
  q.nvar = Rf_ncols(factor) - 1;
  if (q.nvar < 2) Rf_error("'factor' must have at least three columns");
  q.nobs = scalarInt(nobs, "nobs");
  q.mark = scalarInt(mark, "mark");
  q.nbest = scalarInt(nbest, "nbest");
  q.radius = scalarInt(radius, "radius");
  if (q.nobs <= q.nvar) Rf_error("'nobs' must exceed the number of candidate columns");
  if (q.mark < 0 || q.mark >= q.nvar) Rf_error("'mark' must lie in 0 .. %d", q.nvar - 1);
  if (q.nbest < 1) Rf_error("'nbest' must be at least 1");
  if (!Rf_isString(method) || Rf_length(method) != 1) Rf_error("'method' must be a string");
  q.method = vesk::subset::methodNamed(CHAR(STRING_ELT(method, 0)));
  if (!Rf_isReal(penalty) || Rf_length(penalty) != 1) Rf_error("'penalty' must be a number");
  q.penalty = REAL(penalty)[0];
  if (!Rf_isReal(tolerance) || Rf_length(tolerance) < q.nvar)
    Rf_error("'tolerance' must be a double vector of length %d", q.nvar);
  q.tolerance = REAL(tolerance);
  q.progress = Rf_asLogical(progress) == TRUE;
  q.threads = scalarInt(threads, "threads");
  if (q.threads < 1) Rf_error("'threads' must be at least 1");
  q.factor = nullptr;
  return q;
}

}  // namespace

extern "C" SEXP R_veskal_factor(SEXP factor, SEXP nobs, SEXP mark, SEXP nbest, SEXP method,
                                SEXP radius, SEXP penalty, SEXP tolerance, SEXP progress,
                                SEXP threads) {
  Request q =
      readRequest(factor, nobs, mark, nbest, method, radius, penalty, tolerance, progress, threads);
  // The search reads the upper triangle of the factor only.
  q.factor = REAL(factor);
  Found* found = new (std::nothrow) Found;
  if (found == nullptr) Rf_error("the search could not obtain the memory it needs");
  if (q.method == Method::Unknown)
    found->outcome.status = 1;
  else
    runSearch(q, *found);
  // releaseFound runs when the result is built and when building it fails.
  ResultArgs args{&q, found};
  SEXP token = PROTECT(R_MakeUnwindCont());
  SEXP result = R_UnwindProtect(buildResult, &args, releaseFound, found, token);
  UNPROTECT(1);
  return result;
}

// The bytes a search of the factor entry takes (see searchBytes), for the host's memory cap.
extern "C" SEXP R_veskal_search_bytes(SEXP nvar, SEXP mark, SEXP nbest, SEXP byCriterion,
                                      SEXP threads) {
  const int p = scalarInt(nvar, "nvar");
  const int m = scalarInt(mark, "mark");
  const int b = scalarInt(nbest, "nbest");
  const int t = scalarInt(threads, "threads");
  if (p < 1 || m < 0 || m >= p || b < 1 || t < 1)
    Rf_error("'nvar', 'mark', 'nbest' and 'threads' must describe a search");
  return Rf_ScalarReal(vesk::subset::searchBytes(p, m, b, Rf_asLogical(byCriterion) == TRUE, t));
}
