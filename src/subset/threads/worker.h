#ifndef VESKAL_SUBSET_THREADS_WORKER_H
#define VESKAL_SUBSET_THREADS_WORKER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "subset/child_bounds.h"
#include "subset/detail/dca_state.h"
#include "subset/detail/drop_bound.h"
#include "subset/detail/dca_table.h"
#include "subset/search.h"
#include "subset/settled.h"
#include "subset/threads/local_table.h"
#include "subset/threads/shared_cuts.h"
#include "subset/threads/work_queue.h"

// The search on several threads. Every thread runs the search loop (expandNodes) on a state
// and a table of its own; a thread whose stack runs dry takes a node that a busy thread handed
// over (from halfway down that thread's stack, see packMiddle). The worst kept values are
// shared, so a good subset found on one thread prunes the others. At the end the threads'
// tables are merged into the caller's: in the tables' total order, the same table as one
// thread returns.
//
// All storage is taken before the threads start; the threads never allocate, and the calling
// thread alone talks to the watch (and so to the host).

namespace vesk::subset::detail {

// Totals a thread publishes for the calling thread; on a cache line of their own so that
// the threads do not slow each other down.
struct alignas(64) WorkerTotals {
  std::atomic<double> settled{0};
  std::atomic<std::uint64_t> nodes{0};
};

// The watch of a thread's loop: counts settled and expanded nodes (published every 256 nodes),
// hands a node to an idle thread when one waits, and stops the loop when the search stops.
template <class T>
struct WorkerWatch {
  WorkQueue<T>& queue;
  DcaState<T>& state;
  WorkerTotals& totals;
  double settled = 0;
  std::uint64_t nodes = 0;

  bool afterNode(int n, int /*k*/, int lastChild) {
    settled += subtreeNodes(n, lastChild);
    if ((++nodes & 255u) == 0) publish();
    if (queue.wanted() && state.top - state.work >= 2) queue.offer(state);
    return !queue.stopped();
  }
  void skippedChild(int n, int j) { settled += subtreeNodes(n, j); }
  void publish() {
    totals.settled.store(settled, std::memory_order_relaxed);
    totals.nodes.store(nodes, std::memory_order_relaxed);
  }
};

// The cut values a thread reads: the shared ones, which its own table's values lower after
// every report.
template <class T, template <class> class C>
struct SharedView {
  const LocalTable<T, C>& local;
  SharedCuts<T>& shared;
  int mark;

  T cutValue(int m) const { return shared.cutValue(m); }
  T cutValue() const { return shared.cutValue(); }
  void afterReport(int n, int k) const { local.share(shared, n, k); }
};

// The bounds by which every thread tests children: the taker's (exact) and the drop bound of
// the search (read only, shared by the threads).
template <class T>
struct WorkerBounds {
  bool exact;
  const DropBound<T>* drop;
};

template <class T, template <class> class C, class Take>
struct Worker {
  std::unique_ptr<DcaState<T>> state;
  Take take;
  LocalTable<T, C> local;
  WorkerTotals totals;
  ChildBounds<T> bounds;  // this thread's scratch for the tests of children
  bool failed = false;

  Worker(std::unique_ptr<DcaState<T>> state, int nvar, int radius, const DcaTable<T, C>& shape,
         const WorkerBounds<T>& tests)
      : state(std::move(state)),
        take(nvar, radius),
        local(shape),
        bounds(nvar, tests.exact, tests.drop) {}

  // The search loop on this thread's nodes, then on nodes handed over, until the search ends.
  template <class Rule>
  void run(WorkQueue<T>& queue, SharedCuts<T>& cuts, const Rule& rule) noexcept {
    try {
      const SharedView<T, C> view{local, cuts, cuts.mark};
      WorkerWatch<T> watch{queue, *state, totals};
      do {
        expandNodes(*state, local.table, take, rule, view, &bounds, watch);
        watch.publish();
      } while (!queue.stopped() && queue.acquire(*state));
    } catch (...) {
      failed = true;
      queue.stop();
    }
  }
};

// The cut values shared by the threads: one per size searched, or the one criterion value.
template <class T>
SharedCuts<T> sharedCutsFor(const DcaTable<T, Criteria::None>& table) {
  return SharedCuts<T>(table.nvar - table.mark, table.mark);
}
template <class T>
SharedCuts<T> sharedCutsFor(const DcaTable<T, Criteria::Aic>& /*table*/) {
  return SharedCuts<T>(1, 0);
}

// Runs the search of root on threads threads (at least two), taking nodes by Take and
// choosing children by rule, the shared cut values starting at initialCuts when given (see
// SearchOptions): starts the workers, watches them from the calling thread every
// few milliseconds (the watch may stop them), and merges their tables into table once all have
// finished. Returns the node count; the table is sorted unless the watch stopped the search.
template <class T, template <class> class C, class Take, class Rule, class Watch>
std::int64_t runWorkers(std::unique_ptr<DcaState<T>> root, int nvar, int mark, int radius,
                        const WorkerBounds<T>& tests, DcaTable<T, C>& table, int threads,
                        const Rule& rule, const T* initialCuts, Watch& watch) {
  using W = Worker<T, C, Take>;
  SharedCuts<T> cuts = sharedCutsFor(table);
  if (initialCuts != nullptr) cuts.lowerAll(initialCuts);
  std::vector<std::unique_ptr<W>> workers;
  for (int i = 0; i < threads; ++i) {
    auto state = i == 0 ? std::move(root) : std::make_unique<DcaState<T>>(nvar, mark, nvar + 1);
    workers.push_back(std::make_unique<W>(std::move(state), nvar, radius, table, tests));
  }
  WorkQueue<T> queue(threads, nvar);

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
      pool.emplace_back(
          [&queue, &cuts, &rule, worker = w.get()] { worker->run(queue, cuts, rule); });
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

}  // namespace vesk::subset::detail

#endif
