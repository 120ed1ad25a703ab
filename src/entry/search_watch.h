#ifndef VESKAL_ENTRY_SEARCH_WATCH_H
#define VESKAL_ENTRY_SEARCH_WATCH_H

#include <chrono>
#include <cmath>
#include <cstdint>

#include "entry/remaining_time.h"
#include "subset/settled.h"

namespace vesk::entry {

// What a progress line shows: what grows (the share settled, the nodes, the time) and the
// time left once it can be estimated.
struct Progress {
  double share;             // of the tree settled, in [0, 1]
  double nodes;             // expanded so far
  double seconds;           // since the search started
  double remainingSeconds;  // estimated; negative while there is no estimate
};

// Follows a search for the R host: counts nodes in 64 bits, keeps the share of the tree that
// is settled (nodes visited plus every node of a subtree that a cut removed, an exact and
// monotone measure), and every few thousand nodes asks the host whether to go on and lets it
// draw progress. The host side is two plain functions so that this header needs no R headers.
class SearchWatch {
 public:
  struct Host {
    // True when the user asked to stop (an interrupt or a time limit).
    bool (*stopRequested)();
    // Draws the progress line.
    void (*drawProgress)(const Progress& progress);
  };

  // totalNodes is the node count of the whole tree, 2^(nvar - mark - 1); progress is drawn only
  // when showProgress is set and the search has run longer than delaySeconds.
  SearchWatch(Host host, double totalNodes, bool showProgress, double delaySeconds = 2.0)
      : host_(host),
        totalNodes_(totalNodes),
        showProgress_(showProgress),
        delaySeconds_(delaySeconds),
        start_(Clock::now()) {}

  // A node of size n with first droppable position k got the children of positions
  // k .. lastChild; the cut children lastChild+1 .. n-2 take their whole subtrees with them,
  // which with the node itself makes 2^(n - 2 - lastChild) nodes settled.
  bool afterNode(int n, int /*k*/, int lastChild) {
    settled_ += vesk::subset::subtreeNodes(n, lastChild);
    ++nodes_;
    if ((nodes_ & (kPollInterval - 1)) != 0) return true;
    return poll();
  }

  // A child of a node of size n at position j was left out by its own bound: its whole
  // subtree, 2^(n - 2 - j) nodes, is settled.
  void skippedChild(int n, int j) { settled_ += vesk::subset::subtreeNodes(n, j); }

  // The same for a search on several threads, called from the calling thread with the totals
  // of every thread; asks the host and draws on every call (the caller calls every few
  // milliseconds).
  bool observe(double settled, std::uint64_t nodes) {
    settled_ = settled;
    nodes_ = nodes;
    return poll();
  }

  // Draws the final state of the line when one was shown (nothing left unless the search was
  // stopped); returns whether one was.
  bool finish() {
    if (drawn_) host_.drawProgress(progress(seconds(), stopped_ ? -1 : 0));
    return drawn_;
  }

  std::uint64_t nodes() const { return nodes_; }
  bool stopped() const { return stopped_; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint64_t kPollInterval = 4096;  // a power of two
  static constexpr double kHostSeconds = 0.01;

  double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  Progress progress(double elapsed, double remaining) const {
    return {settled_ / totalNodes_, double(nodes_), elapsed, remaining};
  }

  // Asks the host at most every kHostSeconds: asking R costs tens of microseconds.
  bool poll() {
    const double elapsed = seconds();
    if (elapsed - lastAsked_ < kHostSeconds) return true;
    lastAsked_ = elapsed;
    if (host_.stopRequested()) {
      stopped_ = true;
      return false;
    }
    const double remaining = remaining_.update(elapsed, settled_ / totalNodes_);
    if (showProgress_ && elapsed >= delaySeconds_ && elapsed - lastDraw_ >= 0.2) {
      host_.drawProgress(progress(elapsed, remaining));
      lastDraw_ = elapsed;
      drawn_ = true;
    }
    return true;
  }

  Host host_;
  double totalNodes_;
  bool showProgress_;
  double delaySeconds_;
  Clock::time_point start_;
  std::uint64_t nodes_ = 0;
  double settled_ = 0;
  double lastDraw_ = 0;
  double lastAsked_ = -1;
  bool drawn_ = false;
  bool stopped_ = false;
  RemainingTime remaining_;
};

}  // namespace vesk::entry

#endif
