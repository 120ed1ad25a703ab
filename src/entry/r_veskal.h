#ifndef VESKAL_ENTRY_R_VESKAL_H
#define VESKAL_ENTRY_R_VESKAL_H

#ifdef __cplusplus
extern "C" {
#endif

// The entry point of the R host's .C interface: the nbest best subsets of every size
// (*penalty == 0) or over all sizes by the criterion -2 loglik + penalty * (size + 1), of the
// regressions of the last column of z on subsets of its first nvar columns that keep the first
// mark of them. Every argument points into an R vector. It serves every method of
// subset/method.h and any penalty.
//
// The table is free of the data's units (subset/scaled_search.h): scaling the columns and the
// response of z gives the same subsets, the RSS scaled with the response.
//
// *status on return: 0 the search ran and the outputs are written; 1 an argument breaks the
// search's preconditions (sizes, variable numbers, non-finite data, penalty or tolerances, see
// entry/entry_checks.h), the method name is not recognised, or the data's scale puts the table
// beyond the doubles (a column's norm or an RSS above the largest one, a response whose sum
// of squares is below the smallest normal one): nothing else written, but *nodeCount = -1 for names
// that begin with "xbba"; 2 the native code failed (storage could not be obtained), nothing else
// written.
void R_veskal(char** method, int* nobs, int* ldInclusion, int* nvar, int* mark, int* nbest,
              int* radius, int* which, double* z, double* subsetRss, double* subsetAic,
              int* inclusion, double* penalty, double* tolerance, int* nodeCount, int* status);

#ifdef __cplusplus
}
#endif

#endif
