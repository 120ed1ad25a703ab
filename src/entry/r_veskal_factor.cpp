// The R interface's entry: the same searches as R_veskal, run on the (p + 1) x (p + 1)
// triangular factor of [X y] instead of the data, with the true number of observations for the
// log-likelihood, progress on the console and a clean stop on interrupt.
//
// R's errors jump over C++ frames, so the R API is used only where no C++ object with a
// destructor is alive: arguments are read and all storage that outlives the search is taken
// with R_alloc first, the search runs in a function that catches everything and calls R only
// through R_ToplevelExec, and the result is built after it has returned.

#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "entry/search_watch.h"
#include "subset/aic.h"
#include "subset/drivers.h"
#include "subset/parallel_search.h"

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

// Everything a search fills, in storage that R releases on every path.
struct Slots {
  int count = 0;
  int* heap = nullptr;
  double* rss = nullptr;
  double* aic = nullptr;
  int* size = nullptr;
  int* vars = nullptr;
};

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

// Runs the search; catches everything, so no C++ exception reaches R.
Outcome runSearch(const Request& q, const Slots& slots) noexcept {
  Outcome outcome;
  try {
    std::vector<int> which(static_cast<std::size_t>(q.nvar));
    for (int i = 0; i < q.nvar; ++i) which[i] = i;
    const int ld = q.nvar + 1;
    // Every child is also tested by its own bound: the same table from fewer nodes.
    const vesk::subset::SearchData<double> data{ld,           q.nvar,   q.mark, q.radius,
                                                which.data(), q.factor, ld,     true};
    SearchWatch watch({stopRequested, drawProgress}, std::ldexp(1.0, q.nvar - q.mark - 1),
                      q.progress);
    if (q.penalty == 0.0) {
      detail::DcaTable<double, detail::Criteria::None> table(q.nvar, q.mark, q.nbest, slots.heap,
                                                             slots.rss, slots.vars);
      vesk::subset::searchPerSizeParallel(q.method, data, table, q.tolerance + q.mark, q.threads,
                                          watch);
    } else {
      vesk::subset::Criteria::Aic<double> aic{q.penalty, {q.nobs, std::log(double(q.nobs))}};
      detail::DcaTable<double, vesk::subset::Criteria::Aic> table(
          q.nvar, q.nbest, slots.heap, slots.rss, slots.aic, slots.size, slots.vars, aic);
      vesk::subset::searchCriterionParallel(q.method, data, table, aic, q.tolerance[0], q.threads,
                                            watch);
    }
    if (watch.finish()) REprintf("\n");
    outcome.nodes = double(watch.nodes());
    outcome.interrupted = watch.stopped();
  } catch (...) {
    outcome.status = 2;
  }
  return outcome;
}

// Array lengths for R_alloc; R reports a length it cannot serve as an error of its own.
std::size_t checkedProduct(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a)
    Rf_error("the result tables of this search do not fit in memory");
  return a * b;
}

template <class T>
T* allocate(std::size_t count) {
  return reinterpret_cast<T*>(R_alloc(count, sizeof(T)));
}

// Slot arrays for the chosen table: nvar - mark heaps of nbest (per size) or one heap of nbest.
Slots allocateSlots(const Request& q) {
  Slots slots;
  const std::size_t heaps = q.penalty == 0.0 ? std::size_t(q.nvar - q.mark) : 1;
  const std::size_t count = checkedProduct(heaps, std::size_t(q.nbest));
  if (count > std::size_t(std::numeric_limits<int>::max()))
    Rf_error("the result tables of this search do not fit in memory");
  slots.count = int(count);
  slots.heap = allocate<int>(count);
  slots.rss = allocate<double>(count);
  slots.aic = allocate<double>(count);
  slots.size = allocate<int>(count);
  slots.vars = allocate<int>(checkedProduct(count, std::size_t(q.nvar)));
  return slots;
}

// The filled ranks of the sorted table, as the list the R code reads. Only trivially
// destructible values live here, since an R allocation error jumps out of this function.
SEXP resultList(const Request& q, const Slots& slots, const Outcome& outcome) {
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
  const bool perSize = q.penalty == 0.0;
  // Slot order of the sorted table: segment by segment (per size) or the single heap.
  auto slotAt = [&](int row) { return slots.heap[row]; };
  auto sizeOf = [&](int row) {
    return perSize ? q.mark + 1 + row / q.nbest : slots.size[slotAt(row)];
  };
  auto filled = [&](int row) { return slots.vars[std::size_t(slotAt(row)) * q.nvar] >= 0; };
  int rows = 0;
  for (int row = 0; row < slots.count; ++row) rows += filled(row);

  SEXP size = PROTECT(Rf_allocVector(INTSXP, rows));
  SEXP rank = PROTECT(Rf_allocVector(INTSXP, rows));
  SEXP rss = PROTECT(Rf_allocVector(REALSXP, rows));
  SEXP aic = PROTECT(Rf_allocVector(REALSXP, rows));
  SEXP inclusion = PROTECT(Rf_allocMatrix(LGLSXP, rows, q.nvar));
  int* inc = LOGICAL(inclusion);
  for (std::size_t i = 0; i < std::size_t(rows) * q.nvar; ++i) inc[i] = FALSE;
  int out = 0;
  for (int row = 0; row < slots.count; ++row) {
    if (!filled(row)) continue;
    const int slot = slotAt(row);
    const int m = sizeOf(row);
    INTEGER(size)[out] = m;
    INTEGER(rank)[out] = perSize ? row % q.nbest + 1 : row + 1;
    REAL(rss)[out] = slots.rss[slot];
    REAL(aic)[out] = perSize ? NA_REAL : slots.aic[slot];
    const int* vars = slots.vars + std::size_t(slot) * q.nvar;
    for (int l = 0; l < m; ++l) inc[out + std::size_t(vars[l]) * rows] = TRUE;
    ++out;
  }
  SET_VECTOR_ELT(result, 3, size);
  SET_VECTOR_ELT(result, 4, rank);
  SET_VECTOR_ELT(result, 5, rss);
  SET_VECTOR_ELT(result, 6, aic);
  SET_VECTOR_ELT(result, 7, inclusion);
  UNPROTECT(6);
  return result;
}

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
  Request q = readRequest(factor, nobs, mark, nbest, method, radius, penalty, tolerance, progress,
                          threads);
  if (q.method == Method::Unknown) {
    Outcome unknown;
    unknown.status = 1;
    return resultList(q, Slots(), unknown);
  }
  // The upper triangle of the factor, zero below: the search factors its root again, and a
  // triangle is left as it is.
  const std::size_t ld = std::size_t(q.nvar) + 1;
  double* triangle = allocate<double>(ld * ld);
  const double* source = REAL(factor);
  for (std::size_t c = 0; c < ld; ++c)
    for (std::size_t r = 0; r < ld; ++r) triangle[r + c * ld] = r <= c ? source[r + c * ld] : 0.0;
  q.factor = triangle;
  const Slots slots = allocateSlots(q);
  const Outcome outcome = runSearch(q, slots);
  return resultList(q, slots, outcome);
}
