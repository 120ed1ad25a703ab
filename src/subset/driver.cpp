/*
 * Instantiates the double searches that the header declares extern, so that files including it
 * link to these.
 */
#include "subset/driver.h"

namespace vesk::subset {

template std::int64_t search<double, detail::Criteria::None, NoWatch>(
    const SearchData<double>&, detail::DcaTable<double, detail::Criteria::None>&,
    const SearchOptions<double>&, NoWatch&&);
// A search with another watch type is instantiated where it is called.
template std::int64_t search<double, Criteria::Aic, NoWatch>(
    const SearchData<double>&, detail::DcaTable<double, Criteria::Aic>&,
    const SearchOptions<double>&, NoWatch&&);

}  // namespace vesk::subset
