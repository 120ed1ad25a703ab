#ifndef VESKAL_SUBSET_DETAIL_OVERFLOW_CHECKS_H
#define VESKAL_SUBSET_DETAIL_OVERFLOW_CHECKS_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace vesk::subset::detail {

// Checks that array lengths and counts fit the integer types that carry them.

// a * b for the length of an array; a product that does not fit in std::size_t is a request
// that no machine can serve, reported as the allocation failure it would become.
inline std::size_t checkedProduct(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) throw std::bad_alloc();
  return a * b;
}

// Slot numbers and heap positions are ints: a table with more slots cannot be indexed.
inline std::size_t checkedSlotCount(std::size_t a, std::size_t b) {
  const std::size_t count = checkedProduct(a, b);
  if (count > std::size_t(INT_MAX)) throw std::bad_alloc();
  return count;
}

// A 64-bit node count where an int must carry it: counts beyond INT_MAX read as INT_MAX.
inline int clampedCount(std::int64_t count) { return count > INT_MAX ? INT_MAX : int(count); }

}  // namespace vesk::subset::detail

#endif
