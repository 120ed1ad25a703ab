/*
 * Compiles the members of Givens<double> here through an explicit instantiation definition.
 */
#include "subset/detail/givens.h"

namespace vesk::subset::detail {

template struct Givens<double>;

}  // namespace vesk::subset::detail
