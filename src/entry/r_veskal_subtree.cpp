// The R interface's search of a subtree for a bounded time: R_veskal_subtree takes the
// arguments of R_veskal_factor (see r_veskal_factor.cpp) and budget, a positive number of
// seconds. It searches on one thread and stops once the budget is spent; the result is
// list(table, open): table as R_veskal_factor returns it (sorted, also when the budget
// stopped the search), and open the nodes still to search, list(size, kept, start, vars)
// (see subset::OpenNodes; vars 0-based numbers of the factor's units, start 0-based into it),
// empty when the search finished. Each open node is a search of its own: its first `kept`
// units forced, its `size` units in all.

#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstddef>

#include "entry/factor_call.h"
#include "entry/factor_request.h"
#include "entry/factor_result.h"
#include "entry/factor_search.h"
#include "entry/r_lists.h"

namespace {

using vesk::entry::FactorFound;
using vesk::entry::FactorRequest;

SEXP integers(const std::vector<int>& v) {
  SEXP out = Rf_allocVector(INTSXP, R_xlen_t(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) INTEGER(out)[i] = v[i];
  return out;
}

SEXP buildSubtreeResult(const FactorRequest& q, const FactorFound& found) {
  const char* names[] = {"table", "open", ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(result, 0, vesk::entry::factorResult(q, found));
  const char* openNames[] = {"size", "kept", "start", "vars", ""};
  SEXP open = PROTECT(Rf_mkNamed(VECSXP, openNames));
  const vesk::subset::OpenNodes& nodes = found.open;
  SET_VECTOR_ELT(open, 0, integers(nodes.size));
  SET_VECTOR_ELT(open, 1, integers(nodes.kept));
  SET_VECTOR_ELT(open, 2, integers(nodes.start));
  SET_VECTOR_ELT(open, 3, integers(nodes.vars));
  SET_VECTOR_ELT(result, 1, open);
  UNPROTECT(2);
  return result;
}

}  // namespace

extern "C" SEXP R_veskal_subtree(SEXP factor, SEXP nobs, SEXP mark, SEXP nbest, SEXP method,
                                 SEXP radius, SEXP penalty, SEXP tolerance, SEXP progress,
                                 SEXP threads, SEXP initialCuts, SEXP widths, SEXP needs,
                                 SEXP sizeRange, SEXP criterion, SEXP budget) {
  FactorRequest q;
  if (const char* problem = vesk::entry::readFactorRequest(
          factor, nobs, mark, nbest, method, radius, penalty, tolerance, progress, threads,
          initialCuts, widths, needs, sizeRange, criterion, q))
    return vesk::entry::refusal(problem);
  if (!Rf_isReal(budget) || XLENGTH(budget) != 1 || !std::isfinite(REAL(budget)[0]) ||
      REAL(budget)[0] <= 0)
    return vesk::entry::refusal("`budget` must be a positive number of seconds");
  q.budgetSeconds = REAL(budget)[0];
  return vesk::entry::searchForR(q, buildSubtreeResult);
}
