// The R interface's entry: the same searches as R_veskal, run on the (p + 1) x (p + 1)
// triangular factor of [X y] instead of the data, with the true number of observations for the
// log-likelihood, progress on the console and a clean stop on interrupt.
//
// The result is a list: status 0 (searched), 1 (an argument refused before any work, or data
// whose table no double holds, with the problem named in `problem`) or 2 (the native code failed); the node count; whether R stopped
// the search, and the condition it signalled then (an interrupt, or the error of a time
// limit); the threads used (at most the cores); and the table: size, rank, rss, aic (NA per
// size), inclusion and coefficients (the columns of each model).
//
// Units. The three trailing arguments make the search choose among blocks of columns:
//   widths     NULL (every column a unit: the column search), or an integer vector with one
//              entry per unit, in the factor's column order, forced units first; each >= 1,
//              summing to ncol(factor) - 1.
//   needs      NULL (every subset admissible), or a list with one integer vector per unit:
//              the 1-based numbers of the units it needs. A subset is kept only when every
//              unit in it comes with all the units it needs. A forced unit may need forced
//              units only. With needs and widths NULL, every column is a unit.
//   sizeRange  NULL (every size), or integer(2): the smallest and largest size kept, in
//              mark .. units, the largest above mark. The model of the forced units alone
//              (size mark) is kept only when smallest is mark.
// With units, `mark` counts forced units; nbest, tolerance (one entry per unit) and
// initialCuts are per size in units; the table's size counts units and inclusion has one
// column per unit. By criterion the value of a model is the criterion with the penalty
// charged once per column of the model: -2 loglik + penalty * (coefficients + 1).
//
// Criterion. The last argument, NULL or list(form, scale), chooses another criterion over
// all sizes than the information criterion of the penalty (see subset/aic.h): form "Cp" ranks
// by rss / scale - nobs + penalty * coefficients (Mallows' Cp for penalty 2 and scale the
// residual variance), form "adjR2" by rss / (scale * (nobs - penalty * coefficients)) (one
// minus the adjusted R2 for penalty 1 and scale the variance of the response); scale is
// positive and finite, and the penalty non-zero (a criterion search).
// R_veskal_search_bytes takes widths as its sixth argument (NULL: one unit per column).
//
// The table is free of the data's units: the search runs on the factor with its columns and
// response scaled by powers of two (subset/scaled_search.h).
//
// R's errors jump over C++ frames, so the R API is used only where no C++ object with a
// destructor is alive: arguments are read first, the search runs in a function that catches
// everything and calls R only through R_ToplevelExec, and the result is built after it has
// returned, under R_UnwindProtect so that the search's tables (C++ storage, released as soon
// as the result is built, not at R's next garbage collection) are freed on every path.

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "entry/entry_checks.h"
#include "entry/r_host.h"
#include "entry/search_watch.h"
#include "subset/aic.h"
#include "subset/detail/owned_table.h"
#include "subset/detail/table_rows.h"
#include "subset/driver.h"
#include "subset/scaled_search.h"
#include "subset/search_bytes.h"
#include "subset/settled.h"

