/*
 * Turns a finished search into an R list, filling the fields on how it ended before any table
 * column. A refused request gets a separate, shorter list, and a failed or interrupted one returns
 * without a table. Otherwise the models are walked twice, once to count them and once to write one
 * row each.
 */
#include "entry/factor_result.h"

#include <cstddef>

#include "entry/r_lists.h"

namespace vesk::entry {

SEXP factorResult(const FactorRequest& q, const FactorFound& found) {
  const FactorOutcome& outcome = found.outcome;
  const char* names[] = {"status",    "nodes",     "interrupted", "size", "rank",
                         "rss",       "aic",       "inclusion",   "condition", "threads",
                         "df",        "criterion", "searched",    ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(result, 0, Rf_ScalarInteger(outcome.status));
  SET_VECTOR_ELT(result, 1, Rf_ScalarReal(outcome.nodes));
  SET_VECTOR_ELT(result, 2, Rf_ScalarLogical(outcome.interrupted));
  SET_VECTOR_ELT(result, 8, outcome.condition);
  SET_VECTOR_ELT(result, 9, Rf_ScalarInteger(outcome.threads));
  SET_VECTOR_ELT(result, 12, Rf_ScalarLogical(outcome.searched));
  if (outcome.status == 1 && !outcome.interrupted) {
    UNPROTECT(1);
    return refusal(outcome.problem);
  }
  // The table elements stay NULL here, as Rf_mkNamed left them.
  if (outcome.status != 0 || outcome.interrupted) {
    UNPROTECT(1);
    return result;
  }
  const bool ranked = found.byCriterion != nullptr;
  int rows = 0;
  // Columns are allocated at their exact length, so both walks must visit the same models.
  forEachModel(found, [&rows](const vesk::subset::detail::TableRow<double>&) { ++rows; });

  SEXP size = newColumn(result, 3, INTSXP, rows);
  SEXP rank = newColumn(result, 4, INTSXP, rows);
  SEXP rss = newColumn(result, 5, REALSXP, rows);
  SEXP value = newColumn(result, 6, REALSXP, rows);
  int* inc = newInclusion(result, 7, rows, q.units);
  SEXP df = newColumn(result, 10, INTSXP, rows);
  SEXP shown = newColumn(result, 11, REALSXP, rows);
  int out = 0;
  forEachModel(found, [&](const vesk::subset::detail::TableRow<double>& row) {
    INTEGER(size)[out] = row.size;
    INTEGER(rank)[out] = row.rank;
    REAL(rss)[out] = row.rss;
    int columns = 0;
    for (int l = 0; l < row.size; ++l) {
      // R matrices are stored by column: with 5 rows, row 2 and unit 3 give index 2 + 3 * 5 = 17.
      inc[out + std::size_t(row.vars[l]) * rows] = TRUE;
      columns += found.units.widthOf(row.vars[l]);
    }
    // Counts columns, not units: two units of widths 1 and 3 give size 2 but df 4.
    INTEGER(df)[out] = columns;
    // A search by criterion gives the values it ranked and cut by; the others are computed
    // by the same function.
    double ranking = NA_REAL;
    // The stored value is reused only for a ranked table and an RSS that is not perfect; without
    // criterion values both columns stay NA.
    if (q.hasValues)
      ranking = ranked && !q.values.perfect(row.rss) ? row.value
                                                       : q.values.ranking(columns, row.rss);
    REAL(value)[out] = ranking;
    REAL(shown)[out] = q.hasValues ? q.values.shown(ranking) : NA_REAL;
    ++out;
  });
  UNPROTECT(1);
  return result;
}

}  // namespace vesk::entry
