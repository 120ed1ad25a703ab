#ifndef VESKAL_SUBSET_THREADS_WORKER_H
#define VESKAL_SUBSET_THREADS_WORKER_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "subset/child_bounds.h"
#include "subset/cut_rules.h"
#include "subset/detail/dca_state.h"
#include "subset/detail/dca_table.h"
#include "subset/detail/drop_bound.h"
#include "subset/search.h"
#include "subset/search_data.h"
#include "subset/settled.h"
#include "subset/threads/local_table.h"
#include "subset/threads/shared_cuts.h"
#include "subset/threads/work_queue.h"

// The search on several threads. Every thread runs the search loop (expandNodes) on a state
// and a table of its own; a thread whose stack runs dry takes a node that a busy thread handed
// over (near the top of that thread's stack, see handOverChoice). The cut values are shared
// (the nbest-th of what all threads have kept, see SharedCuts), so a good subset found on one
// thread prunes the others as it would on one thread. At the end the threads' tables are
// merged into the caller's: in the tables' total order, the same table as one thread returns.
//
// Each thread takes its storage before its loop starts and none after; the calling thread alone
// talks to the watch (and so to the host).

namespace vesk::subset::detail {

// Totals a thread publishes for the calling thread; on a cache line of their own so that
// the threads do not slow each other down.
struct alignas(64) WorkerTotals {
  std::atomic<double> settled{0};
  std::atomic<std::uint64_t> nodes{0};
};

// A search starts on one thread, and the others join it after this many nodes or after
// kAloneTime, whichever comes first: a search that ends sooner is over before more threads
// could pay for their start (their storage alone takes about a millisecond each).
constexpr std::uint64_t kAloneNodes = 256;
constexpr std::chrono::microseconds kAloneTime{1000};

// The sizes of a stack node's subtree (sizes k + 1 .. n) that its own RSS leaves open under the
// shared cut values, which guide the choice of the node to hand over (handOverChoice): those
// that the table's size test (cut_rules.h) does not close at that RSS. By the criterion the
// size stands in for the columns, which over units of several columns only makes the count an
// estimate.
template <class T, class SizeTest>
struct OpenSizes {
  const DcaState<T>& state;
  SizeTest closed;

  int operator()(const typename DcaState<T>::Node& node) const {
    const T rss = state.stackRss(node);
    int open = 0;
    for (int m = node.k + 1; m <= node.n; ++m)
      if (!closed(m, rss, ColumnRange{m, m})) ++open;
    return open;
  }
};

template <class T>
OpenSizes<T, PerSizeSizeTest<SharedCuts<T>>> openSizesOf(
    const DcaState<T>& state, const SharedCuts<T>& cuts,
    const DcaTable<T, Criteria::None>& /*table*/) {
  return {state, {cuts}};
}
template <class T>
OpenSizes<T, CriterionSizeTest<T, SharedCuts<T>>> openSizesOf(
    const DcaState<T>& state, const SharedCuts<T>& cuts, const DcaTable<T, Criteria::Aic>& table) {
  return {state, {cuts, table.criterion}};
}

// The watch of a thread's loop: counts settled and expanded nodes (published every 256 nodes),
// calls for help after kAloneNodes, hands a node to an idle thread when one waits (the one
// handOverChoice picks by openSizes), and stops the loop when the search stops.
template <class T, class Open>
struct WorkerWatch {
  WorkQueue<T>& queue;
  DcaState<T>& state;
  WorkerTotals& totals;
  Open openSizes;
  double settled = 0;
  std::uint64_t nodes = 0;

  bool afterNode(int n, int /*k*/, int lastChild) {
    settled += subtreeNodes(n, lastChild);
    if ((++nodes & 255u) == 0) publish();
    if (nodes == kAloneNodes) queue.callForHelp();
    if (queue.wanted() && state.top - state.work >= 2)
      queue.offer(state, [this](DcaState<T>& s) { return handOverChoice(s, openSizes); });
    return !queue.stopped();
  }
  void skippedChild(int n, int j) { settled += subtreeNodes(n, j); }
  void publish() {
    totals.settled.store(settled, std::memory_order_relaxed);
    totals.nodes.store(nodes, std::memory_order_relaxed);
  }
};

// The cut values a thread reads: the shared ones, which its table offers what it keeps (see
// SharingTable).
template <class T>
struct SharedView {
  const SharedCuts<T>& shared;
  int mark;

  T cutValue(int m) const { return shared.cutValue(m); }
  T cutValue() const { return shared.cutValue(); }
};

// The bounds by which every thread tests children: the taker's (exact) and the drop bound of
// the search (read only, shared by the threads), and whether a child's smallest size is listed.
template <class T>
struct WorkerBounds {
  bool exact;
  const DropBound<T>* drop;
  bool listsSmallest = false;
};

// A thread of the search with its own state, taker, table and child-bounds scratch. Each
// thread builds its worker itself, before its loop starts: the storage of the threads is then
// taken (and first touched) in parallel and from each thread's own heap, so that no two threads
// write to one cache line.
template <class T, template <class> class C, class Take>
struct Worker {
  std::unique_ptr<DcaState<T>> state;
  Take take;
  LocalTable<T, C> local;
  ChildBounds<T> bounds;  // this thread's scratch for the tests of children

  Worker(std::unique_ptr<DcaState<T>> state, int nvar, int radius, const UnitLayout* units,
         const DcaTable<T, C>& shape, const WorkerBounds<T>& tests)
      : state(std::move(state)),
        take(nvar, radius, units),
        local(shape),
        bounds(nvar, tests.exact, tests.drop, tests.listsSmallest) {}

