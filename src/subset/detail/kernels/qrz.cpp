/*
 * Emits the double kernels that qrz.h declares extern.
 */
#include "subset/detail/kernels/qrz.h"

namespace vesk::subset::detail {

template struct Qrz<double>;
// Instantiating the struct skips its member templates, so these are named separately.
template void Qrz<double>::bounds<double*>(int, const double*, int, double*,
                                           std::vector<Givens<double>>&);
template void Qrz<double>::permute<int*>(int, const double*, int, int*, double*, int);

}  // namespace vesk::subset::detail
