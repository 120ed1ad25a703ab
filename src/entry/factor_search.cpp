#include "entry/factor_search.h"

#include <R_ext/Print.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "entry/r_host.h"
#include "entry/search_watch.h"
#include "subset/driver.h"
#include "subset/scaled_search.h"
#include "subset/settled.h"

namespace vesk::entry {
namespace {

using vesk::subset::Method;
namespace detail = vesk::subset::detail;

// RSS of the leading columns alone: the squares of the response column below them, summed in
// long double (as R's sum() does).
double leadingRss(const FactorRequest& q, int leadingColumns) {
  const std::size_t ld = std::size_t(q.nvar) + 1;
  const double* response = q.factor + std::size_t(q.nvar) * ld;
  long double sum = 0;
  for (int i = leadingColumns; i <= q.nvar; ++i) sum += response[i] * response[i];
  return double(sum);
}

void refuseOverflow(FactorOutcome& outcome) {
  outcome.status = 1;
  outcome.problem =
      "a residual sum of squares exceeds the largest double: divide the data by a power of ten";
}

// A search's watch for a search of bounded time on the calling thread alone (a first try, or
// the budget of R_veskal_subtree): stops the search, as the user's stop would, once it has
// run `seconds`, unless the search watch stopped it first.
class TrialWatch {
 public:
  TrialWatch(SearchWatch& watch, double seconds)
      : watch_(watch), start_(Clock::now()), seconds_(seconds) {}

  bool afterNode(int n, int k, int lastChild) {
    if (!watch_.afterNode(n, k, lastChild)) return false;
    if ((++nodes_ & (kClockInterval - 1)) != 0) return true;
    if (std::chrono::duration<double>(Clock::now() - start_).count() < seconds_) return true;
    overrun_ = true;
    return false;
  }
  void skippedChild(int n, int j) { watch_.skippedChild(n, j); }
  bool observe(double settled, std::uint64_t nodes) { return watch_.observe(settled, nodes); }

