/*
 * Emits the double strategy types whose implicit instantiation preorder.h suppresses.
 */
#include "subset/detail/preorder.h"

namespace vesk::subset::detail::Preorder {

template struct Full<double>;
template struct Single1<double>;
template struct Single2<double>;

}  // namespace vesk::subset::detail::Preorder
