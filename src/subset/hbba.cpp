/*
 * Instantiates the heuristic search for double, which the header declares extern.
 */
#include "subset/hbba.h"

namespace vesk::subset {

template int hbba<double>(int, int, int, int, int, const int*, const double*, int, int*, double*,
                          int*, const double*);

}  // namespace vesk::subset
