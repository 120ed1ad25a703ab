// Registers the package's native routines; R calls R_init_veskal when it loads the library.
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "entry/r_veskal.h"

extern "C" SEXP R_veskal_factor(SEXP factor, SEXP nobs, SEXP mark, SEXP nbest, SEXP method,
                                SEXP radius, SEXP penalty, SEXP tolerance, SEXP progress,
                                SEXP threads, SEXP initialCuts, SEXP widths, SEXP needs,
                                SEXP sizeRange, SEXP criterion);
extern "C" SEXP R_veskal_subtree(SEXP factor, SEXP nobs, SEXP mark, SEXP nbest, SEXP method,
                                 SEXP radius, SEXP penalty, SEXP tolerance, SEXP progress,
                                 SEXP threads, SEXP initialCuts, SEXP widths, SEXP needs,
                                 SEXP sizeRange, SEXP criterion, SEXP budget);
extern "C" SEXP R_veskal_glm(SEXP x, SEXP y, SEXP weights, SEXP offset, SEXP family,
                             SEXP unitStart, SEXP needs, SEXP mark, SEXP intercept, SEXP nbest,
                             SEXP byCriterion, SEXP penalty, SEXP sizeRange, SEXP tolerance,
                             SEXP maxIterations, SEXP threads, SEXP progress, SEXP method,
                             SEXP criterion);
extern "C" SEXP R_veskal_search_bytes(SEXP nvar, SEXP mark, SEXP nbest, SEXP byCriterion,
                                      SEXP threads, SEXP widths);
extern "C" SEXP R_veskal_design_triangle(SEXP x, SEXP y, SEXP intercept, SEXP columns,
                                         SEXP rows, SEXP weights);
extern "C" SEXP R_veskal_model_rss(SEXP triangle, SEXP inclusion, SEXP nobs, SEXP criterion);
extern "C" SEXP R_veskal_progress_line(SEXP share, SEXP nodes, SEXP seconds, SEXP done,
                                       SEXP subtrees);

namespace {

// Casts go through void (*)(), the generic function type, to reach R's DL_FUNC.
template <class F>
DL_FUNC routine(F* f) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

// The types of R_veskal's arguments, in order: .C refuses a call whose vectors have other types
// (an integer for the method name would otherwise be read as a char** and crash the session).
R_NativePrimitiveArgType veskalTypes[] = {
    STRSXP,   // method
    INTSXP,   // nobs
    INTSXP,   // ldInclusion
    INTSXP,   // nvar
    INTSXP,   // mark
    INTSXP,   // nbest
    INTSXP,   // radius
    INTSXP,   // which
    REALSXP,  // z
    REALSXP,  // subsetRss
    REALSXP,  // subsetAic
    INTSXP,   // inclusion
    REALSXP,  // penalty
    REALSXP,  // tolerance
    INTSXP,   // nodeCount
    INTSXP,   // status
};

const R_CMethodDef cMethods[] = {
    {"R_veskal", routine(&R_veskal), 16, veskalTypes},
    {nullptr, nullptr, 0, nullptr},
};

const R_CallMethodDef callMethods[] = {
    {"R_veskal_factor", routine(&R_veskal_factor), 15},
    {"R_veskal_subtree", routine(&R_veskal_subtree), 16},
    {"R_veskal_search_bytes", routine(&R_veskal_search_bytes), 6},
    {"R_veskal_glm", routine(&R_veskal_glm), 19},
    {"R_veskal_progress_line", routine(&R_veskal_progress_line), 5},
    {"R_veskal_design_triangle", routine(&R_veskal_design_triangle), 6},
    {"R_veskal_model_rss", routine(&R_veskal_model_rss), 4},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void R_init_veskal(DllInfo* dll) {
  R_registerRoutines(dll, cMethods, callMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
