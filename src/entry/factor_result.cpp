#include "entry/factor_result.h"

#include <cstddef>

#include "entry/r_lists.h"

namespace vesk::entry {

SEXP factorResult(const FactorRequest& q, const FactorFound& found) {
  const FactorOutcome& outcome = found.outcome;
  const char* names[] = {"status", "nodes",     "interrupted", "size",    "rank",         "rss",
                         "aic",    "inclusion", "condition",   "threads", "df",        ""};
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
  forEachModel(found, [&rows](const vesk::subset::detail::TableRow<double>&) { ++rows; });

  SEXP size = newColumn(result, 3, INTSXP, rows);
  SEXP rank = newColumn(result, 4, INTSXP, rows);
  SEXP rss = newColumn(result, 5, REALSXP, rows);
  SEXP value = newColumn(result, 6, REALSXP, rows);
  int* inc = newInclusion(result, 7, rows, q.units);
  SEXP df = newColumn(result, 10, INTSXP, rows);
  int out = 0;
  forEachModel(found, [&](const vesk::subset::detail::TableRow<double>& row) {
    INTEGER(size)[out] = row.size;
    INTEGER(rank)[out] = row.rank;
    REAL(rss)[out] = row.rss;
    REAL(value)[out] = perSize ? NA_REAL : row.value;
    int columns = 0;
    for (int l = 0; l < row.size; ++l) {
      inc[out + std::size_t(row.vars[l]) * rows] = TRUE;
      columns += found.units.widthOf(row.vars[l]);
    }
    INTEGER(df)[out] = columns;
    ++out;
  });
  UNPROTECT(1);
  return result;
}

}  // namespace vesk::entry
