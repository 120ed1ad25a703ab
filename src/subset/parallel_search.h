#ifndef VESKAL_SUBSET_PARALLEL_SEARCH_H
#define VESKAL_SUBSET_PARALLEL_SEARCH_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "subset/drivers.h"
#include "subset/detail/sizes.h"

// The search on several threads. Every thread runs the serial loop on a state and a table of
// its own; a thread whose stack runs dry takes a node that a busy thread handed over (the
// bottom of that thread's stack: the largest subtree it has not started). The worst kept
// values are shared, so a good subset found on one thread prunes the others. At the end the
// threads' tables are merged into the caller's: the same RSS table as the serial search and,
// apart from subsets whose RSS ties exactly, the same subsets.
//
// All storage is taken before the threads start; the threads never allocate, and the calling
// thread alone talks to the watch (and so to the host).

namespace vesk::subset::detail {

// The worst kept values of the search, shared by its threads: one per size for the per-size
// table, one for the criterion table. Each thread lowers them to the cut values of its own
// table. A thread's table holds only subsets that exist, so its cut value for a size is never
// below the final table's, and neither is the least of them over threads: every value ever
// read is a sound cut, which is why relaxed loads and stores suffice.
template <class T>
struct SharedCuts {
  int mark;  // sizes mark + 1 .. ; read by the heuristic scan like a table's mark

  SharedCuts(int count, int mark) : mark(mark), values_(std::size_t(count)) {
    for (auto& value : values_) value.store(std::numeric_limits<T>::max());
  }

  // Per-size cut value of size m.
  T cutValue(int m) const { return values_[std::size_t(m - mark - 1)].load(relaxed); }
  // The criterion cut value.
  T cutValue() const { return values_[0].load(relaxed); }

  // values[index] = min(values[index], value), atomically.
  void lower(int index, T value) {
    std::atomic<T>& slot = values_[std::size_t(index)];
    T current = slot.load(relaxed);
    while (value < current && !slot.compare_exchange_weak(current, value, relaxed)) {
    }
  }

 private:
  static constexpr std::memory_order relaxed = std::memory_order_relaxed;
  std::vector<std::atomic<T>> values_;
};

// A thread's own table together with its slot storage.
template <class T, template <class> class C>
struct LocalTable;

template <class T>
struct LocalTable<T, Criteria::None> {
  std::vector<int> heap;
  std::vector<T> rss;
  std::vector<int> vars;
  DcaTable<T, Criteria::None> table;

  explicit LocalTable(const DcaTable<T, Criteria::None>& shape)
      : heap(slotCount(shape)),
        rss(slotCount(shape)),
        vars(checkedProduct(slotCount(shape), std::size_t(shape.nvar))),
        table(shape.nvar, shape.mark, shape.nbest, heap.data(), rss.data(), vars.data()) {}

  // Shares the cut values of the sizes the work node has just offered (k + 1 .. n).
  void share(SharedCuts<T>& cuts, int n, int k) const {
    for (int m = k + 1; m <= n; ++m) cuts.lower(m - table.mark - 1, table.cutValue(m));
  }

  // Offers every kept subset to out.
  void mergeInto(DcaTable<T, Criteria::None>& out) const {
    const std::size_t nbest = std::size_t(table.nbest);
    const std::size_t nvar = std::size_t(table.nvar);
    for (int h = 0; h < table.nvar - table.mark; ++h)
      for (std::size_t b = 0; b < nbest; ++b) {
        const std::size_t slot = std::size_t(heap[std::size_t(h) * nbest + b]);
        if (vars[slot * nvar] < 0) continue;  // never filled
        out.addSubset(table.mark + 1 + h, rss[slot], vars.data() + slot * nvar);
      }
  }

