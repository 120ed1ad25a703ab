#include "subset/glm_search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <thread>
#include <vector>

#include "subset/detail/glm_dual.h"
#include "subset/detail/glm_fit.h"
#include "subset/detail/kernels/glm_products.h"

namespace vesk::subset {

namespace {

using detail::GlmData;
using detail::GlmFit;
using detail::GlmFitEnd;
using detail::GlmTable;
using detail::kGlmInf;

// A node waiting on a stack: its units in order (m of them, the first k kept), the certified
// lower bound it carries and the warm start of its fit (one coefficient per column, in the
// order of its units). Its storage is one slot of a pool.
struct GlmNode {
  int m = 0;
  int k = 0;
  double lower = -kGlmInf;
  bool inherits = false;  // its parent's Hessian waits for it (GlmHessianStore)
  int* units = nullptr;
  double* beta = nullptr;
};

// Saved Hessians (GlmFit::saveHessian): record d holds the one of the last node of depth d
// (d units dropped from all) whose children were pushed. In the order of a stack those
// children are all taken before another node of depth d is expanded, so each child finds its
// parent's Hessian at the depth above its own; a child handed to another thread takes that
// record along. All storage is taken by the constructor.
class GlmHessianStore {
 public:
  GlmHessianStore(int records, int n, int columns)
      : n_(n),
        records_(std::size_t(records)),
        cols_(std::size_t(records) * std::size_t(columns)),
        variance_(std::size_t(records) * std::size_t(n)),
        hessian_(std::size_t(records) * std::size_t(columns) * std::size_t(columns)) {
    for (std::size_t r = 0; r < records_.size(); ++r) {
      records_[r].cols = cols_.data() + r * std::size_t(columns);
      records_[r].variance = variance_.data() + r * std::size_t(n);
      records_[r].hessian = hessian_.data() + r * std::size_t(columns) * std::size_t(columns);
    }
  }
  int size() const { return int(records_.size()); }
  detail::GlmHessianRecord& operator[](int r) { return records_[std::size_t(r)]; }
  void copy(const detail::GlmHessianRecord& from, detail::GlmHessianRecord& to) const {
    to.valid = from.valid;
    to.m = from.m;
    to.age = from.age;
    if (!from.valid) return;
    std::copy_n(from.cols, from.m, to.cols);
    std::copy_n(from.variance, std::size_t(n_), to.variance);
    std::copy_n(from.hessian, std::size_t(from.m) * std::size_t(from.m), to.hessian);
  }

 private:
  int n_;
  std::vector<detail::GlmHessianRecord> records_;
  std::vector<int> cols_;
  std::vector<double> variance_, hessian_;
};

// The search keeps saved Hessians (one per depth per thread, n variances each) only while
// they take at most this many doubles per thread (32 MB: about 10^5 rows at 40 units).
constexpr double kHessianStoreDoubles = 4e6;

// Saved Hessians handed down more often than this are not used: a fresh one is built.
constexpr int kHessianMaxAge = 3;

// Fixed storage for nodes of at most `units` units and `columns` columns.
class GlmNodePool {
 public:
  GlmNodePool(int slots, int units, int columns)
      : units_(units), columns_(columns), nodes_(std::size_t(slots)),
        unitStore_(std::size_t(slots) * std::size_t(units)),
        betaStore_(std::size_t(slots) * std::size_t(columns)) {
    free_.reserve(std::size_t(slots));
    for (int s = slots; s-- > 0;) {
      nodes_[std::size_t(s)].units = unitStore_.data() + std::size_t(s) * std::size_t(units);
      nodes_[std::size_t(s)].beta = betaStore_.data() + std::size_t(s) * std::size_t(columns);
      free_.push_back(s);
    }
  }
  bool empty() const { return free_.empty(); }
  int take() {
    const int s = free_.back();
    free_.pop_back();
    return s;
  }
  void give(int s) { free_.push_back(s); }
  GlmNode& operator[](int s) { return nodes_[std::size_t(s)]; }
  void copy(const GlmNode& from, GlmNode& to, int columns) const {
    to.m = from.m;
    to.k = from.k;
    to.lower = from.lower;
    to.inherits = from.inherits;
    std::copy_n(from.units, from.m, to.units);
    std::copy_n(from.beta, columns, to.beta);
  }
  int units() const { return units_; }
  int columns() const { return columns_; }

