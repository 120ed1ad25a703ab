// The R side of a watched search (see r_host.h): the record of what stopped it, the poll for
// an interrupt or a time limit, and the progress line on the console.

#include "entry/r_host.h"

#include <R.h>
#include <Rinternals.h>

#include <cmath>

#include "entry/progress_line.h"

namespace vesk::entry {
namespace {

// How R asked the search to stop: the condition it signalled (an interrupt on Ctrl-C, an error
// such as "reached elapsed time limit" when a limit of setTimeLimit() passed), kept so that the
// R code can signal it again once the native frames are gone. Element 0 holds the condition
// (R_NilValue while none came), element 1 the classes caught. Set by an entry for the length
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

void printProgress(void* data) {
  char line[kProgressLineBytes];
  writeProgressLine(*static_cast<const Progress*>(data), 0, -1, line, sizeof line);
  REprintf("\r%s", line);
}

}  // namespace

SEXP newSearchStopRecord() {
  SEXP record = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(classes, 0, Rf_mkChar("interrupt"));
  SET_STRING_ELT(classes, 1, Rf_mkChar("error"));
  SET_VECTOR_ELT(record, 1, classes);
  UNPROTECT(2);
  return record;
}

void setSearchStopRecord(SEXP record) { stopRecord = record; }

bool searchStopRequested() {
  const bool completed = R_ToplevelExec(pollCatching, stopRecord) == TRUE;
  return !completed || VECTOR_ELT(stopRecord, 0) != R_NilValue;
}

void drawSearchProgress(const Progress& progress) {
  Progress line = progress;
  R_ToplevelExec(printProgress, &line);
}

}  // namespace vesk::entry

// The progress line of a search shared out to workers (R/treeSearch.R draws it): share settled
// in [0, 1], nodes, seconds, subtrees done and in all, each a number.
extern "C" SEXP R_veskal_progress_line(SEXP share, SEXP nodes, SEXP seconds, SEXP done,
                                       SEXP subtrees) {
  SEXP values[] = {share, nodes, seconds, done, subtrees};
  for (SEXP value : values)
    if (!Rf_isNumeric(value) || Rf_length(value) != 1 || !std::isfinite(Rf_asReal(value)))
      Rf_error("`share`, `nodes`, `seconds`, `done` and `subtrees` must each be one finite number");
  const vesk::entry::Progress progress{Rf_asReal(share), Rf_asReal(nodes), Rf_asReal(seconds),
                                       -1};
  char line[vesk::entry::kProgressLineBytes];
  vesk::entry::writeProgressLine(progress, Rf_asInteger(done), Rf_asInteger(subtrees), line,
                                 sizeof line);
  return Rf_mkString(line);
}