 private:
  static std::size_t slotCount(const DcaTable<T, Criteria::None>& shape) {
    return checkedSlotCount(std::size_t(shape.nvar - shape.mark), std::size_t(shape.nbest));
  }
};

template <class T>
struct LocalTable<T, Criteria::Aic> {
  std::vector<int> heap;
  std::vector<T> rss;
  std::vector<T> aic;
  std::vector<int> size;
  std::vector<int> vars;
  DcaTable<T, Criteria::Aic> table;

  explicit LocalTable(const DcaTable<T, Criteria::Aic>& shape)
      : heap(std::size_t(shape.nbest)),
        rss(std::size_t(shape.nbest)),
        aic(std::size_t(shape.nbest)),
        size(std::size_t(shape.nbest)),
        vars(checkedProduct(std::size_t(shape.nbest), std::size_t(shape.nvar))),
        table(shape.nvar, shape.nbest, heap.data(), rss.data(), aic.data(), size.data(),
              vars.data(), shape.criterion) {}

  void share(SharedCuts<T>& cuts, int /*n*/, int /*k*/) const { cuts.lower(0, table.cutValue()); }

  void mergeInto(DcaTable<T, Criteria::Aic>& out) const {
    const std::size_t nvar = std::size_t(table.nvar);
    for (std::size_t t = 0; t < size.size(); ++t)
      if (size[t] >= 1) out.addSubset(size[t], rss[t], vars.data() + t * nvar);
  }
};

// A node on its way from one thread to another: its record and a copy of its factor
// (rows and columns 0 .. n, leading dimension nvar + 1).
template <class T>
struct NodePacket {
  int n = 0;
  int k = 0;
  std::vector<int> s;
  std::vector<T> rz;