 private:
  int units_;
  int columns_;
  std::vector<GlmNode> nodes_;
  std::vector<int> unitStore_;
  std::vector<double> betaStore_;
  std::vector<int> free_;
};

// Columns of the node's units in order.
int nodeColumns(const GlmData& data, const GlmNode& node, int* cols) {
  int m = 0;
  for (int a = 0; a < node.m; ++a)
    for (int c = data.unitStart[node.units[a]]; c < data.unitStart[node.units[a] + 1]; ++c)
      cols[m++] = c;
  return m;
}

// Hands nodes from busy threads to idle ones and tells when the search is over: when every
// thread is idle and no node waits. One packet per thread: a packet is filled only while more
// threads wait than packets are waiting.
class GlmSharing {
 public:
  GlmSharing(int threads, int units, int columns, int n, bool hessians)
      : workers_(threads), packets_(threads, units, columns),
        hessians_(hessians ? threads : 0, n, columns) {
    waiting_.reserve(std::size_t(threads));
  }

  // Nodes are handed over only once the search is open: before, the table holds too few cut
  // values for the other threads to cut by, and they would search large subtrees without.
  bool wanted() const {
    return open_.load(std::memory_order_relaxed) && wanted_.load(std::memory_order_relaxed);
  }
  void open() { open_.store(true, std::memory_order_relaxed); }
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
    wake_.notify_all();
  }
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  // Copies the node (and the saved Hessian it inherits, if any) for an idle thread if one
  // still waits for it; whether it did.
  bool offer(const GlmNode& node, int columns, const detail::GlmHessianRecord* inherited) {
    {
      std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
      if (!lock.owns_lock() || idle_ <= int(waiting_.size()) || packets_.empty()) return false;
      const int s = packets_.take();
      packets_.copy(node, packets_[s], columns);
      if (inherited != nullptr && hessians_.size() > 0) hessians_.copy(*inherited, hessians_[s]);
      waiting_.push_back(s);
      update();
    }
    wake_.notify_one();
    return true;
  }

  // Waits for a node and copies it into `into` (true), or returns false when the search is
  // over or stopped. `columnsOf` gives the columns of a node, `inheritedOf` where the saved
  // Hessian it inherits goes (nullptr: nowhere).
  template <class Columns, class Inherited>
  bool acquire(GlmNode& into, const Columns& columnsOf, const Inherited& inheritedOf) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++idle_;
    update();
    for (;;) {
      if (stop_.load() || done_) return false;
      if (!waiting_.empty()) {
        const int s = waiting_.back();
        waiting_.pop_back();
        packets_.copy(packets_[s], into, columnsOf(packets_[s]));
        detail::GlmHessianRecord* to = into.inherits ? inheritedOf(into) : nullptr;
        if (to != nullptr && hessians_.size() > 0) hessians_.copy(hessians_[s], *to);
        packets_.give(s);
        --idle_;
        update();
        return true;
      }
      if (idle_ == workers_) {
        done_ = true;
        wake_.notify_all();
        return false;
      }
      wake_.wait(lock);
    }
  }

 private:
  void update() { wanted_.store(idle_ > int(waiting_.size()), std::memory_order_relaxed); }