namespace {

using vesk::entry::SearchWatch;
using vesk::subset::Method;
namespace detail = vesk::subset::detail;

// How R asked the search to stop: the condition it signalled (an interrupt on Ctrl-C, an error
// such as "reached elapsed time limit" when a limit of setTimeLimit() passed), kept so that the
// R code can signal it again once the native frames are gone. Element 0 holds the condition
// (R_NilValue while none came), element 1 the classes caught. Set by the entry for the length
// of one search; only the thread that R called reads it.
SEXP stopRecord = R_NilValue;

SEXP pollInterrupt(void* /*unused*/) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

SEXP keepCondition(SEXP condition, void* record) {
  SET_VECTOR_ELT(static_cast<SEXP>(record), 0, condition);
  return R_NilValue;
}

// R_CheckUserInterrupt raises the condition; R_tryCatch catches it so that it can be raised
// again later, and R_ToplevelExec catches any other jump, so that none crosses C++ frames.
void pollCatching(void* record) {
  R_tryCatch(pollInterrupt, nullptr, VECTOR_ELT(static_cast<SEXP>(record), 1), keepCondition,
             record, nullptr, nullptr);
}

bool stopRequested() {
  const bool completed = R_ToplevelExec(pollCatching, stopRecord) == TRUE;
  return !completed || VECTOR_ELT(stopRecord, 0) != R_NilValue;
}

// "12.3k", "4.56M": a count in three significant digits.
void formatCount(double count, char* out, std::size_t size) {
  const char* units[] = {"", "k", "M", "G", "T", "P"};
  int u = 0;
  while (count >= 999.5 && u < 5) {
    count /= 1000;
    ++u;
  }
  std::snprintf(out, size, "%.3g%s", count, units[u]);
}

// "42s", "7m05s", "3h12m".
void formatSeconds(double seconds, char* out, std::size_t size) {
  const double s = std::floor(seconds + 0.5);
  if (s < 60)
    std::snprintf(out, size, "%.0fs", s);
  else if (s < 3600)
    std::snprintf(out, size, "%.0fm%02.0fs", std::floor(s / 60), std::fmod(s, 60));
  else if (s < 100 * 3600)
    std::snprintf(out, size, "%.0fh%02.0fm", std::floor(s / 3600),
                  std::floor(std::fmod(s, 3600) / 60));
  else
    std::snprintf(out, size, "%.3g days", s / 86400);
}

// An estimate of seconds: as formatSeconds below ten minutes, else in whole minutes rounded up
// ("35m", "3h12m").
void formatEstimate(double seconds, char* out, std::size_t size) {
  if (seconds < 600) return formatSeconds(seconds, out, size);
  const double minutes = std::ceil(seconds / 60);
  if (minutes < 60)
    std::snprintf(out, size, "%.0fm", minutes);
  else
    formatSeconds(60 * minutes, out, size);
}

// The share settled, with as many decimals as show it growing: "0.0031%" early, "42.7%" later.
void formatShare(double share, char* out, std::size_t size) {
  const double percent = 100 * share;
  const int decimals = percent >= 10 ? 1 : percent >= 1 ? 2 : percent >= 0.1 ? 3 : 4;
  std::snprintf(out, size, "%.*f%%", decimals, percent);
}

// One line of at most 79 characters, redrawn in place, so that an 80-column console never
// wraps it: the bar and the share settled, nodes and their rate, the time elapsed, and the
// time left, or that it is still being estimated, e.g.
//   [===       ] 31.4% settled | 2.41G nodes, 9.87M/s | 4m04s | left: at most ~9m
void printProgress(void* data) {
  const auto& p = *static_cast<const vesk::entry::Progress*>(data);
  constexpr int kWidth = 10;
  const int filled = int(std::floor(p.share * kWidth));
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '=' : ' ';
  bar[kWidth] = '\0';
  char share[16], nodes[16], rate[16], elapsed[24], left[40], line[160];
  formatShare(p.share, share, sizeof share);
  formatCount(p.nodes, nodes, sizeof nodes);
  formatCount(p.seconds > 0 ? p.nodes / p.seconds : 0, rate, sizeof rate);
  formatSeconds(p.seconds, elapsed, sizeof elapsed);
  if (p.remainingSeconds == 0) {
    std::snprintf(left, sizeof left, "none");
  } else if (p.remainingSeconds > 0) {
    // An estimate at the recent pace, which in a branch and bound mostly rises as the cut
    // values tighten: the time left is an upper figure, shown without false precision.
    char time[24];
    formatEstimate(p.remainingSeconds, time, sizeof time);
    std::snprintf(left, sizeof left, "at most ~%s", time);
  } else {
    std::snprintf(left, sizeof left, "estimating");
  }
  std::snprintf(line, sizeof line, "[%s] %s settled | %s nodes, %s/s | %s | left: %s", bar, share,
                nodes, rate, elapsed, left);
  // Padded with blanks, which clear what a longer line drew before.
  REprintf("\r%-79.79s", line);
}

void drawProgress(const vesk::entry::Progress& progress) {
  vesk::entry::Progress line = progress;
  R_ToplevelExec(printProgress, &line);
}

struct Request {
  Method method;
  int nvar;
  int mark;
  int nbest;
  int radius;
  double penalty;
  vesk::subset::Criteria::Form form;
  double scale;  // of the forms Cp and AdjR2
  int nobs;
  const double* factor;  // the triangle, zero below the diagonal
  const double* tolerance;
  bool progress;
  int threads;
  const double* initialCuts;  // nullptr: none
  int units;                  // nvar when every column is a unit
  const int* widths;          // nullptr: every column a unit
  SEXP needs;                 // R_NilValue: every subset admissible; read, never changed
  vesk::subset::detail::SizeRange sizes;
  bool keepsForced;   // whether the model of the forced units alone is a size kept
  bool fullRankRoot;  // false for fewer observations than columns
};

struct Outcome {
  int status = 0;  // 0 searched, 1 an argument was refused, 2 the native code failed
  double nodes = 0;
  bool interrupted = false;
  SEXP condition = R_NilValue;  // what R signalled to stop the search, if it did
  int threads = 1;              // the threads the search ran on at most
  const char* problem = nullptr;  // with status 1: why the data cannot be searched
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
  detail::ForcedModel<double> forced{0, 0.0, nullptr, 0};
  // The unit layout the search reads, when the request has one.
  std::vector<int> widths;
  std::vector<int> needStart;
  std::vector<int> needList;
  detail::UnitLayout layout{0, nullptr, nullptr, nullptr};
  const detail::UnitLayout* units = nullptr;

