// Array-size arithmetic and node-count clamping (subset/detail/overflow_checks.h).

#include "subset/detail/overflow_checks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace {

using vesk::subset::detail::checkedProduct;
using vesk::subset::detail::checkedSlotCount;
using vesk::subset::detail::clampedCount;

// As a factor, this value leaves a product representable only when the other factor is 0 or 1.
constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();

TEST(CheckedProduct, ExactProductsAndOverflowAsAllocationFailure) {
  EXPECT_EQ(checkedProduct(0, kMaxSize), 0u);
  EXPECT_EQ(checkedProduct(kMaxSize, 0), 0u);
  EXPECT_EQ(checkedProduct(1, kMaxSize), kMaxSize);
  EXPECT_EQ(checkedProduct(6, 7), 42u);
  EXPECT_EQ(checkedProduct(kMaxSize / 3, 3), kMaxSize / 3 * 3);
  // The maximum of a 32- or 64-bit size_t is divisible by 3, so the line above reaches it exactly;
  // one more in the quotient would wrap to 2.
  EXPECT_THROW(checkedProduct(kMaxSize / 3 + 1, 3), std::bad_alloc);
  // With a 64-bit size_t this product is 2^64, which wraps to 0 and would pass for an empty array.
  EXPECT_THROW(checkedProduct(std::size_t(1) << 32, std::size_t(1) << 32), std::bad_alloc);
}

TEST(CheckedSlotCount, AtMostIntMaxSlots) {
  EXPECT_EQ(checkedSlotCount(1, std::size_t(INT_MAX)), std::size_t(INT_MAX));
  // The limit holds for the product, not for each factor.
  EXPECT_EQ(checkedSlotCount(0, kMaxSize), 0u);
  EXPECT_THROW(checkedSlotCount(1, std::size_t(INT_MAX) + 1), std::bad_alloc);
  // About 6.4e9 fits a 64-bit size_t, so here the int limit throws, not wraparound.
  EXPECT_THROW(checkedSlotCount(3, std::size_t(INT_MAX)), std::bad_alloc);
  EXPECT_THROW(checkedSlotCount(kMaxSize, 2), std::bad_alloc);
}

TEST(ClampedCount, CountsBeyondIntMaxReadAsIntMax) {
  EXPECT_EQ(clampedCount(0), 0);
  // Only the upper end is clamped; negative values pass through.
  EXPECT_EQ(clampedCount(-1), -1);
  EXPECT_EQ(clampedCount(INT_MAX), INT_MAX);
  EXPECT_EQ(clampedCount(std::int64_t(INT_MAX) + 1), INT_MAX);
  // The low 32 bits of 2^40 are zero, so plain narrowing would give 0.
  EXPECT_EQ(clampedCount(std::int64_t(1) << 40), INT_MAX);
}

}  // namespace