  int workers_;
  GlmNodePool packets_;
  GlmHessianStore hessians_;  // one per packet
  std::vector<int> waiting_;
  int idle_ = 0;
  bool done_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> wanted_{false};
  std::atomic<bool> open_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

// The first thread fits this many nodes per unit alone, a few dives to the leaves that fill
// the table with the cut values of every size, before the others take nodes from it.
constexpr double kAloneNodesPerUnit = 4;

struct alignas(64) GlmProgress {
  std::atomic<double> settled{0};
  std::atomic<double> nodes{0};
};

// One thread of the search: its fit, its stack of nodes and its scratch, all taken before the
// loop starts.
class GlmWorker {
 public:
  GlmWorker(const GlmData& data, GlmTable& table, GlmSharing& sharing,
            const GlmSearchOptions& options, GlmProgress& progress, bool hessians)
      : data_(data),
        table_(table),
        sharing_(sharing),
        options_(options),
        progress_(progress),
        fit_(data, data.ncol, options.tolerance, options.maxIterations),
        pool_(data.units * (data.units + 1) / 2 + 2, data.units, data.ncol),
        cols_(std::size_t(data.ncol)),
        hinv_(std::size_t(data.ncol) * std::size_t(data.ncol)),
        resid_(std::size_t(data.n)),
        gradient_(std::size_t(data.ncol)),
        step_(std::size_t(data.ncol)),
        direction_(std::size_t(data.n)),
        childAlpha_(std::size_t(data.n) * std::size_t(data.units)),
        childBeta_(std::size_t(data.ncol) * std::size_t(data.units)),
        children_(std::size_t(data.units)),
        order_(std::size_t(data.units)),
        full_(std::size_t(data.ncol)),
        present_(std::size_t(data.units)),
        hessians_(hessians ? data.units + 1 : 0, data.n, data.ncol) {
    stack_.reserve(std::size_t(data.units) * (std::size_t(data.units) + 1) / 2 + 2);
  }

  // Puts the root on this thread's stack: every unit, the forced ones first and kept.
  void seedRoot() {
    const int s = pool_.take();
    GlmNode& root = pool_[s];
    root.m = data_.units;
    root.k = data_.mark;
    root.lower = -kGlmInf;
    root.inherits = false;
    std::iota(root.units, root.units + root.m, 0);
    std::fill(root.beta, root.beta + data_.ncol, 0.0);
    stack_.push_back(s);
  }

  void run() {
    for (;;) {
      while (!stack_.empty()) {
        if (sharing_.stopped()) return;
        if (stack_.size() >= 2 && sharing_.wanted()) handOver();
        if (totals.nodes == kAloneNodesPerUnit * data_.units) sharing_.open();
        const int s = stack_.back();
        stack_.pop_back();
        visit(pool_[s]);
        pool_.give(s);
      }
      const int s = pool_.take();
      if (!sharing_.acquire(
              pool_[s], [this](const GlmNode& n) { return columnCount(n); },
              [this](const GlmNode& n) { return inheritedBy(n); })) {
        pool_.give(s);
        return;
      }
      stack_.push_back(s);
    }
  }

  GlmSearchTotals totals;

 private:
  struct Child {
    int position;  // in the node
    int first;     // its first column among the node's
    double lower;
    double wald;   // the Wald statistic of its unit
    double gain;   // predicted gain of a search along the segment of its certificate
  };

  const detail::GlmProducts& products() const { return fit_.products(); }

  // The saved Hessian of the node's parent, or nullptr when the search keeps none.
  detail::GlmHessianRecord* inheritedBy(const GlmNode& node) {
    const int depth = data_.units - node.m;
    if (hessians_.size() == 0 || !node.inherits || depth < 1) return nullptr;
    return &hessians_[depth - 1];
  }

  int columnCount(const GlmNode& node) const {
    int m = 0;
    for (int a = 0; a < node.m; ++a) m += data_.width(node.units[a]);
    return m;
  }
  int keptColumns(const int* units, int k) const {
    int m = 0;
    for (int a = 0; a < k; ++a) m += data_.width(units[a]);
    return m;
  }

