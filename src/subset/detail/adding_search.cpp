/*
 * Instantiates the double search once; run, a member template, is left out.
 */
#include "subset/detail/adding_search.h"

namespace vesk::subset::detail {

template class AddingSearch<double>;

}  // namespace vesk::subset::detail
