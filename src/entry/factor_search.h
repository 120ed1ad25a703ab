#ifndef VESKAL_ENTRY_FACTOR_SEARCH_H
#define VESKAL_ENTRY_FACTOR_SEARCH_H

// The search of a request of R_veskal_factor, without R's API but through the host functions
// of r_host.h (polled from the calling thread only): what it finds and how it ended.

#include <Rinternals.h>

#include <memory>
#include <vector>

#include "entry/factor_request.h"
#include "entry/factor_units.h"
#include "subset/detail/owned_table.h"
#include "subset/detail/table_rows.h"
#include "subset/search_data.h"

namespace vesk::entry {

struct FactorOutcome {
  int status = 0;  // 0 searched, 1 an argument was refused, 2 the native code failed
  double nodes = 0;
  bool interrupted = false;
  SEXP condition = R_NilValue;  // what R signalled to stop the search, if it did
  int threads = 1;              // the threads the search ran on at most
  bool searched = false;        // false when there was nothing to choose
  const char* problem = nullptr;  // with status 1: why the data cannot be searched
};

using PerSizeTable =
    vesk::subset::detail::OwnedTable<double, vesk::subset::detail::Criteria::None>;
using CriterionTable = vesk::subset::detail::OwnedTable<double, vesk::subset::Criteria::Aic>;

// What a search leaves for the result: its outcome, the filled table (one of the two), and the
// model of the forced units alone, which the result ranks with the others when the sizes kept
// hold it.
struct FactorFound {
  FactorOutcome outcome;
  std::unique_ptr<PerSizeTable> perSize;
  std::unique_ptr<CriterionTable> byCriterion;
  std::vector<int> which;
  vesk::subset::detail::ForcedModel<double> forced{0, 0.0, nullptr, 0};
  FactorUnits units;
  vesk::subset::OpenNodes open;  // of a search stopped by its budget
};

// Runs the search of q into found; catches everything, so no C++ exception reaches R.
void runFactorSearch(const FactorRequest& q, FactorFound& found) noexcept;

// Calls f on every model of the found table, the forced one among them; without a search, on
// its one model (if the sizes kept hold it).
template <class F>
void forEachModel(const FactorFound& found, F&& f) {
  if (found.perSize) vesk::subset::detail::forEachModel(found.perSize->table, found.forced, f);
  if (found.byCriterion)
    vesk::subset::detail::forEachModel(found.byCriterion->table, found.forced, f);
  if (!found.perSize && !found.byCriterion && found.forced.size >= 1)
    f(vesk::subset::detail::TableRow<double>{found.forced.size, 1, found.forced.rss,
                                             found.forced.rss, found.forced.vars, true});
}

}  // namespace vesk::entry

#endif
