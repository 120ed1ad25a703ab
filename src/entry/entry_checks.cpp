/*
 * Validates the sizes, pointers and numbers of a search with functions that keep no state and
 * return at the first failure. rawEntryProblem chains several of them over pointer arguments: the
 * pointers are tested before they are dereferenced, and the shape before nobs and nvar bound a
 * loop over an array. Checks that derive a length from nvar and mark do not test those two again,
 * so shapeProblem has to pass first.
 */
#include "entry/entry_checks.h"

#include <cmath>
#include <cstring>

namespace vesk::entry {

const char* shapeProblem(const SearchShape& shape) {
  if (shape.nvar < 1) return "`nvar` must be at least 1";
  if (shape.mark < 0 || shape.mark >= shape.nvar) return "`mark` must lie in 0 .. nvar - 1";
  if (shape.nbest < 1) return "`nbest` must be at least 1";
  if (shape.nobs <= shape.nvar) return "`nobs` must exceed the number of candidate columns";
  return nullptr;
}

const char* fewRowsProblem(int nobs, bool singleColumns, bool sizesGiven, int largest) {
  if (nobs >= 1 && singleColumns && sizesGiven && largest < nobs) return nullptr;
  return "`nobs` must exceed the number of candidate columns, unless the units are single "
         "columns without needs and `sizeRange` keeps every size below nobs";
}

const char* penaltyProblem(double penalty) {
  return std::isfinite(penalty) ? nullptr : "`penalty` must be finite";
}

// Methods other than hbba pass unread, even with a null tolerance. Per size, nvar 5 and mark 1
// read entries 1 to 3, while mark 4 makes first 4 and last 3, so no entry is read.
const char* toleranceProblem(const char* method, bool perSize, const SearchShape& shape,
                             const double* tolerance) {
  if (std::strcmp(method, "hbba") != 0) return nullptr;
  if (tolerance == nullptr) return "`tolerance` is missing";
  const int first = perSize ? shape.mark : 0;
  const int last = perSize ? shape.nvar - 2 : 0;
  for (int h = first; h <= last; ++h)
    if (!std::isfinite(tolerance[h]) || !(tolerance[h] >= 1.0))
      return "`tolerance` must be finite and at least 1";
  return nullptr;
}

const char* initialCutsProblem(bool perSize, const SearchShape& shape, const double* cuts,
                               std::size_t length) {
  // A mark above nvar would wrap to a huge count in this cast. With nvar 5 and mark 2, three
  // values are wanted, for sizes 3, 4 and 5.
  const std::size_t wanted = perSize ? std::size_t(shape.nvar - shape.mark) : 1;
  if (length != wanted || cuts == nullptr)
    return perSize ? "`initialCuts` must have one value per size searched"
                   : "`initialCuts` must be one value by criterion";
  for (std::size_t i = 0; i < length; ++i)
    if (std::isnan(cuts[i])) return "`initialCuts` must not be NaN";
  return nullptr;
}

const char* widthsProblem(const int* widths, int count, int nvar) {
  if (count < 1) return "`widths` must have an entry per unit";
  // Summed in a wider type, so that large widths cannot overflow int and land on nvar by accident.
  long long sum = 0;
  for (int u = 0; u < count; ++u) {
    if (widths[u] < 1) return "`widths` must be whole numbers, each at least 1";
    sum += widths[u];
  }
  if (sum != nvar) return "`widths` must sum to the number of candidate columns, ncol(factor) - 1";
  return nullptr;
}

const char* needsProblem(int unit, const int* need, int length, int count, int mark) {
  for (int e = 0; e < length; ++e) {
    const int needed = need[e];
    if (needed < 1 || needed > count) return "every unit in `needs` must lie in 1 .. units";
    // unit counts from 0 but need from 1, so unit 2 appears in need as 3.
    if (needed == unit + 1) return "no unit in `needs` may need itself";
    // The kept units have the numbers 1 to mark in need, so a larger number is a free unit.
    if (unit < mark && needed > mark)
      return "a forced unit must not need a free one in `needs` (it would force it)";
  }
  return nullptr;
}

const char* sizeRangeProblem(int smallest, int largest, int count, int mark) {
  if (smallest > largest) return "`sizeRange` must not have its smallest size above its largest";
  // With mark 2 and count 5, the range 2 to 3 passes, but 2 to 2 fails because it leaves no free
  // unit to choose.
  if (smallest < mark || largest <= mark || largest > count)
    return "`sizeRange` must lie in mark .. units, its largest size above mark";
  return nullptr;
}

bool allFinite(const double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

bool upperTriangleFinite(const double* matrix, int order, int ld) {
  // Column c has c + 1 entries down to its diagonal.
  for (int c = 0; c < order; ++c)
    if (!allFinite(matrix + std::size_t(c) * std::size_t(ld), std::size_t(c) + 1)) return false;
  return true;
}

const char* rawEntryProblem(char* const* method, const int* nobs, const int* ldInclusion,
                            const int* nvar, const int* mark, const int* nbest, const int* radius,
                            const int* which, const double* z, const double* subsetRss,
                            const double* subsetAic, const int* inclusion, const double* penalty,
                            const double* tolerance, const int* nodeCount) {
  // tolerance is not tested here, because toleranceProblem accepts a null one for methods that do
  // not read it.
  if (method == nullptr || *method == nullptr || nobs == nullptr || ldInclusion == nullptr ||
      nvar == nullptr || mark == nullptr || nbest == nullptr || radius == nullptr ||
      which == nullptr || z == nullptr || subsetRss == nullptr || subsetAic == nullptr ||
      inclusion == nullptr || penalty == nullptr || nodeCount == nullptr)
    return "an argument is missing";
  const SearchShape shape{*nobs, *nvar, *mark, *nbest};
  if (const char* problem = shapeProblem(shape)) return problem;
  if (*ldInclusion < *nvar) return "`ldInclusion` must be at least nvar";
  for (int i = 0; i < *nvar; ++i)
    if (which[i] < 0 || which[i] >= *ldInclusion)
      return "every entry of `which` must lie in 0 .. ldInclusion - 1";
  if (const char* problem = penaltyProblem(*penalty)) return problem;
  if (const char* problem = toleranceProblem(*method, *penalty == 0.0, shape, tolerance))
    return problem;
  // z has one column more than nvar: nobs 100 and nvar 4 give 500 values.
  if (!allFinite(z, std::size_t(*nobs) * (std::size_t(*nvar) + 1))) return "`z` must be finite";
  return nullptr;
}

}  // namespace vesk::entry