  // Columns of unit u.
  int widthOf(int u) const { return units == nullptr ? 1 : widths[std::size_t(u)]; }
};

// RSS of the forced columns alone: the squares of the response column below them, summed in
// long double (as R's sum() does).
double forcedRss(const Request& q, int forcedColumns) {
  const std::size_t ld = std::size_t(q.nvar) + 1;
  const double* response = q.factor + std::size_t(q.nvar) * ld;
  long double sum = 0;
  for (int i = forcedColumns; i <= q.nvar; ++i) sum += response[i] * response[i];
  return double(sum);
}

// The unit layout of the request into found (widths, and needs as 0-based unit numbers), none
// when the request has neither.
void layOutUnits(const Request& q, Found& found) {
  if (q.widths == nullptr && q.needs == R_NilValue) return;
  if (q.widths != nullptr)
    found.widths.assign(q.widths, q.widths + q.units);
  else
    found.widths.assign(std::size_t(q.units), 1);
  found.layout = {q.units, found.widths.data(), nullptr, nullptr};
  if (q.needs != R_NilValue) {
    found.needStart.assign(std::size_t(q.units) + 1, 0);
    for (int u = 0; u < q.units; ++u) {
      SEXP need = VECTOR_ELT(q.needs, u);
      const int length = Rf_length(need);
      for (int e = 0; e < length; ++e) found.needList.push_back(INTEGER(need)[e] - 1);
      found.needStart[std::size_t(u) + 1] = int(found.needList.size());
    }
    found.layout.needStart = found.needStart.data();
    found.layout.needList = found.needList.data();
  }
  found.units = &found.layout;
}

// A search's watch for a first try on the calling thread alone: stops the search, as the user's
// stop would, once it has run kTrialSeconds, unless the search watch stopped it first.
class TrialWatch {
 public:
  explicit TrialWatch(SearchWatch& watch) : watch_(watch), start_(Clock::now()) {}

  bool afterNode(int n, int k, int lastChild) {
    if (!watch_.afterNode(n, k, lastChild)) return false;
    if ((++nodes_ & (kClockInterval - 1)) != 0) return true;
    if (std::chrono::duration<double>(Clock::now() - start_).count() < kTrialSeconds) return true;
    overrun_ = true;
    return false;
  }
  void skippedChild(int n, int j) { watch_.skippedChild(n, j); }
  bool observe(double settled, std::uint64_t nodes) { return watch_.observe(settled, nodes); }

  // Whether the try ran out of time (and not the user's patience).
  bool overrun() const { return overrun_; }

 private:
  using Clock = std::chrono::steady_clock;
  // Starting threads costs a few tenths of a millisecond: a search done within about twice
  // that on one thread is done before threads could have sped it up.
  static constexpr double kTrialSeconds = 5e-4;
  static constexpr std::uint64_t kClockInterval = 16;  // a power of two