  void settle(double count) {
    progress_.settled.store(progress_.settled.load(std::memory_order_relaxed) + count,
                            std::memory_order_relaxed);
  }

  // The node this thread would take after the next one goes to an idle thread: the nodes
  // then run about in the order of one thread, under the cut values one thread would have.
  void handOver() {
    const std::size_t at = stack_.size() - 2;
    const int s = stack_[at];
    if (!sharing_.offer(pool_[s], columnCount(pool_[s]), inheritedBy(pool_[s]))) return;
    stack_.erase(stack_.begin() + std::ptrdiff_t(at));
    pool_.give(s);
  }

  bool needsAny(const int* kept, int k, int unit) const {
    if (data_.needStart == nullptr) return false;
    for (int a = 0; a < k; ++a) {
      const int u = kept[a];
      for (int q = data_.needStart[u]; q < data_.needStart[u + 1]; ++q)
        if (data_.needs[q] == unit) return true;
    }
    return false;
  }

  bool admissible(const GlmNode& node) {
    if (data_.needStart == nullptr) return true;
    std::fill(present_.begin(), present_.end(), 0);
    for (int a = 0; a < node.m; ++a) present_[std::size_t(node.units[a])] = 1;
    for (int a = 0; a < node.m; ++a) {
      const int u = node.units[a];
      for (int q = data_.needStart[u]; q < data_.needStart[u + 1]; ++q)
        if (!present_[std::size_t(data_.needs[q])]) return false;
    }
    return true;
  }

  double cutoffOf(const int* units, int lo, int hi, int k) const {
    if (options_.exhaustive) return kGlmInf;
    return table_.cutoff(lo, hi, keptColumns(units, k));
  }

  void visit(GlmNode& node) {
    const double subtree = std::ldexp(1.0, node.m - node.k);
    const double cut = cutoffOf(node.units, node.k, node.m, node.k);
    if (node.lower >= cut) {
      settle(subtree);
      return;
    }
    const int m = nodeColumns(data_, node, cols_.data());
    const double fitCut = options_.cheapBounds ? cut : kGlmInf;
    const detail::GlmHessianRecord* inherited = inheritedBy(node);
    const GlmFitEnd end =
        inherited != nullptr && inherited->valid && inherited->age < kHessianMaxAge
            ? fit_.fitFrom(*inherited, cols_.data(), m, node.beta, node.lower, fitCut)
            : fit_.fit(cols_.data(), m, node.beta, node.lower, fitCut);
    totals.nodes += 1;
    totals.iterations += fit_.iterations;
    if (fit_.flags != 0) totals.flaggedFits += 1;
    progress_.nodes.store(totals.nodes, std::memory_order_relaxed);
    if (end == GlmFitEnd::ProvedCut) {
      totals.earlyStops += 1;
      settle(subtree);
      return;
    }
    if (node.m >= 1 && admissible(node)) {
      table_.offer(node.units, node.m, m, fit_.upper, std::max(0.0, fit_.upper - fit_.lower),
                   fit_.flags);
    }
    if (node.k >= node.m || fit_.lower >= cutoffOf(node.units, node.k, node.m - 1, node.k)) {
      settle(subtree);
      return;
    }
    settle(1);
    if (hessians_.size() > 0) fit_.saveHessian(hessians_[data_.units - node.m]);
    expand(node, m);
  }

