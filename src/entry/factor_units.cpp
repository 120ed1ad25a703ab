/*
 * Flattens the widths and needs of a request into vectors that the layout points into, so these
 * must not be resized afterwards.
 */
#include "entry/factor_units.h"

namespace vesk::entry {

// Needs {}, {1}, {1, 2} give needStart 0, 0, 1, 3 and needList 0, 0, 1; needList must come in
// empty.
void flattenNeeds(SEXP needs, int count, std::vector<int>& needStart,
                  std::vector<int>& needList) {
  needStart.assign(std::size_t(count) + 1, 0);
  for (int u = 0; u < count; ++u) {
    SEXP need = VECTOR_ELT(needs, u);
    const int length = Rf_length(need);
    for (int e = 0; e < length; ++e) needList.push_back(INTEGER(need)[e] - 1);
    needStart[std::size_t(u) + 1] = int(needList.size());
  }
}

void layOutUnits(const FactorRequest& q, FactorUnits& units) {
  if (q.widths == nullptr && q.needs == R_NilValue) return;
  if (q.widths != nullptr)
    units.widths.assign(q.widths, q.widths + q.units);
  else
    units.widths.assign(std::size_t(q.units), 1);
  units.layout = {q.units, units.widths.data(), nullptr, nullptr};
  if (q.needs != R_NilValue) {
    // Pointers are taken only after this call, since push_back can move the storage.
    flattenNeeds(q.needs, q.units, units.needStart, units.needList);
    units.layout.needStart = units.needStart.data();
    units.layout.needList = units.needList.data();
  }
  units.units = &units.layout;
}

}  // namespace vesk::entry
