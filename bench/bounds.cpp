// The preordering bounds chain by chain (Qrz::bounds with a vector of rotations, the reference
// formulation, also used for small blocks) against the interleaved formulation (Qrz::bounds
// with a BoundsScratch) in each lane set the processor has (one double, SSE2's two, AVX2's
// four), on single blocks of 5 to 40 columns of the design of bench/methods.R: 1000
// observations, AR(1) columns with correlation 0.5, a third of them informative in heavy
// noise, an intercept kept in every subset. All give the same bits. The xbba2 search
// (radius 2) at 35 and 40 variables, which takes its bounds interleaved, is timed in each lane
// set too, with its node count. The runs of one size follow each other, and after them a table
// of ratios (chain time / interleaved time, SSE2 time / AVX2 time) is printed.
//
//   build/perf/bench_bounds [--benchmark_filter=Search] [--benchmark_repetitions=5]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/dca_table.h"
#include "subset/detail/kernels/lane_set.h"
#include "subset/detail/kernels/lapack.h"
#include "subset/detail/kernels/qrz.h"
#include "subset/detail/preorder.h"
#include "subset/search.h"

namespace {

using vesk::subset::detail::BoundsScratch;
using vesk::subset::detail::DcaState;
using vesk::subset::detail::DcaTable;
using vesk::subset::detail::Givens;
using vesk::subset::detail::LaneSet;
using vesk::subset::detail::laneSetName;
using vesk::subset::detail::Qrz;
namespace Preorder = vesk::subset::detail::Preorder;
namespace Criteria = vesk::subset::detail::Criteria;

constexpr int kObservations = 1000;

// z = [1 X y], column-major with kObservations rows; seeded by the number of variables.
std::vector<double> designData(int p) {
  std::mt19937_64 rng(20240 + std::uint64_t(p));
  std::normal_distribution<double> normal(0.0, 1.0);
  const int n = kObservations;
  const double rho = 0.5;
  std::vector<double> z(std::size_t(n) * std::size_t(p + 2));
  auto at = [&](int i, int j) -> double& { return z[std::size_t(i) + std::size_t(j) * n]; };
  for (int i = 0; i < n; ++i) at(i, 0) = 1.0;
  for (int j = 1; j <= p; ++j)
    for (int i = 0; i < n; ++i) at(i, j) = normal(rng);
  for (int j = 2; j <= p; ++j)
    for (int i = 0; i < n; ++i) at(i, j) = rho * at(i, j - 1) + std::sqrt(1 - rho * rho) * at(i, j);
  const double pattern[] = {1.0, -0.7, 0.5, -0.35, 0.25};
  for (int i = 0; i < n; ++i) {
    double y = 0.0;
    int informative = 0;
    for (int j = 1; j <= p; j += 3) y += pattern[informative++ % 5] * at(i, j);
    at(i, p + 1) = y + 6.0 * normal(rng);
  }
  return z;
}

// The triangular factor of the design with p variables (and the intercept), order p + 2.
struct Block {
  int n;  // droppable columns: the p variables
  std::vector<double> r;
  int ld;
};

Block designBlock(int p) {
  std::vector<double> z = designData(p);
  vesk::subset::detail::Lapack<double>::geqrf(kObservations, p + 2, z.data(), kObservations);
  // The trailing block without the intercept's row and column, as a search's root sees it.
  Block b{p, std::vector<double>(std::size_t(p + 1) * std::size_t(p + 1), 0.0), p + 1};
  for (int j = 0; j <= p; ++j)
    for (int i = 0; i <= j; ++i)
      b.r[std::size_t(i) + std::size_t(j) * b.ld] =
          z[std::size_t(i + 1) + std::size_t(j + 1) * kObservations];
  return b;
}

// Times Qrz::bounds on the block with the scratch that selects the formulation: a vector of
// rotations chain by chain, a BoundsScratch interleaved.
template <class Scratch>
void timeBounds(benchmark::State& st, const Block& b, Scratch& scratch) {
  std::vector<double> out(std::size_t(b.n));
  for (auto _ : st) {
    Qrz<double>::bounds(b.n, b.r.data(), b.ld, out.data(), scratch);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void BM_BoundsChain(benchmark::State& st) {
  const Block b = designBlock(int(st.range(0)));
  std::vector<Givens<double>> givens(std::size_t(b.n) + 1);
  timeBounds(st, b, givens);
}

void BM_BoundsInterleaved(benchmark::State& st, LaneSet lanes) {
  const Block b = designBlock(int(st.range(0)));
  BoundsScratch<double> scratch(b.n, lanes);
  timeBounds(st, b, scratch);
}

// The xbba2 search (best subset of every size), whose preordering bounds are interleaved, in
// the given lane set (through VESKAL_LANES, which the strategies' scratch reads).
void BM_SearchXbba2(benchmark::State& st, LaneSet lanes) {
  setenv("VESKAL_LANES", laneSetName(lanes), 1);
  const int p = int(st.range(0));
  const int nvar = p + 1, mark = 1, nbest = 1, radius = 2;
  const std::vector<double> z = designData(p);
  std::vector<int> which(static_cast<std::size_t>(nvar));
  for (int j = 0; j < nvar; ++j) which[std::size_t(j)] = j;
  const std::size_t slots = std::size_t(nvar - mark) * nbest;
  std::vector<int> heap(slots), vars(slots * std::size_t(nvar));
  std::vector<double> rss(slots);
  std::int64_t nodes = 0;
  for (auto _ : st) {
    DcaTable<double, Criteria::None> table(nvar, mark, nbest, heap.data(), rss.data(), vars.data());
    const Preorder::Full<double> full(nvar, radius);
    DcaState<double> state(kObservations, nvar, mark, which.data(), z.data(), kObservations, full);
    const Preorder::Single2<double> single(nvar, radius);
    nodes = vesk::subset::runSearch(
        state, table, [&] { state.nextNode(single); },
        [&] { return vesk::subset::lastChildPerSize(state, table); });
    benchmark::DoNotOptimize(rss.data());
  }
  st.counters["nodes"] = double(nodes);
  unsetenv("VESKAL_LANES");
}

// The lane sets this processor has, narrowest first.
std::vector<LaneSet> availableLaneSets() {
  std::vector<LaneSet> sets;
  for (LaneSet lanes : {LaneSet::Scalar, LaneSet::Sse2, LaneSet::Avx2})
    if (vesk::subset::detail::availableLaneSet(lanes) == lanes) sets.push_back(lanes);
  return sets;
}

// Runs of one size next to each other: BM_BoundsChain/n, then BM_Bounds<lanes>/n for every lane
// set; BM_SearchXbba2<lanes>/p likewise.
void registerBenchmarks() {
  for (int n = 5; n <= 40; n += 5) {
    benchmark::RegisterBenchmark("BM_BoundsChain", BM_BoundsChain)->Arg(n);
    for (LaneSet lanes : availableLaneSets())
      benchmark::RegisterBenchmark((std::string("BM_Bounds_") + laneSetName(lanes)).c_str(),
                                   BM_BoundsInterleaved, lanes)
          ->Arg(n);
  }
  for (int p : {35, 40})
    for (LaneSet lanes : availableLaneSets())
      benchmark::RegisterBenchmark((std::string("BM_SearchXbba2_") + laneSetName(lanes)).c_str(),
                                   BM_SearchXbba2, lanes)
          ->Arg(p)
          ->Unit(benchmark::kMillisecond);
}

// The console output, and every run's time kept for the ratios (with repetitions, their
// median).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.run_name.str();
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      if (runs_.count(name) == 0) order_.push_back(name);
      // The median of the repetitions stands for them (it comes after them, when they are
      // reported at all).
      if (median) runs_[name].clear();
      runs_[name].push_back(run.GetAdjustedRealTime());
    }
  }

