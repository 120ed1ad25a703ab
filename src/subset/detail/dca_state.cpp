/*
 * Compiles the double search state once for the headers' extern declaration, along with its member
 * templates for the tables and preordering strategies listed.
 */
#include "subset/detail/dca_state.h"

#include "subset/detail/preorder.h"

namespace vesk::subset::detail {

template struct DcaState<double>;
// Instantiating the class does not instantiate its member templates, so each table type needs its
// own line.
template void DcaState<double>::reportSubleading<DcaTable<double, Criteria::None>>(
    DcaTable<double, Criteria::None>&, bool) const;
template void DcaState<double>::reportSubleading<DcaTable<double, Criteria::Aic>>(
    DcaTable<double, Criteria::Aic>&, bool) const;

// The body calls popInto, found through the strategy's namespace, hence the include of preorder.h.
template void DcaState<double>::nextNode<Preorder::Full>(const Preorder::Full<double>&);
template void DcaState<double>::nextNode<Preorder::Single1>(const Preorder::Single1<double>&);
template void DcaState<double>::nextNode<Preorder::Single2>(const Preorder::Single2<double>&);
template DcaState<double>::DcaState(int, int, int, const int*, const double*, int,
                                    const Preorder::Full<double>&);
template DcaState<double>::DcaState(FromTriangle, int, int, const int*, const double*, int,
                                    const Preorder::Full<double>&, const UnitLayout*, SizeRange);

}  // namespace vesk::subset::detail
