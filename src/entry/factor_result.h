#ifndef VESKAL_ENTRY_FACTOR_RESULT_H
#define VESKAL_ENTRY_FACTOR_RESULT_H

#include <Rinternals.h>

#include "entry/factor_request.h"
#include "entry/factor_search.h"

namespace vesk::entry {

// The list R_veskal_factor returns for what the search of q found (see r_veskal_factor.cpp):
// the outcome, and after a search the models of the sorted table, ranked, the forced model
// among them. Only trivially destructible values live here, since an R allocation error jumps
// out of this function: the caller runs it under R_UnwindProtect.
SEXP factorResult(const FactorRequest& q, const FactorFound& found);

}  // namespace vesk::entry

#endif