  // The cheap certified bound of the child without the unit at `position` (its columns
  // first .. first + r - 1 among the node's m): one chord step from the node's fit with the
  // node's Hessian restricted to the child (its inverse the Schur complement of the node's
  // inverse), whose dual point is feasible for the child. Writes the child's warm start (the
  // node's coefficients after the step, without the unit) into beta (m - r) and its dual
  // point into alpha.
  double childBound(const GlmNode& node, int m, int first, int r, double* beta, double* alpha,
                    double& gain) {
    const int n = data_.n;
    totals.childBounds += 1;
    for (int i = 0; i < n; ++i) {
      double e = fit_.eta[i];
      for (int c = first; c < first + r; ++c) e -= node.beta[c] * fit_.xs[std::size_t(c) * n + i];
      alpha[i] = e;
    }
    detail::glmMeans(data_.family, products(), n, alpha, alpha);
    for (int i = 0; i < n; ++i) resid_[i] = data_.weight[i] * (data_.y[i] - alpha[i]);
    products().transposedTimes(n, m, fit_.xs.data(), resid_.data(), gradient_.data());
    for (int c = first; c < first + r; ++c) gradient_[c] = 0;
    // u = Hinv g; the child's step is u - Hinv[:, J] Hinv[J, J]^-1 u[J] on the kept columns.
    products().times(m, m, hinv_.data(), gradient_.data(), step_.data());
    double z[8];
    const int rr = std::min(r, 8);
    solveUnitBlock(m, first, rr, step_.data() + first, z);
    for (int c = 0; c < m; ++c) {
      if (c >= first && c < first + r) {
        step_[c] = 0;
        continue;
      }
      double t = step_[c];
      for (int a = 0; a < rr; ++a) t -= hinv_[std::size_t(first + a) * m + c] * z[a];
      step_[c] = t;
    }
    products().times(n, m, fit_.xs.data(), step_.data(), direction_.data());
    for (int i = 0; i < n; ++i) alpha[i] += fit_.variance[i] * direction_[i];
    for (int c = 0, b = 0; c < m; ++c)
      if (c < first || c >= first + r) beta[b++] = node.beta[c] + step_[c];
    gain = 0;
    const detail::GlmDualSlope q =
        detail::glmDualAlong(data_, products(), fit_.alpha.data(), alpha, 1.0);
    if (std::isfinite(q.value)) {
      if (q.slope < 0 && q.curvature < 0) gain = q.slope * q.slope / -q.curvature;
      return 2 * (q.value - data_.saturated);
    }
    const double best = detail::glmDualOnSegment(data_, products(), fit_.alpha.data(),
                                                 fit_.certificateValue, alpha, 4);
    return 2 * (best - data_.saturated);
  }

  // z = Hinv[J, J]^-1 rhs for the columns J = first .. first + r - 1 (r <= 8) of a unit, by
  // Gaussian elimination of the small symmetric positive block.
  void solveUnitBlock(int m, int first, int r, const double* rhs, double* z) const {
    double block[64];
    for (int a = 0; a < r; ++a) {
      z[a] = rhs[a];
      for (int b = 0; b < r; ++b) block[a + b * r] = hinv_[std::size_t(first + b) * m + first + a];
    }
    for (int a = 0; a < r; ++a) {
      for (int b = a + 1; b < r; ++b) {
        const double f = block[b + a * r] / block[a + a * r];
        for (int c = a; c < r; ++c) block[b + c * r] -= f * block[a + c * r];
        z[b] -= f * z[a];
      }
    }
    for (int a = r - 1; a >= 0; --a) {
      double t = z[a];
      for (int c = a + 1; c < r; ++c) t -= block[a + c * r] * z[c];
      z[a] = t / block[a + a * r];
    }
  }

  // The Wald statistic of the unit's coefficients, beta_J' Hinv[J, J]^-1 beta_J: what the loss
  // of the unit costs in a quadratic model of the deviance.
  double wald(const GlmNode& node, int m, int first, int r) const {
    double z[8];
    solveUnitBlock(m, first, r, node.beta + first, z);
    double sum = 0;
    for (int a = 0; a < r; ++a) sum += node.beta[first + a] * z[a];
    return sum;
  }

