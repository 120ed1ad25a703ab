#ifndef VESKAL_SUBSET_SCALED_SEARCH_H
#define VESKAL_SUBSET_SCALED_SEARCH_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "subset/aic.h"
#include "subset/detail/dca_table.h"
#include "subset/detail/kernels/triangle.h"
#include "subset/driver.h"
#include "subset/search_data.h"

namespace vesk::subset {

// The search of the entries, free of the data's units: the same table (the same subsets, the
// RSS in the data's units) whatever the scale of each column and of the response.
//
// The bounds multiply up to six entries of a factor (the pair bound of detail/pair_bound.h sums
// products such as b.b (a.y)^2), so data of scale 1e-85 underflow to zero there and data of
// scale 1e80 overflow, and subtrees are cut that hold the best subsets. The search therefore
// runs on the factor with every column, the response's included, whose largest entry lies
// outside 2^-64 .. 2^64 multiplied by the power of two that brings that entry into [1, 2)
// (within that range products of six entries stay far inside the doubles, and data of ordinary
// units are searched as they are, bit for bit). Multiplying a column by a power of two is exact
// and every operation of the search is homogeneous in each column, so the scaled search takes
// the same decisions as an unscaled one would in exact arithmetic range, and its RSS are those
// of the data times 4^e, e the response's exponent, undone exactly at the end; the criterion
// values are then those of the data's RSS, computed as an unscaled search computes them.
//
// What no scaling can report is refused (problem set, the table then not to be read): a column
// whose norm (an entry of the factor) exceeds the largest double, an RSS of the table above
// it, or a response whose sum of squares is below the smallest normal double (every RSS would
// lose its digits).
struct ScaledOutcome {
  std::int64_t nodes = 0;
  const char* problem = nullptr;
};

namespace detail {

constexpr double kLog2 = 0.69314718055994531;
// Columns whose largest entry has a binary exponent within this of zero are left as they are.
constexpr int kUnscaledExponents = 64;

// The factor of d ((nvar + 1) x (nvar + 1), zero below the diagonal) with column c multiplied
// by 2^exponent[c], the response last.
template <class T>
struct ScaledFactor {
  int order = 0;
  std::vector<T> r;
  std::vector<int> exponent;
  bool finite = true;  // false: an entry of the factor (a norm of the data) overflowed