  explicit NodePacket(int nvar)
      : s(std::size_t(nvar)),
        rz(checkedProduct(std::size_t(nvar + 1), std::size_t(nvar + 1))) {}
};

// Moves the node halfway down the state's stack (below the top, which its owner takes next) into
// the packet. The bottom node holds the largest subtree, but the serial order reaches it last,
// when the cut values are at their tightest; searched early by another thread it costs far
// more nodes than it would have (up to 1.65 times the serial count in all). The node next to
// the top is searched under nearly the serial cut values but holds so little that the threads
// spend their time handing nodes over. Halfway down keeps the node count close to the serial
// one (at 60 variables at most 30 % above it, against up to 65 % for the bottom node) with
// subtrees still large enough. The node records are rotated so that the chosen one (with its
// storage) comes to the top, where it is popped.
template <class T>
void packMiddle(DcaState<T>& state, NodePacket<T>& packet) {
  using Node = typename DcaState<T>::Node;
  const std::ptrdiff_t below = state.top - state.work - 1;  // nodes under the top, at least 1
  Node* chosen = state.work + 1 + (below - 1) / 2;
  std::rotate(chosen, chosen + 1, state.top + 1);
  const Node& node = *state.top;
  packet.n = node.n;
  packet.k = node.k;
  std::copy(node.s, node.s + node.n, packet.s.begin());
  const std::size_t rows = std::size_t(node.n) + 1;
  const std::size_t ld = std::size_t(packet.s.size()) + 1;
  for (std::size_t c = 0; c < rows; ++c) {
    const T* from = node.rz + c * std::size_t(state.ldr);
    std::copy(from, from + rows, packet.rz.begin() + std::ptrdiff_t(c * ld));
  }
  --state.top;
}

// Pushes the packet's node onto the state's stack.
template <class T>
void unpackOnTop(const NodePacket<T>& packet, DcaState<T>& state) {
  auto& node = *++state.top;
  node.n = packet.n;
  node.k = packet.k;
  std::copy(packet.s.begin(), packet.s.begin() + packet.n, node.s);
  const std::size_t rows = std::size_t(packet.n) + 1;
  const std::size_t ld = std::size_t(packet.s.size()) + 1;
  for (std::size_t c = 0; c < rows; ++c) {
    const auto from = packet.rz.begin() + std::ptrdiff_t(c * ld);
    std::copy(from, from + std::ptrdiff_t(rows), node.rz + c * std::size_t(state.ldr));
  }
}

// Hands nodes from busy threads to idle ones and tells when the search is over: when every
// thread is idle and no node is waiting. One packet per thread suffices, since nodes are
// handed over only while more threads wait than nodes do.
template <class T>
class WorkQueue {
 public:
  WorkQueue(int workers, int nvar) : workers_(workers) {
    packets_.reserve(std::size_t(workers));
    for (int i = 0; i < workers; ++i) {
      packets_.emplace_back(nvar);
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
  void updateWanted() {
    wanted_.store(idle_ - int(waiting_.size()), std::memory_order_relaxed);
  }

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

// How a thread takes its next node: plainly, or through a preordering strategy of its own.
// bounds gives the strategy's bounds of the work node's positions (see positionBounds).
template <class T>
struct TakePlain {
  TakePlain(int /*nvar*/, int /*radius*/) {}
  void operator()(DcaState<T>& state) const { state.nextNode(); }
  const T* bounds(const typename DcaState<T>::Node& /*node*/, T* /*out*/) const { return nullptr; }
};

template <class T, template <class> class Strategy>
struct TakeThrough {
  Strategy<T> strategy;
  TakeThrough(int nvar, int radius) : strategy(nvar, radius) {}
  void operator()(DcaState<T>& state) const { state.nextNode(strategy); }
  const T* bounds(const typename DcaState<T>::Node& node, T* out) const {
    return positionBounds(strategy, node, out);
  }
};

// Counts the nodes of the subtrees that the child test left out.
struct SkippedNodes {
  double count = 0;
  void skippedChild(int n, int j) { count += std::ldexp(1.0, n - 2 - j); }
};

// The state of one thread: worker 0 starts with the root, as the serial search builds it for
// the method; the others start empty and wait for nodes.
template <class T>
std::unique_ptr<DcaState<T>> workerState(Method method, const SearchData<T>& d, bool withRoot) {
  if (!withRoot) return std::make_unique<DcaState<T>>(d.nvar, d.mark, d.nobs);
  if (method == Method::Xbba1 || method == Method::Xbba2) {
    const Preorder::Full<T> full(d.nvar, d.radius);
    return std::make_unique<DcaState<T>>(d.nobs, d.nvar, d.mark, d.which, d.z, d.ldz, full);
  }
  return std::make_unique<DcaState<T>>(d.nobs, d.nvar, d.mark, d.which, d.z, d.ldz);
}

// Totals a thread publishes for the calling thread; on a cache line of their own so that
// the threads do not slow each other down.
struct alignas(64) WorkerTotals {
  std::atomic<double> settled{0};
  std::atomic<std::uint64_t> nodes{0};
};

template <class T, template <class> class C, class Take>
struct Worker {
  std::unique_ptr<DcaState<T>> state;
  Take take;
  LocalTable<T, C> local;
  WorkerTotals totals;
  std::vector<T> scratch;  // the bounds of the work node's positions
  bool bounded;
  bool failed = false;

  Worker(Method method, const SearchData<T>& d, const DcaTable<T, C>& shape, bool withRoot)
      : state(workerState(method, d, withRoot)),
        take(d.nvar, d.radius),
        local(shape),
        scratch(std::size_t(d.nvar) + 1),
        bounded(d.childBounds) {}

  // The serial loop of runSearch (runSearchBounded with a child test) on this thread's nodes,
  // with the shared cut values; between nodes it hands a node to an idle thread when
  // one waits.
  template <class LastChild, class ChildCut>
  void run(WorkQueue<T>& queue, SharedCuts<T>& cuts, const LastChild& lastChild,
           const ChildCut& childCut) noexcept {
    try {
      DcaState<T>& s = *state;
      double settled = 0;
      std::uint64_t nodes = 0;
      SkippedNodes skipped;
      do {
        while (s.top != s.work && !queue.stopped()) {
          take(s);
          s.reportSubleading(local.table);
          local.share(cuts, s.work->n, s.work->k);
          const int last = lastChild(s, cuts);
          if constexpr (std::is_same_v<ChildCut, NoChildCut>) {
            for (int j = s.work->k; j <= last; ++j) s.dropColumn(j);
          } else {
            const T* bound = bounded ? take.bounds(*s.work, scratch.data()) : nullptr;
            auto cut = [&](int j, int n, T rss) { return childCut(j, n, rss, cuts); };
            pushBoundedChildren(s, last, bound, cut, skipped);
          }
          // The node and the subtrees of the children that were cut (as in SearchWatch).
          settled += std::ldexp(1.0, s.work->n - 2 - last) + skipped.count;
          skipped.count = 0;
          if ((++nodes & 255u) == 0) publish(settled, nodes);
          if (queue.wanted() && s.top - s.work >= 2) queue.offer(s);
        }
        publish(settled, nodes);
      } while (!queue.stopped() && queue.acquire(s));
    } catch (...) {
      failed = true;
      queue.stop();
    }
  }

 private:
  void publish(double settled, std::uint64_t nodes) {
    totals.settled.store(settled, std::memory_order_relaxed);
    totals.nodes.store(nodes, std::memory_order_relaxed);
  }
};

// Starts the workers, watches them from the calling thread every few milliseconds (the watch
// may stop them), and merges their tables into table once all have finished. Returns the
// node count; the table is sorted unless the watch stopped the search.
template <class T, template <class> class C, class Take, class LastChild, class ChildCut,
          class Watch>
std::int64_t runWorkers(Method method, const SearchData<T>& d, DcaTable<T, C>& table,
                        SharedCuts<T>& cuts, int threads, const LastChild& lastChild,
                        const ChildCut& childCut, Watch& watch) {
  using W = Worker<T, C, Take>;
  std::vector<std::unique_ptr<W>> workers;
  for (int i = 0; i < threads; ++i) workers.push_back(std::make_unique<W>(method, d, table, i == 0));
  WorkQueue<T> queue(threads, d.nvar);

  auto totals = [&workers](double& settled, std::uint64_t& nodes) {
    settled = 0;
    nodes = 0;
    for (const auto& w : workers) {
      settled += w->totals.settled.load(std::memory_order_relaxed);
      nodes += w->totals.nodes.load(std::memory_order_relaxed);
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(workers.size());
  try {
    for (auto& w : workers)
      pool.emplace_back([&queue, &cuts, &lastChild, &childCut, worker = w.get()] {
        worker->run(queue, cuts, lastChild, childCut);
      });
  } catch (...) {
    queue.stop();
    for (auto& t : pool) t.join();
    throw;
  }

  double settled = 0;
  std::uint64_t nodes = 0;
  bool stopped = false;
  while (!queue.waitForEnd(std::chrono::milliseconds(20))) {
    totals(settled, nodes);
    if (!watch.observe(settled, nodes)) {
      stopped = true;
      queue.stop();
      break;
    }
  }
  for (auto& t : pool) t.join();
  for (const auto& w : workers)
    if (w->failed) throw std::runtime_error("a search thread failed");
  totals(settled, nodes);
  if (stopped) return std::int64_t(nodes);
  watch.observe(settled, nodes);
  for (const auto& w : workers) w->local.mergeInto(table);
  table.sortSubsets();
  return std::int64_t(nodes);
}

// Picks how the threads take their nodes for the method (as runMethod does for one thread).
template <class T, template <class> class C, class LastChild, class ChildCut, class Watch>
std::int64_t runThreads(Method method, const SearchData<T>& d, DcaTable<T, C>& table,
                        SharedCuts<T>& cuts, int threads, const LastChild& lastChild,
                        const ChildCut& childCut, Watch& watch) {
  switch (method) {
    case Method::Pbba:
    case Method::Hbba:
      return runWorkers<T, C, TakeThrough<T, Preorder::Full>>(method, d, table, cuts, threads,
                                                               lastChild, childCut, watch);
    case Method::Xbba1:
      return runWorkers<T, C, TakeThrough<T, Preorder::Single1>>(method, d, table, cuts, threads,
                                                                  lastChild, childCut, watch);
    case Method::Xbba2:
      return runWorkers<T, C, TakeThrough<T, Preorder::Single2>>(method, d, table, cuts, threads,
                                                                  lastChild, childCut, watch);
    default:
      return runWorkers<T, C, TakePlain<T>>(method, d, table, cuts, threads, lastChild, childCut,
                                            watch);
  }
}

}  // namespace vesk::subset::detail

namespace vesk::subset {

// searchPerSize on up to threads threads; one thread (or fewer) runs the serial search itself.
template <class T, class Watch = NoWatch>
std::int64_t searchPerSizeParallel(Method method, const SearchData<T>& d,
                                   detail::DcaTable<T, detail::Criteria::None>& table,
                                   const T* factor, int threads, Watch&& watch = Watch()) {
  if (threads <= 1) return searchPerSize(method, d, table, factor, watch);
  using State = detail::DcaState<T>;
  using Cuts = detail::SharedCuts<T>;
  Cuts cuts(d.nvar - d.mark, d.mark);
  if (method == Method::Dca)
    return detail::runThreads(
        method, d, table, cuts, threads, [](const State& s, const Cuts&) { return allChildren(s); },
        NoChildCut(), watch);
  if (method == Method::Hbba)
    return detail::runThreads(
        method, d, table, cuts, threads,
        [factor](const State& s, const Cuts& c) { return lastChildPerSizeHeuristic(s, c, factor); },
        NoChildCut(), watch);
  return detail::runThreads(
      method, d, table, cuts, threads,
      [](const State& s, const Cuts& c) { return lastChildPerSize(s, c); },
      [](int j, int n, T rss, const Cuts& c) { return childCutPerSize(c, j, n, rss); }, watch);
}

// searchCriterion on up to threads threads.
template <class T, class Watch = NoWatch>
std::int64_t searchCriterionParallel(Method method, const SearchData<T>& d,
                                     detail::DcaTable<T, Criteria::Aic>& table,
                                     const Criteria::Aic<T>& aic, T factor, int threads,
                                     Watch&& watch = Watch()) {
  if (threads <= 1) return searchCriterion(method, d, table, aic, factor, watch);
  using State = detail::DcaState<T>;
  using Cuts = detail::SharedCuts<T>;
  Cuts cuts(1, 0);
  if (method == Method::Dca)
    return detail::runThreads(
        method, d, table, cuts, threads, [](const State& s, const Cuts&) { return allChildren(s); },
        NoChildCut(), watch);
  if (method == Method::Hbba)
    return detail::runThreads(
        method, d, table, cuts, threads,
        [&aic, factor](const State& s, const Cuts& c) {
          return lastChildCriterionHeuristic(s, c, aic, factor);
        },
        NoChildCut(), watch);
  return detail::runThreads(
      method, d, table, cuts, threads,
      [&aic](const State& s, const Cuts& c) { return lastChildCriterion(s, c, aic); },
      [&aic](int j, int n, T rss, const Cuts& c) { return childCutCriterion(c, aic, j, n, rss); },
      watch);
}

extern template std::int64_t searchPerSizeParallel<double, NoWatch>(
    Method, const SearchData<double>&, detail::DcaTable<double, detail::Criteria::None>&,
    const double*, int, NoWatch&&);
extern template std::int64_t searchCriterionParallel<double, NoWatch>(
    Method, const SearchData<double>&, detail::DcaTable<double, Criteria::Aic>&,
    const Criteria::Aic<double>&, double, int, NoWatch&&);

}  // namespace vesk::subset

#endif