  void expand(GlmNode& node, int m) {
    const int free = node.m - node.k;
    const bool cheap = options_.cheapBounds && !options_.exhaustive && narrowUnits(node) &&
                       fit_.certified && fit_.inverseHessian(hinv_.data());
    const double nodeLower = fit_.lower;
    // The node's coefficients now hold its fit; children start from them. Each child's
    // certified bound is taken only once its position shows that the node's bound does not cut
    // it already (most children, in the later positions); the order comes from the Wald
    // statistics, which cost nothing, and so does not depend on the cut values: the tree, and
    // so every fit and the table, are the same on any number of threads.
    int first = keptColumns(node.units, node.k);
    for (int q = 0; q < free; ++q) {
      const int position = node.k + q;
      const int r = data_.width(node.units[position]);
      Child& child = children_[std::size_t(q)];
      child.position = position;
      child.first = first;
      child.gain = 0;
      child.lower = nodeLower;
      child.wald = cheap ? wald(node, m, first, r) : 0.0;
      first += r;
    }
    // The unit whose loss costs most is kept first (the largest subtree is cut most easily).
    // An insertion sort, stable and without the buffer std::stable_sort would allocate.
    if (cheap) {
      for (int q = 1; q < free; ++q) {
        const Child moving = children_[std::size_t(q)];
        int at = q;
        for (; at > 0 && children_[std::size_t(at - 1)].wald < moving.wald; --at)
          children_[std::size_t(at)] = children_[std::size_t(at - 1)];
        children_[std::size_t(at)] = moving;
      }
    }
    std::copy_n(node.units, node.k, order_.data());
    for (int q = 0; q < free; ++q) order_[std::size_t(node.k + q)] = node.units[children_[std::size_t(q)].position];
    // The node's columns by unit, to map each child's coefficients to its own order.
    for (int q = 0; q < free; ++q) {
      const int position = node.k + q;  // the child drops order_[position], keeps those before
      Child& child = children_[std::size_t(q)];
      const double subtree = std::ldexp(1.0, node.m - 1 - position);
      if (node.m == 1 || needsAny(order_.data(), position, order_[std::size_t(position)])) {
        settle(subtree);
        continue;
      }
      const double cut = cutoffOf(order_.data(), position, node.m - 1, position);
      const int index = child.position - node.k;
      double* beta = childBeta_.data() + std::size_t(index) * data_.ncol;
      const int r = data_.width(order_[std::size_t(position)]);
      if (nodeLower < cut) {
        if (cheap) {
          const double bound = childBound(node, m, child.first, r, beta,
                                          childAlpha_.data() + std::size_t(index) * data_.n,
                                          child.gain);
          child.lower = std::max(nodeLower, bound);
        } else {
          for (int c = 0, b = 0; c < m; ++c)
            if (c < child.first || c >= child.first + r) beta[b++] = node.beta[c];
        }
      }
      // A child whose bound falls short of the cut by less than a search along its segment
      // may gain gets that search. Its result only cuts: the bound the child carries stays
      // the first one, which does not depend on the cut values, so that its fit, and so the
      // table, is the same on any number of threads.
      double lower = child.lower;
      if (cheap && lower < cut && lower + 2 * child.gain >= cut) {
        const double best = detail::glmDualOnSegment(
            data_, products(), fit_.alpha.data(), fit_.certificateValue,
            childAlpha_.data() + std::size_t(index) * data_.n, 4);
        lower = std::max(lower, 2 * (best - data_.saturated));
      }
      if (lower >= cut || pool_.empty()) {
        if (pool_.empty()) {
          totals.failed = true;
          sharing_.stop();
        }
        settle(subtree);
        continue;
      }
      const int s = pool_.take();
      GlmNode& into = pool_[s];
      into.m = node.m - 1;
      into.k = position;
      into.lower = child.lower;
      into.inherits = true;
      for (int a = 0, b = 0; a < node.m; ++a)
        if (a != position) into.units[b++] = order_[std::size_t(a)];
      // The child's coefficients in the node's column order without the dropped unit, by
      // column number, then in the child's order.
      const int dropped = node.units[child.position];
      for (int a = 0, b = 0; a < node.m; ++a) {
        const int u = node.units[a];
        if (u == dropped) continue;
        for (int c = data_.unitStart[u]; c < data_.unitStart[u + 1]; ++c) full_[std::size_t(c)] = beta[b++];
      }
      for (int a = 0, b = 0; a < into.m; ++a) {
        const int u = into.units[a];
        for (int c = data_.unitStart[u]; c < data_.unitStart[u + 1]; ++c) into.beta[b++] = full_[std::size_t(c)];
      }
      stack_.push_back(s);
    }
  }

