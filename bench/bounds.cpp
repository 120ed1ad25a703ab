// The preordering bounds chain by chain (Qrz::bounds with a vector of rotations, the reference
// formulation, also used for small blocks) against the interleaved formulation (Qrz::bounds
// with a BoundsScratch), on single blocks of 5 to 40 columns of the design of bench/methods.R:
// 1000 observations, AR(1) columns with correlation 0.5, a third of them informative in heavy
// noise, an intercept kept in every subset. Both give the same bits. After the runs a table
// of ratios (chain time / interleaved time) is printed. The xbba2 search (radius 2) at 35 and
// 40 variables, which takes its bounds interleaved, is timed too, with its node count.
//
//   build/perf/bench_bounds [--benchmark_filter=Search]

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/dca_table.h"
#include "subset/detail/kernels/lapack.h"
#include "subset/detail/kernels/qrz.h"
#include "subset/detail/preorder.h"
#include "subset/search.h"

namespace {

using vesk::subset::detail::BoundsScratch;
using vesk::subset::detail::DcaState;
using vesk::subset::detail::DcaTable;
using vesk::subset::detail::Givens;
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

void BM_BoundsChain(benchmark::State& st) {
  const Block b = designBlock(int(st.range(0)));
  std::vector<Givens<double>> givens(std::size_t(b.n) + 1);
  std::vector<double> out(std::size_t(b.n));
  for (auto _ : st) {
    Qrz<double>::bounds(b.n, b.r.data(), b.ld, out.data(), givens);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void BM_BoundsInterleaved(benchmark::State& st) {
  const Block b = designBlock(int(st.range(0)));
  BoundsScratch<double> scratch(b.n);
  std::vector<double> out(std::size_t(b.n));
  for (auto _ : st) {
    Qrz<double>::bounds(b.n, b.r.data(), b.ld, out.data(), scratch);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_BoundsChain)->DenseRange(5, 40, 5);
BENCHMARK(BM_BoundsInterleaved)->DenseRange(5, 40, 5);

}  // namespace

namespace {

// The xbba2 search (best subset of every size), whose preordering bounds are interleaved.
void BM_SearchXbba2(benchmark::State& st) {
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
}

BENCHMARK(BM_SearchXbba2)->Arg(35)->Arg(40)->Unit(benchmark::kMillisecond);

// The console output, and every run's time kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) {
        if (times_.count(run.benchmark_name()) == 0) order_.push_back(run.benchmark_name());
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
  }

  // "BM_<what>Chain/<size>" over "BM_<what>Interleaved/<size>", for every pair that ran.
  void printRatios() const {
    std::printf("\nchain time / interleaved time\n");
    for (const std::string& name : order_) {
      const double chainTime = times_.at(name);
      const std::size_t at = name.find("Chain/");
      if (at == std::string::npos) continue;
      const std::string other = name.substr(0, at) + "Interleaved/" + name.substr(at + 6);
      const auto found = times_.find(other);
      if (found == times_.end() || found->second <= 0) continue;
      std::printf("  %-24s %6.2f\n", other.c_str() + 3, chainTime / found->second);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
