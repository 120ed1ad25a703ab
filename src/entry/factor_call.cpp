/*
 * Runs a factor search into a heap-allocated table, then has the caller's builder turn it into an
 * R object under R_UnwindProtect. The stop record is installed just for the duration of the
 * search.
 */
#include "entry/factor_call.h"

#include <new>

#include "entry/r_host.h"

namespace vesk::entry {
namespace {

struct BuildArgs {
  const FactorRequest* request;
  const FactorFound* found;
  FoundBuilder build;
};

SEXP buildResult(void* data) {
  const BuildArgs& args = *static_cast<const BuildArgs*>(data);
  return args.build(*args.request, *args.found);
}

void releaseFound(void* data, Rboolean /*jump*/) { delete static_cast<FactorFound*>(data); }

}  // namespace

SEXP searchForR(const FactorRequest& q, FoundBuilder build) {
  SEXP record = PROTECT(newSearchStopRecord());
  SEXP token = PROTECT(R_MakeUnwindCont());
  FactorFound* found = new (std::nothrow) FactorFound;
  if (found == nullptr) Rf_error("the search could not obtain the memory it needs");
  setSearchStopRecord(record);
  runFactorSearch(q, *found);
  setSearchStopRecord(R_NilValue);
  // The condition is reachable through record, which stays protected until the result is built, so
  // the builder may allocate.
  found->outcome.condition = VECTOR_ELT(record, 0);
  // releaseFound runs when the result is built and when building it fails.
  BuildArgs args{&q, found, build};
  SEXP result = R_UnwindProtect(buildResult, &args, releaseFound, found, token);
  UNPROTECT(2);
  return result;
}

}  // namespace vesk::entry
