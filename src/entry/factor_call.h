#ifndef VESKAL_ENTRY_FACTOR_CALL_H
#define VESKAL_ENTRY_FACTOR_CALL_H

// The part of the .Call entries of the factor search (R_veskal_factor, R_veskal_subtree) that
// touches R around the search: the stop record and the found tables, freed on every path.

#include <Rinternals.h>

#include "entry/factor_request.h"
#include "entry/factor_search.h"

namespace vesk::entry {

using FoundBuilder = SEXP (*)(const FactorRequest&, const FactorFound&);

// Runs the search of the checked request q and returns build(q, found). R's storage is taken
// first, so that an allocation that fails leaves no table behind; the found tables (C++
// storage) are released as soon as the result is built, and when building it fails.
SEXP searchForR(const FactorRequest& q, FoundBuilder build);

}  // namespace vesk::entry

#endif
