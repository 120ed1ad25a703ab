/*
 * Instantiates both tables for double here, matching the header's extern template declarations.
 */
#include "subset/detail/dca_table.h"

namespace vesk::subset::detail {

template struct DcaTable<double, Criteria::None>;
template struct DcaTable<double, vesk::subset::Criteria::Aic>;

}  // namespace vesk::subset::detail
