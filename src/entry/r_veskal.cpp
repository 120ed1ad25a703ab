#include "entry/r_veskal.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "entry/entry_checks.h"
#include "subset/aic.h"
#include "subset/detail/sizes.h"
#include "subset/drivers.h"
#include "subset/hbba.h"
#include "subset/xbba.h"

namespace {

using vesk::subset::SearchData;
using vesk::subset::Criteria::Aic;
using vesk::subset::detail::DcaTable;
namespace detail = vesk::subset::detail;
using detail::checkedProduct;
using detail::checkedSlotCount;
using detail::clampedCount;

using vesk::subset::Method;

// The entry's names: the whole names of the methods, and every name that begins with "xbba",
// which the xbba driver then accepts ("xbba1", "xbba2") or refuses.
enum class Route { Own, Hbba, Xbba, Unknown };

Route routeOf(const char* name, Method method) {
  if (std::strncmp(name, "xbba", 4) == 0) return Route::Xbba;
  if (method == Method::Hbba) return Route::Hbba;
  return method == Method::Unknown ? Route::Unknown : Route::Own;
}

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

void perSizeBranch(const EntryArgs& a) {
  const std::size_t nslots = checkedSlotCount(std::size_t(a.nvar - a.mark), std::size_t(a.nbest));
  std::vector<int> slotHeap(nslots);
  std::vector<double> slotRss(nslots);
  std::vector<int> slotVars(checkedProduct(nslots, std::size_t(a.nvar)));
  checkedProduct(checkedProduct(std::size_t(a.nvar), std::size_t(a.nbest)),
                 std::size_t(a.ldInclusion));

  *a.status = 0;
  const Method method = vesk::subset::methodNamed(a.method);
  const Route route = routeOf(a.method, method);
  if (route == Route::Unknown) {
    *a.status = 1;
    return;
  }

  int count = 0;
  if (route == Route::Hbba) {
    count = vesk::subset::hbba<double>(a.nobs, a.nvar, a.mark, a.nbest, a.radius, a.which, a.z,
                                       a.nobs, slotHeap.data(), slotRss.data(), slotVars.data(),
                                       a.tolerance + a.mark);
  } else if (route == Route::Xbba) {
    count = vesk::subset::xbba<double>(a.method, a.status, a.nobs, a.nvar, a.mark, a.nbest,
                                       a.radius, a.which, a.z, a.nobs, slotHeap.data(),
                                       slotRss.data(), slotVars.data());
  } else {
    DcaTable<double, detail::Criteria::None> table(a.nvar, a.mark, a.nbest, slotHeap.data(),
                                                   slotRss.data(), slotVars.data());
    count =
        clampedCount(vesk::subset::searchPerSize(method, a.data(), table, a.tolerance + a.mark));
  }
  *a.nodeCount = count;
  if (*a.status != 0) return;

  // Row (m-1)*nbest + b of the outputs holds rank b of size m.
  const std::size_t nbest = std::size_t(a.nbest);
  for (int m = a.mark + 1; m <= a.nvar; ++m) {
    for (std::size_t b = 0; b < nbest; ++b) {
      const std::size_t row = std::size_t(m - 1) * nbest + b;
      const int slot = slotHeap[std::size_t(m - a.mark - 1) * nbest + b];
      a.subsetRss[row] = slotRss[slot];
      markIncluded(slotVars.data() + std::size_t(slot) * std::size_t(a.nvar), m,
                   a.inclusion + row * std::size_t(a.ldInclusion));
    }
  }
}

void criterionBranch(const EntryArgs& a) {
  Aic<double> aic;
  aic.penalty = a.penalty;
  aic.loglik.nobs = a.nobs;
  aic.loglik.logNobs = std::log(double(a.nobs));

  const std::size_t nslots = checkedSlotCount(std::size_t(a.nbest), 1);
  std::vector<int> slotHeap(nslots);
  std::vector<double> slotRss(nslots);
  std::vector<double> slotAic(nslots);
  std::vector<int> slotSize(nslots);
  std::vector<int> slotVars(checkedProduct(nslots, std::size_t(a.nvar)));
  checkedProduct(nslots, std::size_t(a.ldInclusion));

  *a.status = 0;
  const Method method = vesk::subset::methodNamed(a.method);
  const Route route = routeOf(a.method, method);
  if (route == Route::Unknown) {
    *a.status = 1;
    return;
  }

  int count = 0;
  if (route == Route::Xbba) {
    count = vesk::subset::xbba<double, Aic>(
        a.method, a.status, a.nobs, a.nvar, a.mark, a.nbest, a.radius, a.which, a.z, a.nobs,
        slotHeap.data(), slotRss.data(), slotAic.data(), slotSize.data(), slotVars.data(), aic);
  } else {
    DcaTable<double, Aic> table(a.nvar, a.nbest, slotHeap.data(), slotRss.data(), slotAic.data(),
                                slotSize.data(), slotVars.data(), aic);
    // Only "hbba" reads its tolerance.
    const double factor = method == Method::Hbba ? a.tolerance[0] : 1.0;
    count = clampedCount(vesk::subset::searchCriterion(method, a.data(), table, aic, factor));
  }
  *a.nodeCount = count;
  if (*a.status != 0) return;

  for (std::size_t i = 0; i < nslots; ++i) {
    const int slot = slotHeap[i];
    a.subsetRss[i] = slotRss[slot];
    a.subsetAic[i] = slotAic[slot];
    markIncluded(slotVars.data() + std::size_t(slot) * std::size_t(a.nvar), slotSize[slot],
                 a.inclusion + i * std::size_t(a.ldInclusion));
  }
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
  try {
    if (args.penalty == 0.0)
      perSizeBranch(args);
    else
      criterionBranch(args);
  } catch (...) {
    *status = 2;
  }
}
