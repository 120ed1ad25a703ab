#ifndef VESKAL_SUBSET_GLM_SEARCH_H
#define VESKAL_SUBSET_GLM_SEARCH_H

#include <cstdint>

#include "subset/detail/glm_data.h"
#include "subset/detail/glm_table.h"

namespace vesk::subset {

// The exact best-subset search for logistic and Poisson regression on the dropping-unit tree:
// node (S, k) holds the units S in an order, the first k kept by all of its subtree, and its
// child of position j drops unit j and keeps the units before it. Every subset between the
// forced units and all units is one node. A node costs one Newton fit, warm-started from its
// parent's; its certified lower bound (glm_dual.h) bounds every subset below it, since a
// subset's deviance is never below its superset's. Before a child is fitted it gets a cheap
// certified bound (one chord step from the parent's fit with the parent's Hessian, its inverse
// downdated by a Schur complement), which orders the children (the unit whose loss costs most
// is kept first) and cuts most of them; a fit stops as soon as its bound proves the cut.
struct GlmSearchOptions {
  double tolerance = 1e-10;  // relative gap at which a fit counts as converged
  int maxIterations = 100;   // Newton steps per fit
  int threads = 1;
  bool cheapBounds = true;   // false: children are fitted to find their bounds (slower)
  bool exhaustive = false;   // true: no cut at all (every subset fitted)
};

struct GlmSearchTotals {
  double nodes = 0;        // nodes fitted
  double iterations = 0;   // Newton steps
  double childBounds = 0;  // cheap child bounds computed
  double earlyStops = 0;   // fits stopped by a proven cut
  double flaggedFits = 0;  // fits with a GlmFitFlag
  bool stopped = false;    // the host asked to stop
  bool failed = false;     // a thread could not get its storage
};

// The host of a search: asked from the calling thread only, every few milliseconds, with the
// share of the tree settled and the nodes so far; returns false to stop.
struct GlmSearchHost {
  bool (*observe)(void* context, double share, double nodes);
  void* context;
};

// Runs the search on data into table; the table's sizes and penalty set what it keeps.
GlmSearchTotals searchGlm(const detail::GlmData& data, detail::GlmTable& table,
                          const GlmSearchOptions& options, GlmSearchHost host);

}  // namespace vesk::subset

#endif
