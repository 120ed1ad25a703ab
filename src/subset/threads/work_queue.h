#ifndef VESKAL_SUBSET_THREADS_WORK_QUEUE_H
#define VESKAL_SUBSET_THREADS_WORK_QUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/threads/node_packet.h"

namespace vesk::subset::detail {

// Hands nodes from busy threads to idle ones and tells when the search is over: when every
// thread is idle and no node is waiting. One packet per thread suffices, since nodes are
// handed over only while more threads wait than nodes do.
template <class T>
class WorkQueue {
 public:
  // For nodes of at most units variables over nvar columns.
  WorkQueue(int workers, int units, int nvar) : workers_(workers) {
    packets_.reserve(std::size_t(workers));
    for (int i = 0; i < workers; ++i) {
      packets_.emplace_back(units, nvar);
      free_.push_back(i);
    }
    waiting_.reserve(std::size_t(workers));
  }

  // Whether an idle thread is waiting for a node; cheap enough to ask after every node.
  bool wanted() const { return wanted_.load(std::memory_order_relaxed) > 0; }
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  // Called by a thread with at least two nodes on its stack: hands a node over (packMiddle) if a
  // thread still waits for one.
  void offer(DcaState<T>& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_ <= int(waiting_.size()) || free_.empty()) return;
    const int packet = free_.back();
    free_.pop_back();
    packMiddle(state, packets_[std::size_t(packet)]);
    waiting_.push_back(packet);
    updateWanted();
    wake_.notify_one();
  }

  // Called by a thread whose stack is empty: waits for a node and pushes it onto the stack
  // (true), or returns false once the search is over or stopped.
  bool acquire(DcaState<T>& state) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++idle_;
    for (;;) {
      if (finished_ || stopped()) return false;
      if (!waiting_.empty()) {
        const int packet = waiting_.back();
        waiting_.pop_back();
        unpackOnTop(packets_[std::size_t(packet)], state);
        free_.push_back(packet);
        --idle_;
        updateWanted();
        return true;
      }
      if (idle_ == workers_) {
        finished_ = true;
        wake_.notify_all();
        ended_.notify_all();
        return false;
      }
      updateWanted();
      wake_.wait(lock);
    }
  }

  // Asks every thread to stop after its current node.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true, std::memory_order_relaxed);
    wake_.notify_all();
  }

  // Waits up to period for the end of the search; true once it has ended.
  bool waitForEnd(std::chrono::milliseconds period) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, period, [this] { return finished_; });
  }

 private:
  void updateWanted() { wanted_.store(idle_ - int(waiting_.size()), std::memory_order_relaxed); }

  const int workers_;
  std::mutex mutex_;
  std::condition_variable wake_;   // idle threads wait here for nodes
  std::condition_variable ended_;  // the calling thread waits here for the end
  int idle_ = 0;
  bool finished_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> wanted_{0};
  std::vector<NodePacket<T>> packets_;
  std::vector<int> free_;     // packets not in use
  std::vector<int> waiting_;  // packets holding a node for an idle thread
};

}  // namespace vesk::subset::detail

#endif
