/*
 * Instantiates the two double forms of the search, per size and by criterion, that the header
 * declares extern, so including files need not generate them.
 */
#include "subset/xbba.h"

namespace vesk::subset {

template int xbba<double>(const char*, int*, int, int, int, int, int, const int*, const double*,
                          int, int*, double*, int*);
template int xbba<double, Criteria::Aic>(const char*, int*, int, int, int, int, int, const int*,
                                         const double*, int, int*, double*, double*, int*, int*,
                                         const Criteria::Aic<double>&);

}  // namespace vesk::subset