  // The search loop on this thread's nodes, then on nodes handed over, until the search ends.
  template <class Rule>
  void run(WorkQueue<T>& queue, SharedCuts<T>& cuts, const Rule& rule, WorkerTotals& totals) {
    const SharedView<T> view{cuts, cuts.mark};
    SharingTable<T, C> table{local.table, cuts};
    using Open = decltype(openSizesOf(*state, cuts, local.table));
    WorkerWatch<T, Open> watch{queue, *state, totals, openSizesOf(*state, cuts, local.table)};
    do {
      expandNodes(*state, table, take, rule, view, &bounds, watch);
      watch.publish();
    } while (!queue.stopped() && queue.acquire(*state));
  }
};

// What the calling thread keeps of each thread: its totals, read while it runs, and its
// worker, which only that thread touches until it has been joined.
template <class W>
struct Seat {
  WorkerTotals totals;
  std::unique_ptr<W> worker;
  bool failed = false;
};

// The cut values shared by the threads: one per size searched, or the one criterion value, of
// nbest entries each. The sizes the table does not keep are closed from the start, as they are in
// the table.
template <class T>
SharedCuts<T> sharedCutsFor(const DcaTable<T, Criteria::None>& table) {
  SharedCuts<T> cuts(table.nvar - table.mark, table.mark, table.nbest, table.guardsLastRow);
  for (int m = table.mark + 1; m <= table.nvar; ++m)
    if (!table.sizes.holds(m)) cuts.cap(m - table.mark - 1, table.cutValue(m));
  return cuts;
}
template <class T>
SharedCuts<T> sharedCutsFor(const DcaTable<T, Criteria::Aic>& table) {
  return SharedCuts<T>(1, 0, table.nbest, table.guardsLastRow);
}

// Runs the search of root on threads threads (at least two), taking nodes by Take and
// choosing children by rule, the shared cut values starting at initialCuts when given (see
// SearchOptions) and lowered to lateCuts() (the same layout; empty for none), which the calling
// thread works out while the first worker searches: starts one worker, and the others once it
// calls for help or has run for kAloneTime without finishing; watches them from the calling thread
// every few milliseconds (the watch may stop them), and merges their tables into table once all
// have finished. Returns the node count; the table is sorted unless the watch stopped the search.
template <class T, template <class> class C, class Take, class Rule, class LateCuts, class Watch>
std::int64_t runWorkers(std::unique_ptr<DcaState<T>> root, const SearchData<T>& d,
                        const WorkerBounds<T>& tests, DcaTable<T, C>& table, int threads,
                        const Rule& rule, const T* initialCuts, const LateCuts& lateCuts,
                        Watch& watch) {
  using W = Worker<T, C, Take>;
  SharedCuts<T> cuts = sharedCutsFor(table);
  if (initialCuts != nullptr) cuts.capAll(initialCuts);
  std::vector<Seat<W>> seats(static_cast<std::size_t>(threads));
  WorkQueue<T> queue(threads, d.unitCount(), d.nvar);

  // The body of thread i: builds its worker (thread 0 on the root, the others on an empty
  // stack), runs it, and frees its node pool; its table stays for the merge.
  auto body = [&](std::size_t i) noexcept {
    Seat<W>& seat = seats[i];
    try {
      auto state =
          i == 0 ? std::move(root)
                 : std::make_unique<DcaState<T>>(d.nvar, d.mark, d.nvar + 1, d.units, d.sizes);
      seat.worker = std::make_unique<W>(std::move(state), d.nvar, d.radius, d.units, table, tests);
      seat.worker->run(queue, cuts, rule, seat.totals);
      seat.worker->state.reset();
    } catch (...) {
      seat.failed = true;
      queue.stop();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(seats.size());
  // On a failure of the calling thread: the threads started are stopped and joined first.
  auto stopAndJoin = [&queue, &pool] {
    queue.stop();
    for (auto& t : pool) t.join();
  };
  auto start = [&](std::size_t from, std::size_t to) {
    if (!queue.join(int(to - from))) return;
    try {
      for (std::size_t i = from; i < to; ++i) pool.emplace_back(body, i);
    } catch (...) {
      stopAndJoin();
      throw;
    }
  };
  auto totals = [&seats](double& settled, std::uint64_t& nodes) {
    settled = 0;
    nodes = 0;
    for (const auto& seat : seats) {
      settled += seat.totals.settled.load(std::memory_order_relaxed);
      nodes += seat.totals.nodes.load(std::memory_order_relaxed);
    }
  };

  const auto firstStart = std::chrono::steady_clock::now();
  start(0, 1);
  try {
    const std::vector<T> late = lateCuts();
    if (!late.empty()) cuts.capAll(late.data());
  } catch (...) {
    stopAndJoin();
    throw;
  }
  const auto alone = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - firstStart);
  if (!queue.waitAlone(std::max(kAloneTime - alone, std::chrono::microseconds(0))))
    start(1, seats.size());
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
  for (const auto& seat : seats)
    if (seat.failed) throw std::runtime_error("a search thread failed");
  totals(settled, nodes);
  if (stopped) return std::int64_t(nodes);
  watch.observe(settled, nodes);
  for (const auto& seat : seats)
    if (seat.worker) seat.worker->local.mergeInto(table);
  table.sortSubsets();
  return std::int64_t(nodes);
}

}  // namespace vesk::subset::detail

#endif
