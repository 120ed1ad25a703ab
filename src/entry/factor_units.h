#ifndef VESKAL_ENTRY_FACTOR_UNITS_H
#define VESKAL_ENTRY_FACTOR_UNITS_H

// The unit layout a search of R_veskal_factor (and the needs R_veskal_glm) reads (subset/detail/unit_layout.h), built from
// the request's widths and needs (needs as 0-based unit numbers). Storage of its own, so that
// the layout outlives nothing of R's.

#include <vector>

#include "entry/factor_request.h"
#include "subset/detail/unit_layout.h"

namespace vesk::entry {

struct FactorUnits {
  std::vector<int> widths;
  std::vector<int> needStart;
  std::vector<int> needList;
  vesk::subset::detail::UnitLayout layout{0, nullptr, nullptr, nullptr};
  // The layout, or nullptr when every column is a unit without needs.
  const vesk::subset::detail::UnitLayout* units = nullptr;

  // Columns of unit u.
  int widthOf(int u) const { return units == nullptr ? 1 : widths[std::size_t(u)]; }
};

// The needs of count units, a list of integer vectors of 1-based unit numbers (checked), as
// the offsets (count + 1) and the list of 0-based unit numbers a UnitLayout reads. Allocates.
void flattenNeeds(SEXP needs, int count, std::vector<int>& needStart, std::vector<int>& needList);

// The layout of q's units into units; none when q has neither widths nor needs. Allocates:
// the caller catches what it throws.
void layOutUnits(const FactorRequest& q, FactorUnits& units);

}  // namespace vesk::entry

#endif
