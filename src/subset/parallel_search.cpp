/*
 * Compiles both threaded searches once, for double values and no watch.
 */
#include "subset/parallel_search.h"

namespace vesk::subset {

// The header's extern template suppresses implicit instantiation, so callers need this definition
// to link.
template std::int64_t searchPerSizeParallel<double, NoWatch>(
    Method, const SearchData<double>&, detail::DcaTable<double, detail::Criteria::None>&,
    const double*, int, NoWatch&&);
template std::int64_t searchCriterionParallel<double, NoWatch>(
    Method, const SearchData<double>&, detail::DcaTable<double, Criteria::Aic>&,
    const Criteria::Aic<double>&, double, int, NoWatch&&);

}  // namespace vesk::subset
