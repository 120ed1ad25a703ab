#ifndef VESKAL_ENTRY_FACTOR_REQUEST_H
#define VESKAL_ENTRY_FACTOR_REQUEST_H

// The request of the .Call entry R_veskal_factor (see r_veskal_factor.cpp for its arguments),
// read from R's values and checked before any work.

#include <Rinternals.h>

#include "entry/factor_choice.h"
#include "subset/aic.h"
#include "subset/detail/unit_layout.h"
#include "subset/method.h"

namespace vesk::entry {

struct FactorRequest {
  vesk::subset::Method method;
  int nvar;
  int forcedCount;  // the leading units kept in every subset
  int nbest;      // rows kept per size (or by criterion), guard rows included
  int guardRows;  // the last rows of nbest kept only to catch ties with the rows before them
  int radius;
  double penalty;  // 0: the best of every size; else the search ranks by `values.criterion`
  bool hasValues;  // whether the table carries criterion values (`values`)
  CriterionValues values;
  int nobs;
  const double* factor;  // the triangle, zero below the diagonal
  const double* tolerance;
  bool progress;
  int threads;
  const double* initialCuts;  // nullptr: none
  int units;                  // nvar when every column is a unit
  const int* widths;          // nullptr: every column a unit
  SEXP needs;                 // R_NilValue: every subset admissible; read, never changed
  SizeChoice choice;  // whether there is a unit to choose, and the sizes the search keeps
  bool keepsForced;   // whether the model of the forced units alone is a size kept
  bool fullRankRoot;  // false for fewer observations than columns
  double budgetSeconds = 0;  // > 0: search on one thread for about this long (R_veskal_subtree)
};

// Reads the arguments of R_veskal_factor into q and returns nullptr, or returns the first
// problem (a sentence naming the argument). The R functions check the arguments for the user
// first; this keeps a direct call from breaking the search's preconditions.
const char* readFactorRequest(SEXP factor, SEXP nobs, SEXP mark, SEXP nbest, SEXP method,
                              SEXP radius, SEXP penalty, SEXP tolerance, SEXP progress,
                              SEXP threads, SEXP initialCuts, SEXP widths, SEXP needs,
                              SEXP sizeRange, SEXP criterion, FactorRequest& q);

// Reads the criterion of the table's values into q (see r_veskal_factor.cpp), after q.penalty
// and q.nobs, and returns nullptr, or returns the first problem.
const char* readCriterion(SEXP criterion, FactorRequest& q);

// The value of a length-one integer (or whole double) argument, NA_INTEGER for anything else.
int scalarInt(SEXP x);

// The cores of this machine, at least 1.
int machineCores();

}  // namespace vesk::entry

#endif
