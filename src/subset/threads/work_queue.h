#ifndef VESKAL_SUBSET_THREADS_WORK_QUEUE_H
#define VESKAL_SUBSET_THREADS_WORK_QUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/threads/node_packet.h"

namespace vesk::subset::detail {

// Hands nodes from busy threads to idle ones and tells when the search is over: when every
// thread that joined is idle and no node is waiting. Threads join before they start (join), so
// a search can begin on one thread and take on the others later, unless it has ended by then.
// One packet per thread suffices: a packet is claimed only while more threads wait than
// packets are waiting or being filled, and each is then taken by one of them.
template <class T>
class WorkQueue {
 public:
  // Room for up to capacity threads, with nodes of at most units variables over nvar columns.
  WorkQueue(int capacity, int units, int nvar) : capacity_(capacity) {
    packets_.reserve(std::size_t(capacity));
    for (int i = 0; i < capacity; ++i) {
      packets_.emplace_back(units, nvar);
      free_.push_back(i);
    }
    waiting_.reserve(std::size_t(capacity));
  }

  // Counts count more threads in before they start; false (and none counted) once the search
  // has ended or stopped, or when they would pass the capacity.
  bool join(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_ || stopped() || workers_ + count > capacity_) return false;
    workers_ += count;
    return true;
  }

  // Whether an idle thread is waiting for a node; cheap enough to ask after every node.
  bool wanted() const { return wanted_.load(std::memory_order_relaxed) > 0; }
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  // Called by a thread with at least two nodes on its stack: hands the node choose(state)
  // picks (see handOverChoice) over if a thread still waits for one. The node is chosen and
  // copied outside the lock, with a packet claimed for it, so that threads handing nodes over
  // do not hold up each other or the threads taking them; when the lock is held by another
  // thread the offer is left to a later node.
  template <class Choose>
  void offer(DcaState<T>& state, const Choose& choose) {
    int packet;
    {
      std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
      if (!lock.owns_lock() || idle_ <= int(waiting_.size()) + packing_ || free_.empty()) return;
      packet = free_.back();
      free_.pop_back();
      ++packing_;
      updateWanted();
    }
    packNode(state, choose(state), packets_[std::size_t(packet)]);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --packing_;
      waiting_.push_back(packet);
      updateWanted();
    }
    wake_.notify_one();
  }

  // Called by a thread whose stack is empty: waits for a node and pushes it onto the stack
  // (true), or returns false once the search is over or stopped.
  bool acquire(DcaState<T>& state) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++idle_;
    bool spun = false;
    for (;;) {
      if (finished_ || stopped()) return false;
      if (!waiting_.empty()) {
        const int packet = waiting_.back();
        waiting_.pop_back();
        --idle_;
        updateWanted();
        // Copied outside the lock: the packet is in no list meanwhile, so no other thread
        // touches it.
        lock.unlock();
        unpackOnTop(packets_[std::size_t(packet)], state);
        lock.lock();
        free_.push_back(packet);
        return true;
      }
      if (idle_ == workers_) {
        finished_ = true;
        over_.store(true, std::memory_order_relaxed);
        wake_.notify_all();
        ended_.notify_all();
        return false;
      }
      updateWanted();
      if (!spun) {
        spun = true;
        lock.unlock();
        spinForNode();
        lock.lock();
        continue;
      }
      wake_.wait(lock);
    }
  }

  // Asks every thread to stop after its current node.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true, std::memory_order_relaxed);
    over_.store(true, std::memory_order_relaxed);
    wake_.notify_all();
    ended_.notify_all();
  }

  // Called by a thread that has searched alone long enough for others to pay: wakes the
  // calling thread from waitAlone.
  void callForHelp() {
    std::lock_guard<std::mutex> lock(mutex_);
    helpWanted_ = true;
    ended_.notify_all();
  }

  // Waits up to limit while the first thread searches alone; true once the search has ended or
  // been stopped, false when help was called for or the time is up.
  bool waitAlone(std::chrono::microseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait_for(lock, limit, [this] { return finished_ || stopped() || helpWanted_; });
    return finished_ || stopped();
  }

  // Waits up to period for the end of the search; true once it has ended or been stopped (a
  // thread that fails stops it too), when all that is left is to join the threads.
  bool waitForEnd(std::chrono::microseconds period) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, period, [this] { return finished_ || stopped(); });
  }

 private:
  void updateWanted() {
    wanted_.store(idle_ - int(waiting_.size()) - packing_, std::memory_order_relaxed);
    ready_.store(int(waiting_.size()), std::memory_order_relaxed);
  }

  // Waits up to kSpinTime, yielding, for a node to be handed over or the search to be over: a
  // busy thread hands one over after its current node, mostly within tens of microseconds,
  // sooner than a thread asleep on the condition wakes up (the lock is taken again to look).
  void spinForNode() const {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    while (ready_.load(std::memory_order_relaxed) == 0 && !over_.load(std::memory_order_relaxed) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
  }
  static constexpr std::chrono::microseconds kSpinTime{100};

  // Read after every node by every thread: kept off the cache lines that locking writes.
  alignas(64) std::atomic<int> wanted_{0};
  std::atomic<int> ready_{0};  // nodes waiting, read by spinning threads
  std::atomic<bool> stop_{false};
  std::atomic<bool> over_{false};  // ended or stopped, read by spinning threads
  alignas(64) const int capacity_;
  int workers_ = 0;  // threads joined
  std::mutex mutex_;
  std::condition_variable wake_;   // idle threads wait here for nodes
  std::condition_variable ended_;  // the calling thread waits here for the end or a call for help
  int idle_ = 0;
  int packing_ = 0;  // packets claimed by offer and being filled
  bool finished_ = false;
  bool helpWanted_ = false;
  std::vector<NodePacket<T>> packets_;
  std::vector<int> free_;     // packets not in use
  std::vector<int> waiting_;  // packets holding a node for an idle thread
};

}  // namespace vesk::subset::detail

#endif
