#ifndef VESKAL_SUBSET_NODE_TAKERS_H
#define VESKAL_SUBSET_NODE_TAKERS_H

#include "subset/detail/dca_state.h"
#include "subset/detail/position_bounds.h"
#include "subset/detail/preorder.h"
#include "subset/detail/unit_layout.h"

namespace vesk::subset {

// How the search takes its next node from the stack: as it is, or through a preordering
// strategy. bounds(node, out) gives the strategy's bounds of the work node's positions (see
// positionBounds), nullptr where there are none. Over units of several columns the strategy
// ranks and moves whole units. A strategy carries scratch that every node
// writes, so each thread of a search takes its nodes through a taker of its own.

template <class T>
struct TakePlain {
  TakePlain(int /*nvar*/, int /*radius*/, const detail::UnitLayout* /*units*/ = nullptr) {}
  void operator()(detail::DcaState<T>& state) const { state.nextNode(); }
  const T* bounds(const typename detail::DcaState<T>::Node& /*node*/, T* /*out*/) const {
    return nullptr;
  }
};

template <class T, template <class> class Strategy>
struct TakeThrough {
  Strategy<T> strategy;
  TakeThrough(int nvar, int radius, const detail::UnitLayout* units = nullptr)
      : strategy(nvar, radius, units) {}
  void operator()(detail::DcaState<T>& state) const { state.nextNode(strategy); }
  const T* bounds(const typename detail::DcaState<T>::Node& node, T* out) const {
    return detail::positionBounds(strategy, node, out);
  }
};

}  // namespace vesk::subset

#endif