  // Units wider than 8 columns get no cheap bound (their Schur block is solved on the stack).
  bool narrowUnits(const GlmNode& node) const {
    for (int a = node.k; a < node.m; ++a)
      if (data_.width(node.units[a]) > 8) return false;
    return true;
  }

  const GlmData& data_;
  GlmTable& table_;
  GlmSharing& sharing_;
  const GlmSearchOptions& options_;
  GlmProgress& progress_;
  GlmFit fit_;
  GlmNodePool pool_;
  std::vector<int> stack_;
  std::vector<int> cols_;
  std::vector<double> hinv_, resid_, gradient_, step_, direction_, childAlpha_, childBeta_;
  std::vector<Child> children_;
  std::vector<int> order_;
  std::vector<double> full_;
  std::vector<char> present_;
  GlmHessianStore hessians_;  // one per depth, or none
};

}  // namespace

GlmSearchTotals searchGlm(const detail::GlmData& data, detail::GlmTable& table,
                          const GlmSearchOptions& options, GlmSearchHost host) {
  GlmSearchTotals totals;
  const int threads = std::max(1, options.threads);
  std::vector<GlmProgress> progress(static_cast<std::size_t>(threads));
  // Saved Hessians where they fit in kHessianStoreDoubles per thread; whether a search keeps
  // them depends on the data alone, so the tables are the same on any number of threads.
  const bool hessians = double(data.units + 1) * (double(data.n) + double(data.ncol) * data.ncol) <=
                        kHessianStoreDoubles;
  GlmSharing sharing(threads, data.units, data.ncol, data.n, hessians);
  std::vector<std::unique_ptr<GlmWorker>> workers;
  try {
    for (int t = 0; t < threads; ++t)
      workers.push_back(std::make_unique<GlmWorker>(data, table, sharing, options,
                                                    progress[std::size_t(t)], hessians));
  } catch (...) {
    totals.failed = true;
    return totals;
  }
  workers[0]->seedRoot();
  std::atomic<int> running{threads};
  std::atomic<bool> failed{false};
  std::vector<std::thread> pool;
  auto body = [&](int t) {
    try {
      workers[std::size_t(t)]->run();
    } catch (...) {
      failed.store(true);
      sharing.stop();
    }
    running.fetch_sub(1);
  };
  try {
    for (int t = 0; t < threads; ++t) pool.emplace_back(body, t);
  } catch (...) {
    sharing.stop();
    failed.store(true);
  }
  const double total = std::ldexp(1.0, data.units - data.mark);
  while (running.load() > int(threads - pool.size())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double settled = 0, nodes = 0;
    for (const GlmProgress& p : progress) {
      settled += p.settled.load(std::memory_order_relaxed);
      nodes += p.nodes.load(std::memory_order_relaxed);
    }
    if (!totals.stopped && !host.observe(host.context, std::min(1.0, settled / total), nodes)) {
      totals.stopped = true;
      sharing.stop();
    }
  }
  for (std::thread& t : pool) t.join();
  for (const auto& w : workers) {
    totals.nodes += w->totals.nodes;
    totals.iterations += w->totals.iterations;
    totals.childBounds += w->totals.childBounds;
    totals.earlyStops += w->totals.earlyStops;
    totals.flaggedFits += w->totals.flaggedFits;
    totals.failed = totals.failed || w->totals.failed;
  }
  totals.failed = totals.failed || failed.load();
  return totals;
}

}  // namespace vesk::subset
