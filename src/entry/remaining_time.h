#ifndef VESKAL_ENTRY_REMAINING_TIME_H
#define VESKAL_ENTRY_REMAINING_TIME_H

#include <cstddef>

namespace vesk::entry {

// Estimates how long a search still runs from how fast its settled share of the tree grew
// lately. The share grows unevenly: slowly while the table's cut values are loose, faster as
// they tighten. The rate over the whole run would therefore overstate the time left; the rate
// over the latest half of the elapsed time follows the change, and as the pace mostly keeps
// rising, the estimate is mostly above the truth (on a search of 60 columns, 35 minutes
// estimated 20 seconds before the end, when a subtree of nine tenths of the tree was cut at
// once). There is no estimate before the share and the time have grown enough for that rate to
// mean something.
class RemainingTime {
 public:
  // The share and the seconds below which no estimate is given.
  static constexpr double kMinShare = 0.002;
  static constexpr double kMinSeconds = 5.0;

  // Records that share (in [0, 1]) of the tree was settled after seconds; returns the seconds
  // still needed at the recent rate, or a negative number while there is no estimate.
  double update(double seconds, double share) {
    record(seconds, share);
    if (seconds < kMinSeconds || share < kMinShare) return -1;
    const Sample& then = sampleBefore(seconds / 2);
    const double grown = share - then.share;
    if (!(grown > 0) || !(seconds > then.seconds)) return -1;
    const double rate = grown / (seconds - then.seconds);
    return share >= 1 ? 0 : (1 - share) / rate;
  }

 private:
  struct Sample {
    double seconds = 0;
    double share = 0;
  };
  static constexpr std::size_t kSamples = 64;

  // Keeps samples spread over the whole run in a fixed array: when it is full, every other
  // sample goes and the spacing doubles.
  void record(double seconds, double share) {
    if (count_ > 0 && seconds - samples_[count_ - 1].seconds < spacing_) return;
    if (count_ == kSamples) {
      for (std::size_t i = 0; i < kSamples / 2; ++i) samples_[i] = samples_[2 * i];
      count_ = kSamples / 2;
      spacing_ *= 2;
    }
    samples_[count_++] = {seconds, share};
  }

  // The latest sample taken at or before the given time (the first one if none was).
  const Sample& sampleBefore(double seconds) const {
    std::size_t i = 0;
    while (i + 1 < count_ && samples_[i + 1].seconds <= seconds) ++i;
    return samples_[i];
  }

  Sample samples_[kSamples];  // the first one is the start: nothing settled at time 0
  std::size_t count_ = 1;
  double spacing_ = 0.25;
};

}  // namespace vesk::entry

#endif
