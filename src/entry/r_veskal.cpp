#include "entry/r_veskal.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "entry/entry_checks.h"
#include "subset/aic.h"
#include "subset/detail/overflow_checks.h"
#include "subset/detail/owned_table.h"
#include "subset/detail/table_rows.h"
#include "subset/driver.h"
#include "subset/scaled_search.h"

namespace {

using vesk::subset::Method;
using vesk::subset::SearchData;
using vesk::subset::SearchOptions;
using vesk::subset::Criteria::Aic;
namespace detail = vesk::subset::detail;
using detail::checkedProduct;
using detail::DcaTable;
using detail::TableRow;

struct EntryArgs {
  const char* method;
  int nobs;
  int ldInclusion;
  int nvar;
  int mark;
  int nbest;
  int radius;
  const int* which;
  const double* z;
  double* subsetRss;
  double* subsetAic;
  int* inclusion;
  double penalty;
  const double* tolerance;
  int* nodeCount;
  int* status;

  SearchData<double> data() const { return {nobs, nvar, mark, radius, which, z, nobs}; }
};

// Sets the ones of a variable list in one inclusion row; negative entries mark no variable.
void markIncluded(const int* vars, int count, int* row) {
  for (int l = 0; l < count; ++l)
    if (vars[l] >= 0) row[vars[l]] = 1;
}

// Matches the method name; an unknown one sets status 1 (and node count -1 for a name that
// begins with "xbba", as the xbba driver reports the names of its family it does not know).
bool knownMethod(const EntryArgs& a, Method method) {
  if (method != Method::Unknown) return true;
  *a.status = 1;
  if (std::strncmp(a.method, "xbba", 4) == 0) *a.nodeCount = -1;
  return false;
}

// Row (m-1)*nbest + b of the outputs holds rank b + 1 of size m.
void exportRow(const EntryArgs& a, const TableRow<double>& row) {
  const std::size_t r =
      std::size_t(row.size - 1) * std::size_t(a.nbest) + std::size_t(row.rank - 1);
  a.subsetRss[r] = row.rss;
  markIncluded(row.vars, row.size, a.inclusion + r * std::size_t(a.ldInclusion));
}

// Row b of the outputs holds rank b + 1.
void exportCriterionRow(const EntryArgs& a, const TableRow<double>& row) {
  const std::size_t r = std::size_t(row.rank - 1);
  a.subsetRss[r] = row.rss;
  a.subsetAic[r] = row.value;
  markIncluded(row.vars, row.size, a.inclusion + r * std::size_t(a.ldInclusion));
}

// The search of the method over the data, with the tolerance factors of "hbba" from size
// mark + 1 on (per size) or the first one (by criterion); the entry runs on one thread.
template <template <class> class C>
void searchAndExport(const EntryArgs& a, DcaTable<double, C>& table, const double* tolerance) {
  const Method method = vesk::subset::methodNamed(a.method);
  if (!knownMethod(a, method)) return;
  SearchOptions<double> options{method};
  options.tolerance = tolerance;
  const vesk::subset::ScaledOutcome outcome = vesk::subset::scaledSearch(a.data(), table, options);
  if (outcome.problem != nullptr) {
    *a.status = 1;
    return;
  }
  *a.nodeCount = detail::clampedCount(outcome.nodes);
  detail::forEachRow(table, [&a](const TableRow<double>& row) {
    if constexpr (std::is_same_v<C<double>, Aic<double>>)
      exportCriterionRow(a, row);
    else
      exportRow(a, row);
  });
}

void perSizeBranch(const EntryArgs& a) {
  detail::OwnedTable<double, detail::Criteria::None> owned(a.nvar, a.mark, a.nbest);
  checkedProduct(checkedProduct(std::size_t(a.nvar), std::size_t(a.nbest)),
                 std::size_t(a.ldInclusion));
  *a.status = 0;
  searchAndExport(a, owned.table, a.tolerance + a.mark);
}

void criterionBranch(const EntryArgs& a) {
  Aic<double> aic;
  aic.penalty = a.penalty;
  aic.loglik.nobs = a.nobs;
  aic.loglik.logNobs = std::log(double(a.nobs));
  detail::OwnedTable<double, Aic> owned(a.nvar, a.nbest, aic);
  checkedProduct(std::size_t(a.nbest), std::size_t(a.ldInclusion));
  *a.status = 0;
  searchAndExport(a, owned.table, a.tolerance);
}

}  // namespace

extern "C" void R_veskal(char** method, int* nobs, int* ldInclusion, int* nvar, int* mark,
                         int* nbest, int* radius, int* which, double* z, double* subsetRss,
                         double* subsetAic, int* inclusion, double* penalty, double* tolerance,
                         int* nodeCount, int* status) {
  if (status == nullptr) return;
  // Arguments that break the search's preconditions are refused before any work.
  if (vesk::entry::rawEntryProblem(method, nobs, ldInclusion, nvar, mark, nbest, radius, which, z,
                                   subsetRss, subsetAic, inclusion, penalty, tolerance,
                                   nodeCount) != nullptr) {
    *status = 1;
    return;
  }
  const EntryArgs args{*method,   *nobs, *ldInclusion, *nvar,     *mark,     *nbest,   *radius,
                       which,     z,     subsetRss,    subsetAic, inclusion, *penalty, tolerance,
                       nodeCount, status};
  // Nothing thrown may cross into the host: the searches only throw for want of storage, and
  // every object they built is released by then; the outputs are written after the search.
  // The search runs on the triangular factor of z, which takes (nvar + 1)^2 values however
  // many rows z has.
  try {
    if (args.penalty == 0.0)
      perSizeBranch(args);
    else
      criterionBranch(args);
  } catch (...) {
    *status = 2;
  }
}
