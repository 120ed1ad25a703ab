#ifndef VESKAL_SUBSET_DETAIL_GLM_DATA_H
#define VESKAL_SUBSET_DETAIL_GLM_DATA_H

#include <cstddef>

#include "subset/detail/glm_family.h"

namespace vesk::subset::detail {

// The data of a GLM search, read in place: n rows of positive prior weight, the design
// columns (column-major, n x ncol), the response (a proportion for the binomial), the prior
// weights (with the trials of a binomial folded in) and the offset. The columns are grouped
// into units that enter and leave together: unit u holds columns unitStart[u] ..
// unitStart[u + 1] - 1; the first `mark` units are kept in every subset. A unit may need
// others (marginality): needs[needStart[u] .. needStart[u + 1] - 1] are the units it needs.
struct GlmData {
  GlmFamily family = GlmFamily::Binomial;
  int n = 0;
  int ncol = 0;
  const double* x = nullptr;
  const double* y = nullptr;
  const double* weight = nullptr;
  const double* offset = nullptr;
  int units = 0;
  const int* unitStart = nullptr;  // units + 1 entries
  const int* needStart = nullptr;  // units + 1 entries, or nullptr when no unit needs another
  const int* needs = nullptr;
  int mark = 0;
  int interceptColumn = -1;  // the column of ones, or -1 without an intercept
  double saturated = 0;      // P at the saturated fit: -sum w_i b*(y_i)

  const double* column(int c) const { return x + std::size_t(c) * std::size_t(n); }
  int width(int u) const { return unitStart[u + 1] - unitStart[u]; }
};

}  // namespace vesk::subset::detail

#endif
