// The small designs that the tests of bounds and cuts walk, the root of a design's search and a
// walk over the first levels of its tree.

#ifndef VESKAL_TESTS_CPP_TREE_WALK_H
#define VESKAL_TESTS_CPP_TREE_WALK_H

#include <string>
#include <vector>

#include "subset/detail/dca_state.h"
#include "test_support.h"

namespace vesk::test {

using State = vesk::subset::detail::DcaState<double>;

// The data z = [X y] of a test, how many of its leading columns every subset keeps, and how
// close an RSS computed from the factor must come (relative) to least squares on the data.
struct Design {
  std::string name;
  Matrix z;
  int mark;
  double tolerance = 1e-10;
};

// The search state of the design with its root, the factor of z, on the stack.
inline State rootOf(const Design& d) {
  const int nvar = d.z.cols - 1;
  const std::vector<int> which = iota(nvar);
  return State(d.z.rows, nvar, d.mark, which.data(), d.z.data(), d.z.ld);
}

// Takes the nodes of the first levels of the design's tree (the root, its children and theirs)
// one after another by take(state) and calls visit(state) with each as the work node.
template <class Take, class Visit>
void forFirstLevels(const Design& d, Take take, Visit visit) {
  const int nvar = d.z.cols - 1;
  State state = rootOf(d);
  while (state.top != state.work) {
    take(state);
    visit(static_cast<const State&>(state));
    if (nvar - state.work->n >= 2) continue;
    for (int j = state.work->k; j <= state.work->n - 2; ++j) state.dropColumn(j);
  }
}

}  // namespace vesk::test

#endif