  // For every size: the chain's time over each lane set's, and SSE2's over AVX2's.
  void printRatios() const {
    std::printf("\nratios of times (same run)\n");
    std::printf("  %-22s %12s %12s %12s %12s\n", "", "chain/scalar", "chain/sse2", "chain/avx2",
                "sse2/avx2");
    for (const std::string& name : order_) {
      const std::size_t slash = name.find('/');
      const std::string what = name.substr(0, slash), size = name.substr(slash);
      if (what != "BM_BoundsChain" && what != "BM_SearchXbba2_scalar") continue;
      const bool search = what == "BM_SearchXbba2_scalar";
      const std::string lanes = search ? "BM_SearchXbba2_" : "BM_Bounds_";
      std::printf("  %-22s %12s %12s %12s %12s\n",
                  ((search ? "SearchXbba2" : "Bounds") + size).c_str(),
                  search ? "" : ratio(name, lanes + "scalar" + size).c_str(),
                  search ? "" : ratio(name, lanes + "sse2" + size).c_str(),
                  search ? "" : ratio(name, lanes + "avx2" + size).c_str(),
                  ratio(lanes + "sse2" + size, lanes + "avx2" + size).c_str());
    }
  }

 private:
  // Time of a over time of b, or "-" when either did not run.
  std::string ratio(const std::string& a, const std::string& b) const {
    const auto x = runs_.find(a), y = runs_.find(b);
    if (x == runs_.end() || y == runs_.end()) return "-";
    const double below = median(y->second);
    if (below <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", median(x->second) / below);
    return text;
  }

  static double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t half = times.size() / 2;
    return times.size() % 2 ? times[half] : (times[half - 1] + times[half]) / 2;
  }

  std::map<std::string, std::vector<double>> runs_;
  std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
  registerBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
