#include <R_ext/Rdynload.h>

#include "entry/r_veskal.h"

namespace {

// void (*)() first: a cast between unrelated function types goes through the generic one.
const R_CMethodDef cMethods[] = {
    {"R_veskal", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&R_veskal)), 16, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" void R_init_veskal(DllInfo* dll) {
  R_registerRoutines(dll, cMethods, nullptr, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
