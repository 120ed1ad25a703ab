#ifndef VESKAL_ENTRY_SEARCH_WATCH_H
#define VESKAL_ENTRY_SEARCH_WATCH_H

#include <chrono>
#include <cmath>
#include <cstdint>

#include "subset/settled.h"

namespace vesk::entry {

// Follows a search for the R host: counts nodes in 64 bits, keeps the share of the tree that
// is settled (nodes visited plus every node of a subtree that a cut removed, an exact and
// monotone measure), and every few thousand nodes asks the host whether to go on and lets it
// draw progress. The host side is two plain functions so that this header needs no R headers.
class SearchWatch {
 public:
  struct Host {
    // True when the user asked to stop (an interrupt or a time limit).
    bool (*stopRequested)();
    // Draws progress: share settled in [0, 1], nodes so far, seconds elapsed.
    void (*drawProgress)(double share, double nodes, double seconds);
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

  // Draws the final state of the bar when one was shown; returns whether one was.
  bool finish() {
    if (drawn_) host_.drawProgress(settled_ / totalNodes_, double(nodes_), seconds());
    return drawn_;
  }

  std::uint64_t nodes() const { return nodes_; }
  bool stopped() const { return stopped_; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint64_t kPollInterval = 4096;  // a power of two

  double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  bool poll() {
    if (host_.stopRequested()) {
      stopped_ = true;
      return false;
    }
    const double elapsed = seconds();
    if (showProgress_ && elapsed >= delaySeconds_ && elapsed - lastDraw_ >= 0.2) {
      host_.drawProgress(settled_ / totalNodes_, double(nodes_), elapsed);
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
  bool drawn_ = false;
  bool stopped_ = false;
};

}  // namespace vesk::entry

#endif
