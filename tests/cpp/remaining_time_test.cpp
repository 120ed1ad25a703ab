// The estimate of the time a search still needs (entry/remaining_time.h), on settled shares
// that grow as known functions of time.

#include <gtest/gtest.h>

#include <cmath>

#include "entry/remaining_time.h"

namespace {

using vesk::entry::RemainingTime;

// Feeds share(t) every 0.01 s up to `until` and returns the last estimate.
template <class Share>
double estimateAt(double until, Share share) {
  RemainingTime remaining;
  double estimate = -1;
  for (double t = 0.01; t <= until + 1e-9; t += 0.01) estimate = remaining.update(t, share(t));
  return estimate;
}

TEST(RemainingTime, NoEstimateBeforeEnoughTimeAndShare) {
  // Too early, though the share grows fast.
  EXPECT_LT(estimateAt(RemainingTime::kMinSeconds * 0.9, [](double t) { return t / 100; }), 0);
  // Late enough, but almost nothing settled.
  EXPECT_LT(estimateAt(20, [](double t) { return t * 1e-5; }), 0);
  // Nothing grows at all.
  EXPECT_LT(estimateAt(20, [](double) { return 0.3; }), 0);
}

// A share that grows at a constant rate: the time left is exact.
TEST(RemainingTime, ConstantRateGivesTheExactTimeLeft) {
  const double total = 400;
  for (double at : {10.0, 100.0, 300.0})
    EXPECT_NEAR(estimateAt(at, [&](double t) { return t / total; }), total - at, 1e-6 * total)
        << at;
}

// A share that accelerates (slow at first, as while the cut values are loose): the recent rate
// estimates far better than the average over the whole run, and never runs below the truth
// by more than the acceleration in the last half of the run.
TEST(RemainingTime, AcceleratingShareUsesTheRecentRate) {
  const double total = 200;
  auto share = [&](double t) { return (t / total) * (t / total); };
  for (double at : {40.0, 100.0, 160.0}) {
    const double estimate = estimateAt(at, share);
    const double truth = total - at;
    const double wholeRun = (1 - share(at)) * at / share(at);
    EXPECT_LT(std::fabs(estimate - truth), std::fabs(wholeRun - truth)) << at;
    EXPECT_GT(estimate, 0.5 * truth) << at;
  }
}

// A finished search has nothing left.
TEST(RemainingTime, FinishedIsZero) {
  EXPECT_EQ(estimateAt(30, [](double t) { return std::fmin(1.0, t / 20); }), 0);
}

}  // namespace