  // Whether the try ran out of time (and not the user's patience).
  bool overrun() const { return overrun_; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint64_t kClockInterval = 16;  // a power of two

  SearchWatch& watch_;
  Clock::time_point start_;
  double seconds_;
  std::uint64_t nodes_ = 0;
  bool overrun_ = false;
};

// Starting threads costs a few tenths of a millisecond: a search done within about twice that
// on one thread is done before threads could have sped it up.
constexpr double kTrialSeconds = 5e-4;

// The search of data into a table that makeTable() makes (into its owner), on q.threads threads.
// With several threads the search first runs alone for up to kTrialSeconds; only a search that
// is not done by then is started again, with a new table and watch, on every thread.
template <class MakeTable>
vesk::subset::ScaledOutcome searchOnThreads(const FactorRequest& q,
                                            const vesk::subset::SearchData<double>& data,
                                            vesk::subset::SearchOptions<double> options,
                                            MakeTable makeTable, FactorOutcome& outcome) {
  const double treeNodes = vesk::subset::treeNodes(q.units, q.forcedCount);
  auto finish = [&outcome](SearchWatch& watch) {
    if (watch.finish()) REprintf("\n");
    outcome.nodes = double(watch.nodes());
    outcome.interrupted = watch.stopped();
  };
  if (q.budgetSeconds > 0) {
    // On one thread, stopped after its budget with the open nodes in options.open.
    SearchWatch watch({searchStopRequested, drawSearchProgress}, treeNodes, q.progress);
    TrialWatch budget(watch, q.budgetSeconds);
    const vesk::subset::ScaledOutcome searched =
        vesk::subset::scaledSearch(data, makeTable(), options, budget);
    finish(watch);
    return searched;
  }
  if (options.threads > 1 && !detail::addsColumns(data, q.method)) {
    SearchWatch watch({searchStopRequested, drawSearchProgress}, treeNodes, q.progress);
    TrialWatch trial(watch, kTrialSeconds);
    vesk::subset::SearchOptions<double> alone = options;
    alone.threads = 1;
    const vesk::subset::ScaledOutcome tried =
        vesk::subset::scaledSearch(data, makeTable(), alone, trial);
    if (!trial.overrun()) {
      finish(watch);
      return tried;
    }
  }
  SearchWatch watch({searchStopRequested, drawSearchProgress}, treeNodes, q.progress);
  const vesk::subset::ScaledOutcome searched =
      vesk::subset::scaledSearch(data, makeTable(), options, watch);
  finish(watch);
  return searched;
}

}  // namespace

void runFactorSearch(const FactorRequest& q, FactorFound& found) noexcept {
  FactorOutcome& outcome = found.outcome;
  try {
    layOutUnits(q, found.units);
    found.which.resize(static_cast<std::size_t>(q.units));
    for (int i = 0; i < q.units; ++i) found.which[i] = i;
    // The model of the leading units that the table holds beside the search's: the forced
    // units where the sizes kept hold them, or the one model of a request without a search.
    const int leading = q.choice.searches ? (q.keepsForced ? q.forcedCount : 0)
                                          : q.choice.onlyModel;
    int leadingColumns = 0;
    for (int u = 0; u < leading; ++u) leadingColumns += found.units.widthOf(u);
    found.forced = {leading, leadingRss(q, leadingColumns), found.which.data(), leadingColumns};
    if (!q.choice.searches) {
      if (leading >= 1 && std::isinf(found.forced.rss)) refuseOverflow(outcome);
      return;
    }
    const int ld = q.nvar + 1;
    // Every child is also tested by its own bound and by the drop bound, a child open at its
    // smallest size alone is settled by listing that size, and the exact methods start from
    // the cuts of the stepwise passes: the same table from fewer nodes. Only the
    // upper triangle of the factor is read.
    vesk::subset::SearchData<double> data{
        ld, q.nvar, q.forcedCount, q.radius, found.which.data(), q.factor, ld};
    data.upperTriangular = true;
    data.childBounds = true;
    data.dropBound = true;
    data.earlyCuts = true;
    data.listsSmallest = true;
    data.units = found.units.units;
    data.sizes = q.choice.sizes;
    data.fullRankRoot = q.fullRankRoot;
    vesk::subset::SearchOptions<double> options{q.method, q.threads, q.tolerance, q.initialCuts};
    // The search by adding columns runs on the calling thread alone, as does one of a budget.
    outcome.threads = detail::addsColumns(data, q.method) || q.budgetSeconds > 0 ? 1 : q.threads;
    outcome.searched = true;
    if (q.budgetSeconds > 0) {
      options.threads = 1;
      options.open = &found.open;
    }
    vesk::subset::ScaledOutcome searched;
    if (q.penalty == 0.0) {
      options.tolerance = q.tolerance + q.forcedCount;
      auto makeTable = [&found, &q ]() -> auto& {
        found.perSize = std::make_unique<PerSizeTable>(q.units, q.forcedCount, q.nbest);
        found.perSize->table.setGuardRows(q.guardRows);
        return found.perSize->table;
      };
      searched = searchOnThreads(q, data, options, makeTable, outcome);
    } else {
      const vesk::subset::Criteria::Aic<double> aic = q.values.criterion;
      auto makeTable = [&found, &q, &aic]() -> auto& {
        found.byCriterion = std::make_unique<CriterionTable>(q.units, q.nbest, aic);
        found.byCriterion->table.setGuardRows(q.guardRows);
        return found.byCriterion->table;
      };
      searched = searchOnThreads(q, data, options, makeTable, outcome);
    }
    if (searched.problem == nullptr && found.forced.size >= 1 && std::isinf(found.forced.rss)) {
      refuseOverflow(outcome);
    } else if (searched.problem != nullptr) {
      outcome.status = 1;
      outcome.problem = searched.problem;
    }
  } catch (...) {
    outcome.status = 2;
    found.perSize.reset();
    found.byCriterion.reset();
  }
}

}  // namespace vesk::entry
