/*
 * Supplies the Givens<double> members that the header's extern template leaves to the linker.
 */
#include "subset/detail/kernels/givens.h"

namespace vesk::subset::detail {

template struct Givens<double>;

}  // namespace vesk::subset::detail