  int responseExponent() const { return exponent.back(); }
};

template <class T>
ScaledFactor<T> scaledFactor(const SearchData<T>& d) {
  ScaledFactor<T> out;
  out.order = d.nvar + 1;
  const int order = out.order;
  out.r = d.upperTriangular ? upperTriangleOf(order, d.z, d.ldz).r
                            : triangleOf(d.rows, order, d.z, d.ldz).r;
  out.exponent.assign(std::size_t(order), 0);
  for (int c = 0; c < order; ++c) {
    T* column = out.r.data() + std::size_t(c) * std::size_t(order);
    T largest = 0;
    for (int i = 0; i <= c; ++i) largest = std::max(largest, std::abs(column[i]));
    if (!std::isfinite(largest)) {
      out.finite = false;
      return out;
    }
    if (!(largest > T(0))) continue;
    const int e = -std::ilogb(largest);
    if (std::abs(e) <= kUnscaledExponents) continue;
    out.exponent[std::size_t(c)] = e;
    for (int i = 0; i <= c; ++i) column[i] = std::ldexp(column[i], e);
  }
  return out;
}

// The response's sum of squares in the data's units, from its scaled column.
template <class T>
T responseSquares(const ScaledFactor<T>& f) {
  const T* column = f.r.data() + std::size_t(f.order - 1) * std::size_t(f.order);
  T sum = 0;
  for (int i = 0; i < f.order; ++i) sum += column[i] * column[i];
  return std::ldexp(sum, -2 * f.responseExponent());
}

// An RSS of the scaled search in the data's units; the markers of the table (the largest
// finite value of an empty slot, -Inf of a closed size) stay as they are. Sets overflow when
// the RSS exceeds the largest double.
template <class T>
T unscaledRss(T rss, int responseExponent, bool& overflow) {
  if (!std::isfinite(rss) || rss == std::numeric_limits<T>::max()) return rss;
  const T out = std::ldexp(rss, -2 * responseExponent);
  if (std::isinf(out)) overflow = true;
  return out;
}

// Per size: the RSS of every slot. Returns whether one overflowed.
template <class T>
bool unscaleTable(DcaTable<T, Criteria::None>& table, int responseExponent,
                  const UnitLayout* /*units*/) {
  bool overflow = false;
  const std::size_t slots = std::size_t(table.nvar - table.mark) * std::size_t(table.nbest);
  for (std::size_t t = 0; t < slots; ++t)
    table.slotRss[t] = unscaledRss(table.slotRss[t], responseExponent, overflow);
  return overflow;
}

// By criterion: the RSS of every filled slot, and its criterion value from that RSS (as
// addSubset computes it, the penalty charged per column of the units, nullptr: one each).
template <class T>
bool unscaleTable(DcaTable<T, Criteria::Aic>& table, int responseExponent,
                  const UnitLayout* units) {
  bool overflow = false;
  for (int t = 0; t < table.nbest; ++t) {
    const int size = table.slotSize[t];
    if (size < 1) continue;
    const T rss = unscaledRss(table.slotRss[t], responseExponent, overflow);
    int columns = size;
    if (units != nullptr) {
      columns = 0;
      for (int l = 0; l < size; ++l) columns += units->widths[table.varsOf(t)[l]];
    }
    table.slotRss[t] = rss;
    table.slotAic[t] = table.criterion.value(columns, rss);
  }
  return overflow;
}

// The criterion of a table, set for the search on RSS of the data times 2^(2e) (nothing per
// size): an information criterion takes the factor into the log of the observations
// (log(rss) = log(scaled rss) - 2e log 2, up to rounding), Cp and adjusted R2 into their scale
// (exactly), so that the criterion values are those of the data's RSS. Returns the criterion
// as it was, for restoreCriterion.
struct NoCriterion {};
template <class T>
NoCriterion scaleCriterion(DcaTable<T, Criteria::None>& /*table*/, int /*responseExponent*/) {
  return {};
}
template <class T>
vesk::subset::Criteria::Aic<T> scaleCriterion(DcaTable<T, Criteria::Aic>& table, int responseExponent) {
  const vesk::subset::Criteria::Aic<T> ofData = table.criterion;
  if (table.criterion.form == vesk::subset::Criteria::Form::Information)
    table.criterion.logNobs += T(2 * responseExponent) * T(kLog2);
  else
    table.criterion.scale = std::ldexp(table.criterion.scale, 2 * responseExponent);
  return ofData;
}
template <class T>
void restoreCriterion(DcaTable<T, Criteria::None>& /*table*/, NoCriterion /*saved*/) {}
template <class T>
void restoreCriterion(DcaTable<T, Criteria::Aic>& table, const vesk::subset::Criteria::Aic<T>& saved) {
  table.criterion = saved;
}

// Initial cuts for the scaled search: per size the RSS cuts times 2^(2e), exactly; by
// criterion the value raised by a margin far above the rounding of the scaled criterion (a
// higher cut only cuts less).
template <class T>
std::vector<T> scaledCuts(const DcaTable<T, Criteria::None>& table, const T* cuts,
                          int responseExponent) {
  std::vector<T> out(cuts, cuts + (table.nvar - table.mark));
  for (T& cut : out)
    if (std::isfinite(cut)) cut = std::ldexp(cut, 2 * responseExponent);
  return out;
}
template <class T>
std::vector<T> scaledCuts(const DcaTable<T, Criteria::Aic>& table, const T* cuts,
                          int responseExponent) {
  const T shift = std::abs(T(2 * responseExponent) * T(kLog2));
  const T nobs = T(table.criterion.nobs);
  T cut = cuts[0];
  if (std::isfinite(cut)) cut += T(1e-9) * (std::abs(cut) + nobs * (shift + T(1)));
  return {cut};
}

}  // namespace detail

// The search of d into table by o (see search()), on the scaled factor of d. The table holds
// the RSS in the data's units afterwards, unless problem is set.
template <class T, template <class> class C, class Watch = NoWatch>
ScaledOutcome scaledSearch(const SearchData<T>& d, detail::DcaTable<T, C>& table,
                           const SearchOptions<T>& o, Watch&& watch = Watch()) {
  ScaledOutcome outcome;
  const detail::ScaledFactor<T> factor = detail::scaledFactor(d);
  if (!factor.finite) {
    outcome.problem =
        "a column's norm exceeds the largest double: divide the data by a power of ten";
    return outcome;
  }
  const T squares = detail::responseSquares(factor);
  if (squares > T(0) && squares < std::numeric_limits<T>::min()) {
    outcome.problem =
        "the response's sum of squares is below the smallest positive normal double: multiply "
        "the data by a power of ten";
    return outcome;
  }
  const int e = factor.responseExponent();
  SearchData<T> scaled = d;
  scaled.rows = factor.order;
  scaled.z = factor.r.data();
  scaled.ldz = factor.order;
  scaled.upperTriangular = true;
  SearchOptions<T> options = o;
  std::vector<T> cuts;
  if (o.initialCuts != nullptr) {
    cuts = detail::scaledCuts(table, o.initialCuts, e);
    options.initialCuts = cuts.data();
  }
  const auto ofData = detail::scaleCriterion(table, e);
  outcome.nodes = search(scaled, table, options, std::forward<Watch>(watch));
  detail::restoreCriterion(table, ofData);
  if (e != 0 && detail::unscaleTable(table, e, d.units))
    outcome.problem =
        "a residual sum of squares exceeds the largest double: divide the data by a power of ten";
  return outcome;
}

}  // namespace vesk::subset

#endif