  SearchWatch& watch_;
  Clock::time_point start_;
  std::uint64_t nodes_ = 0;
  bool overrun_ = false;
};

// The search of data into a table that makeTable() makes (into its owner), on q.threads threads.
// With several threads the search first runs alone for up to kTrialSeconds; only a search that
// is not done by then is started again, with a new table and watch, on every thread.
template <class MakeTable>
vesk::subset::ScaledOutcome searchOnThreads(const Request& q,
                                            const vesk::subset::SearchData<double>& data,
                                            vesk::subset::SearchOptions<double> options,
                                            MakeTable makeTable, Outcome& outcome) {
  const double treeNodes = vesk::subset::treeNodes(q.units, q.mark);
  auto finish = [&outcome](SearchWatch& watch) {
    if (watch.finish()) REprintf("\n");
    outcome.nodes = double(watch.nodes());
    outcome.interrupted = watch.stopped();
  };
  if (options.threads > 1 && !detail::addsColumns(data, q.method)) {
    SearchWatch watch({stopRequested, drawProgress}, treeNodes, q.progress);
    TrialWatch trial(watch);
    vesk::subset::SearchOptions<double> alone = options;
    alone.threads = 1;
    const vesk::subset::ScaledOutcome tried =
        vesk::subset::scaledSearch(data, makeTable(), alone, trial);
    if (!trial.overrun()) {
      finish(watch);
      return tried;
    }
  }
  SearchWatch watch({stopRequested, drawProgress}, treeNodes, q.progress);
  const vesk::subset::ScaledOutcome searched =
      vesk::subset::scaledSearch(data, makeTable(), options, watch);
  finish(watch);
  return searched;
}

// Runs the search into found; catches everything, so no C++ exception reaches R.
void runSearch(const Request& q, Found& found) noexcept {
  Outcome& outcome = found.outcome;
  try {
    layOutUnits(q, found);
    found.which.resize(static_cast<std::size_t>(q.units));
    for (int i = 0; i < q.units; ++i) found.which[i] = i;
    int forcedColumns = 0;
    for (int u = 0; u < q.mark; ++u) forcedColumns += found.widthOf(u);
    found.forced = {q.keepsForced ? q.mark : 0, forcedRss(q, forcedColumns), found.which.data(),
                    forcedColumns};
    const int ld = q.nvar + 1;
    // Every child is also tested by its own bound and by the drop bound, a child open at its
    // smallest size alone is settled by listing that size, and the exact methods start from
    // the cuts of the stepwise passes: the same table from fewer nodes. Only the
    // upper triangle of the factor is read.
    vesk::subset::SearchData<double> data{ld,       q.nvar, q.mark, q.radius, found.which.data(),
                                          q.factor, ld};
    data.upperTriangular = true;
    data.childBounds = true;
    data.dropBound = true;
    data.earlyCuts = true;
    data.listsSmallest = true;
    data.units = found.units;
    data.sizes = q.sizes;
    data.fullRankRoot = q.fullRankRoot;
    vesk::subset::SearchOptions<double> options{q.method, q.threads, q.tolerance, q.initialCuts};
    // The search by adding columns runs on the calling thread alone.
    outcome.threads = detail::addsColumns(data, q.method) ? 1 : q.threads;
    vesk::subset::ScaledOutcome searched;
    if (q.penalty == 0.0) {
      options.tolerance = q.tolerance + q.mark;
      auto makeTable = [&found, &q]() -> auto& {
        found.perSize = std::make_unique<PerSizeTable>(q.units, q.mark, q.nbest);
        return found.perSize->table;
      };
      searched = searchOnThreads(q, data, options, makeTable, outcome);
    } else {
      const vesk::subset::Criteria::Aic<double> aic{q.penalty, q.nobs, std::log(double(q.nobs)),
                                                    q.form, q.scale};
      auto makeTable = [&found, &q, &aic]() -> auto& {
        found.byCriterion = std::make_unique<CriterionTable>(q.units, q.nbest, aic);
        return found.byCriterion->table;
      };
      searched = searchOnThreads(q, data, options, makeTable, outcome);
    }
    if (searched.problem == nullptr && found.forced.size >= 1 && std::isinf(found.forced.rss))
      searched.problem =
          "a residual sum of squares exceeds the largest double: divide the data by a power of "
          "ten";
    if (searched.problem != nullptr) {
      outcome.status = 1;
      outcome.problem = searched.problem;
    }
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

// The answer to arguments the search refuses, or to data whose table no double holds: status 1
// and the problem, no table.
SEXP refusal(const char* problem) {
  const char* names[] = {"status", "nodes", "interrupted", "problem", ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(result, 0, Rf_ScalarInteger(1));
  SET_VECTOR_ELT(result, 1, Rf_ScalarReal(0));
  SET_VECTOR_ELT(result, 2, Rf_ScalarLogical(FALSE));
  SET_VECTOR_ELT(result, 3, Rf_mkString(problem));
  UNPROTECT(1);
  return result;
}

// The models of the sorted table, ranked, as the list the R code reads. Only trivially
// destructible values live here, since an R allocation error jumps out of this function.
SEXP resultList(const Request& q, const Found& found) {
  const Outcome& outcome = found.outcome;
  const char* names[] = {"status", "nodes",     "interrupted", "size",    "rank",         "rss",
                         "aic",    "inclusion", "condition",   "threads", "coefficients", ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(result, 0, Rf_ScalarInteger(outcome.status));
  SET_VECTOR_ELT(result, 1, Rf_ScalarReal(outcome.nodes));
  SET_VECTOR_ELT(result, 2, Rf_ScalarLogical(outcome.interrupted));
  SET_VECTOR_ELT(result, 8, outcome.condition);
  SET_VECTOR_ELT(result, 9, Rf_ScalarInteger(outcome.threads));
  if (outcome.status == 1 && !outcome.interrupted) {
    UNPROTECT(1);
    return refusal(outcome.problem);
  }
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
  SEXP inclusion = PROTECT(Rf_allocMatrix(LGLSXP, rows, q.units));
  SEXP coefficients = PROTECT(Rf_allocVector(INTSXP, rows));
  int* inc = LOGICAL(inclusion);
  for (std::size_t i = 0; i < std::size_t(rows) * q.units; ++i) inc[i] = FALSE;
  int out = 0;
  forEachModel(found, [&](const detail::TableRow<double>& row) {
    INTEGER(size)[out] = row.size;
    INTEGER(rank)[out] = row.rank;
    REAL(rss)[out] = row.rss;
    REAL(aic)[out] = perSize ? NA_REAL : row.value;
    int columns = 0;
    for (int l = 0; l < row.size; ++l) {
      inc[out + std::size_t(row.vars[l]) * rows] = TRUE;
      columns += found.widthOf(row.vars[l]);
    }
    INTEGER(coefficients)[out] = columns;
    ++out;
  });
  SET_VECTOR_ELT(result, 3, size);
  SET_VECTOR_ELT(result, 4, rank);
  SET_VECTOR_ELT(result, 5, rss);
  SET_VECTOR_ELT(result, 6, aic);
  SET_VECTOR_ELT(result, 7, inclusion);
  SET_VECTOR_ELT(result, 10, coefficients);
  UNPROTECT(7);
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

// The value of a length-one integer (or whole double) argument, NA_INTEGER for anything else.
int scalarInt(SEXP x) {
  if (Rf_length(x) != 1 || !(Rf_isInteger(x) || Rf_isReal(x))) return NA_INTEGER;
  return Rf_asInteger(x);
}

// The threads a search may start: as many as asked, but no more than the machine has cores.
int cappedThreads(int asked) {
  const int cores = std::max(1, int(std::thread::hardware_concurrency()));
  return std::min(asked, cores);
}

// An integer vector (NULL counts as one of length zero).
bool isIntegers(SEXP x) { return x == R_NilValue || Rf_isInteger(x); }

// Reads the units (widths, needs) and the sizes kept into q, for a search over q.nvar columns
// of which q.mark units are forced, and returns nullptr, or returns the first problem.
const char* readUnits(SEXP widths, SEXP needs, SEXP sizeRange, Request& q) {
  q.units = q.nvar;
  q.widths = nullptr;
  if (widths != R_NilValue) {
    if (!Rf_isInteger(widths)) return "'widths' must be NULL or an integer vector";
    q.units = Rf_length(widths);
    q.widths = INTEGER(widths);
    if (const char* problem = vesk::entry::widthsProblem(q.widths, q.units, q.nvar)) return problem;
  }
  if (q.mark >= q.units) return "'mark' must lie in 0 .. units - 1";
  q.needs = needs;
  if (needs != R_NilValue) {
    if (!Rf_isNewList(needs) || Rf_length(needs) != q.units)
      return "'needs' must be NULL or a list with one integer vector per unit";
    for (int u = 0; u < q.units; ++u) {
      SEXP need = VECTOR_ELT(needs, u);
      if (!isIntegers(need)) return "'needs' must hold integer vectors of unit numbers";
      if (const char* problem = vesk::entry::needsProblem(
              u, need == R_NilValue ? nullptr : INTEGER(need), Rf_length(need), q.units, q.mark))
        return problem;
    }
  }
  q.sizes = vesk::subset::detail::SizeRange();
  q.keepsForced = true;
  if (sizeRange != R_NilValue) {
    if (!Rf_isInteger(sizeRange) || Rf_length(sizeRange) != 2)
      return "'sizeRange' must be NULL or integer(2), the smallest and the largest size";
    const int smallest = INTEGER(sizeRange)[0];
    const int largest = INTEGER(sizeRange)[1];
    if (const char* problem = vesk::entry::sizeRangeProblem(smallest, largest, q.units, q.mark))
      return problem;
    q.sizes = {smallest, largest};
    q.keepsForced = q.sizes.holds(q.mark);
  }
  return nullptr;
}

// Reads the criterion's form into q (see the head of this file) and returns nullptr, or
// returns the first problem.
const char* readForm(SEXP form, Request& q) {
  q.form = vesk::subset::Criteria::Form::Information;
  q.scale = 1.0;
  if (form == R_NilValue) return nullptr;
  const char* problem = "'form' must be NULL or list(form = \"Cp\" or \"adjR2\", scale = a number)";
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
  if (!std::isfinite(q.scale) || !(q.scale > 0)) return "'form' must have a positive, finite scale";
  if (q.penalty == 0.0) return "'penalty' must not be 0 with a 'form' (a search by criterion)";
  return nullptr;
}

// Reads the arguments into q and returns nullptr, or returns the first problem. The R
// functions check the arguments for the user first; this keeps a direct call from breaking the
// search's preconditions.
const char* readRequest(SEXP factor, SEXP nobs, SEXP mark, SEXP nbest, SEXP method, SEXP radius,
                        SEXP penalty, SEXP tolerance, SEXP progress, SEXP threads, SEXP initialCuts,
                        SEXP widths, SEXP needs, SEXP sizeRange, SEXP form, Request& q) {
  if (!Rf_isReal(factor) || !Rf_isMatrix(factor) || Rf_nrows(factor) != Rf_ncols(factor))
    return "'factor' must be a square double matrix";
  q.nvar = Rf_ncols(factor) - 1;
  if (q.nvar < 2) return "'factor' must have at least three columns";
  if (!vesk::entry::upperTriangleFinite(REAL(factor), q.nvar + 1, q.nvar + 1))
    return "'factor' must be finite";
  q.nobs = scalarInt(nobs);
  q.mark = scalarInt(mark);
  q.nbest = scalarInt(nbest);
  q.radius = scalarInt(radius);
  q.threads = scalarInt(threads);
  if (q.nobs == NA_INTEGER) return "'nobs' must be a whole number";
  if (q.mark == NA_INTEGER) return "'mark' must be a whole number";
  if (q.nbest == NA_INTEGER) return "'nbest' must be a whole number";
  if (q.radius == NA_INTEGER) return "'radius' must be a whole number";
  if (q.threads == NA_INTEGER || q.threads < 1)
    return "'threads' must be a whole number, at least 1";
  // Fewer observations than columns are checked against the units and the sizes kept.
  q.fullRankRoot = !(q.nobs >= 1 && q.nobs <= q.nvar);
  if (const char* problem = vesk::entry::shapeProblem(
          vesk::entry::SearchShape{q.fullRankRoot ? q.nobs : q.nvar + 1, q.nvar, q.mark, q.nbest}))
    return problem;
  if (const char* problem = readUnits(widths, needs, sizeRange, q)) return problem;
  if (!q.fullRankRoot)
    if (const char* problem =
            vesk::entry::fewRowsProblem(q.nobs, widths == R_NilValue && needs == R_NilValue,
                                        sizeRange != R_NilValue, q.sizes.largest))
      return problem;
  // The sizes of the search count units.
  const vesk::entry::SearchShape shape{q.nobs, q.units, q.mark, q.nbest};
  if (!Rf_isString(method) || Rf_length(method) != 1 || STRING_ELT(method, 0) == NA_STRING)
    return "'method' must be a string";
  const char* name = CHAR(STRING_ELT(method, 0));
  q.method = vesk::subset::methodNamed(name);
  if (!Rf_isReal(penalty) || Rf_length(penalty) != 1) return "'penalty' must be a number";
  q.penalty = REAL(penalty)[0];
  if (const char* problem = vesk::entry::penaltyProblem(q.penalty)) return problem;
  if (const char* problem = readForm(form, q)) return problem;
  if (!Rf_isReal(tolerance) || Rf_length(tolerance) < q.units)
    return "'tolerance' must be a double vector with an entry per candidate column (unit)";
  q.tolerance = REAL(tolerance);
  if (const char* problem =
          vesk::entry::toleranceProblem(name, q.penalty == 0.0, shape, q.tolerance))
    return problem;
  if (!Rf_isLogical(progress) || Rf_length(progress) != 1 || LOGICAL(progress)[0] == NA_LOGICAL)
    return "'progress' must be TRUE or FALSE";
  q.progress = LOGICAL(progress)[0] == TRUE;
  q.initialCuts = nullptr;
  if (initialCuts != R_NilValue) {
    if (!Rf_isReal(initialCuts)) return "'initialCuts' must be NULL or a double vector";
    q.initialCuts = REAL(initialCuts);
    if (const char* problem = vesk::entry::initialCutsProblem(
            q.penalty == 0.0, shape, q.initialCuts, std::size_t(XLENGTH(initialCuts))))
      return problem;
  }
  q.factor = nullptr;
  return nullptr;
}

// The record of what stops a search (see stopRecord): no condition yet, and the classes of
// the conditions that stop it.
SEXP newStopRecord() {
  SEXP record = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(classes, 0, Rf_mkChar("interrupt"));
  SET_STRING_ELT(classes, 1, Rf_mkChar("error"));
  SET_VECTOR_ELT(record, 1, classes);
  UNPROTECT(2);
  return record;
}

}  // namespace

extern "C" SEXP R_veskal_factor(SEXP factor, SEXP nobs, SEXP mark, SEXP nbest, SEXP method,
                                SEXP radius, SEXP penalty, SEXP tolerance, SEXP progress,
                                SEXP threads, SEXP initialCuts, SEXP widths, SEXP needs,
                                SEXP sizeRange, SEXP form) {
  Request q;
  if (const char* problem =
          readRequest(factor, nobs, mark, nbest, method, radius, penalty, tolerance, progress,
                      threads, initialCuts, widths, needs, sizeRange, form, q))
    return refusal(problem);
  if (q.method == Method::Unknown) return refusal("'method' is not the name of a search method");
  const int asked = q.threads;
  q.threads = cappedThreads(asked);
  // The search reads the upper triangle of the factor only.
  q.factor = REAL(factor);
  // R's storage first: an allocation that fails must not leave the tables behind.
  stopRecord = PROTECT(newStopRecord());
  SEXP token = PROTECT(R_MakeUnwindCont());
  Found* found = new (std::nothrow) Found;
  if (found == nullptr) {
    stopRecord = R_NilValue;
    Rf_error("the search could not obtain the memory it needs");
  }
  runSearch(q, *found);
  found->outcome.condition = VECTOR_ELT(stopRecord, 0);
  stopRecord = R_NilValue;
  // releaseFound runs when the result is built and when building it fails.
  ResultArgs args{&q, found};
  SEXP result = PROTECT(R_UnwindProtect(buildResult, &args, releaseFound, found, token));
  if (q.threads < asked)
    Rf_warning("'threads' = %d is more than the %d cores of this machine: the search used %d",
               asked, q.threads, q.threads);
  UNPROTECT(3);
  return result;
}

// The bytes a search of the factor entry takes (see searchBytes), for the host's memory cap:
// nvar columns, as units of the given widths (NULL: one unit per column), mark of them forced.
extern "C" SEXP R_veskal_search_bytes(SEXP nvar, SEXP mark, SEXP nbest, SEXP byCriterion,
                                      SEXP threads, SEXP widths) {
  const int p = scalarInt(nvar);
  const int m = scalarInt(mark);
  const int b = scalarInt(nbest);
  const int t = scalarInt(threads);
  const int units = widths == R_NilValue ? p : Rf_length(widths);
  if (p == NA_INTEGER || m == NA_INTEGER || b == NA_INTEGER || t == NA_INTEGER || p < 1 || m < 0 ||
      m >= units || units > p || b < 1 || t < 1)
    Rf_error("'nvar', 'mark', 'nbest', 'threads' and 'widths' must describe a search");
  return Rf_ScalarReal(
      vesk::subset::searchBytes(p, units, m, b, Rf_asLogical(byCriterion) == TRUE, t));
}

namespace vesk::entry {

SEXP newSearchStopRecord() { return newStopRecord(); }
void setSearchStopRecord(SEXP record) { stopRecord = record; }
bool searchStopRequested() { return stopRequested(); }
void drawSearchProgress(const Progress& progress) { drawProgress(progress); }

}  // namespace vesk::entry
