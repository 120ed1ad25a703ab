#ifndef VESKAL_ENTRY_R_LISTS_H
#define VESKAL_ENTRY_R_LISTS_H

// The R lists the .Call entries return: a refusal, and the columns of a table of models, each
// allocated straight into its list, which protects it.

#include <Rinternals.h>

namespace vesk::entry {

// The answer to arguments an entry refuses, or to data whose table no double holds: status 1,
// no nodes, no interrupt, the problem (a sentence naming the argument), no table.
inline SEXP refusal(const char* problem) {
  const char* names[] = {"status", "nodes", "interrupted", "problem", ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(result, 0, Rf_ScalarInteger(1));
  SET_VECTOR_ELT(result, 1, Rf_ScalarReal(0));
  SET_VECTOR_ELT(result, 2, Rf_ScalarLogical(FALSE));
  SET_VECTOR_ELT(result, 3, Rf_mkString(problem));
  UNPROTECT(1);
  return result;
}

// A new vector of type and length as element at of list.
inline SEXP newColumn(SEXP list, int at, SEXPTYPE type, R_xlen_t length) {
  SET_VECTOR_ELT(list, at, Rf_allocVector(type, length));
  return VECTOR_ELT(list, at);
}

// A new logical rows x columns matrix, every entry FALSE, as element at of list.
inline int* newInclusion(SEXP list, int at, int rows, int columns) {
  SET_VECTOR_ELT(list, at, Rf_allocMatrix(LGLSXP, rows, columns));
  int* inclusion = LOGICAL(VECTOR_ELT(list, at));
  for (R_xlen_t i = 0; i < R_xlen_t(rows) * columns; ++i) inclusion[i] = FALSE;
  return inclusion;
}

}  // namespace vesk::entry

#endif
