// The R interface's entry: the same searches as R_veskal, run on the (p + 1) x (p + 1)
// triangular factor of [X y] instead of the data, with the true number of observations for the
// log-likelihood, progress on the console and a clean stop on interrupt.
//
// The arguments: factor, nobs, mark (the forced units, first), nbest, method, radius, penalty
// (0: the best of every size), tolerance, progress, threads (as R chose them: at most the
// cores), initialCuts, and the units, sizes and criterion below. nbest is the rows kept; its
// attribute "guard" (absent: 0) says that the last `guard` of them are kept only so that the
// models tied with the rows before them reach the table. With one guard row the search cuts
// at the tie band (1e-9 relative) above the row before it where that lies below the worst kept.
//
// The result is a list: status 0 (searched), 1 (an argument refused before any work, or data
// whose table no double holds, with the problem named in `problem`) or 2 (the native code
// failed); the node count; whether R stopped the search, and the condition it signalled then
// (an interrupt, or the error of a time limit); the threads used; whether it searched (FALSE
// when there was nothing to choose); and the table, ranked: size, rank, rss, aic (the value
// the models are ranked by, NA without a criterion), criterion (the value the user sees, NA
// without one), inclusion and df (the columns of each model).
//
// Units. The three trailing arguments but one make the search choose among blocks of columns:
//   widths     NULL (every column a unit: the column search), or an integer vector with one
//              entry per unit, in the factor's column order, forced units first; each >= 1,
//              summing to ncol(factor) - 1.
//   needs      NULL (every subset admissible), or a list with one integer vector per unit:
//              the 1-based numbers of the units it needs. A subset is kept only when every
//              unit in it comes with all the units it needs. A forced unit may need forced
//              units only. With needs and widths NULL, every column is a unit.
//   sizeRange  NULL (every size), or integer(2): the smallest and largest size kept, in
//              units, forced ones included, 0 <= smallest <= largest; sizes beyond the units
//              hold no model. The model of the forced units alone (size mark) is a row of the
//              table where the range holds it or starts below it.
// With units, `mark` counts forced units (0 .. units); nbest, tolerance (one entry per unit)
// and initialCuts are per size in units; the table's size counts units and inclusion has one
// column per unit. By criterion the value of a model is the criterion with the penalty
// charged once per column of the model: -2 loglik + penalty * (coefficients + 1).
//
// Nothing to choose. When every unit is forced, there is one unit, or no size kept has a free
// unit, the entry runs no search: the table is the one model of the forced units (of every
// unit) where the sizes kept hold it, or empty.
//
// Criterion. The last argument, NULL or list(form, penalty, scale, sumLogWeights, zeroRss),
// is the criterion of the table's values, and by criterion (penalty non-zero, then equal to
// its penalty) the one the search ranks by (see subset/aic.h): form "information" is
// -2 loglik + penalty (coefficients + 1), form "Cp" rss / scale - nobs + penalty *
// coefficients (Mallows' Cp for penalty 2 and scale the residual variance), form "adjR2"
// rss / (scale * (nobs - penalty * coefficients)) (one minus the adjusted R2 for penalty 1
// and scale the variance of the response); scale positive. The value shown subtracts
// sumLogWeights (the weights' term, sum(log(w))) from an information criterion, which is -Inf
// for an RSS of at most zeroRss (a perfect fit), and is 1 - the value for adjR2 (the adjusted
// R2). NULL: with a non-zero penalty the information criterion of that penalty, else no values.
// In a search of every size (penalty 0) the values are computed for the table's models.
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

// The files of this entry: factor_call (the search and the result, freed on every path),
// factor_request (reading and checking the arguments), factor_units
// (the unit layout the search reads), factor_search (the search, on one thread first and then
// on every thread asked for), factor_result (the list returned), r_host (interrupts, time
// limits and the progress line).

#include <R.h>
#include <Rinternals.h>

#include "entry/factor_call.h"
#include "entry/factor_request.h"
#include "entry/factor_result.h"
#include "entry/factor_search.h"
#include "entry/r_host.h"
#include "entry/r_lists.h"
#include "subset/search_bytes.h"

using vesk::entry::FactorRequest;

extern "C" SEXP R_veskal_factor(SEXP factor, SEXP nobs, SEXP mark, SEXP nbest, SEXP method,
                                SEXP radius, SEXP penalty, SEXP tolerance, SEXP progress,
                                SEXP threads, SEXP initialCuts, SEXP widths, SEXP needs,
                                SEXP sizeRange, SEXP criterion) {
  FactorRequest q;
  if (const char* problem = vesk::entry::readFactorRequest(
          factor, nobs, mark, nbest, method, radius, penalty, tolerance, progress, threads,
          initialCuts, widths, needs, sizeRange, criterion, q))
    return vesk::entry::refusal(problem);
  return vesk::entry::searchForR(q, vesk::entry::factorResult);
}

// The bytes a search of the factor entry takes (see searchBytes), for the host's memory cap:
// nvar columns, as units of the given widths (NULL: one unit per column), mark of them forced
// (all of them: no search, no bytes).
extern "C" SEXP R_veskal_search_bytes(SEXP nvar, SEXP mark, SEXP nbest, SEXP byCriterion,
                                      SEXP threads, SEXP widths) {
  const int p = vesk::entry::scalarInt(nvar);
  const int m = vesk::entry::scalarInt(mark);
  const int b = vesk::entry::scalarInt(nbest);
  const int t = vesk::entry::scalarInt(threads);
  const int units = widths == R_NilValue ? p : Rf_length(widths);
  if (p == NA_INTEGER || m == NA_INTEGER || b == NA_INTEGER || t == NA_INTEGER || p < 1 || m < 0 ||
      m > units || units > p || b < 1 || t < 1)
    Rf_error("`nvar`, `mark`, `nbest`, `threads` and `widths` must describe a search");
  // Every unit forced: nothing to search.
  if (m == units) return Rf_ScalarReal(0.0);
  return Rf_ScalarReal(
      vesk::subset::searchBytes(p, units, m, b, Rf_asLogical(byCriterion) == TRUE, t));
}
