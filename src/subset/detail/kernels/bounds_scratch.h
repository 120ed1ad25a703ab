#ifndef VESKAL_SUBSET_DETAIL_KERNELS_BOUNDS_SCRATCH_H
#define VESKAL_SUBSET_DETAIL_KERNELS_BOUNDS_SCRATCH_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "subset/detail/kernels/givens.h"
#include "subset/detail/kernels/lane_set.h"

namespace vesk::subset::detail {

// Scratch of the interleaved Qrz<T>::bounds for blocks of at most maxOrder droppable columns,
// and the lane set they run in (chosenLaneSet() unless given; never wider than the processor
// supports). Chain i (the rotations that restore the triangle without column i) meets column
// q > i with one travelling entry; column q keeps those of all chains i < q side by side in
// lanes 0 .. q-1 of its row of travel (rowLanes lanes, padded to whole packs). Rotation p of
// every chain i < p is kept in one row of cosines and one of sines; rows p and p+1 are needed
// at once, so there are two of each, row p in place p % 2. Everything is written at
// construction, so the lanes past the data always hold defined values. Blocks of fewer than
// interleavedFrom columns follow the chains one by one, in givens.
template <class T>
struct BoundsScratch {
  static constexpr int interleavedFrom = 5;

  LaneSet lanes;
  std::size_t rowLanes;
  std::vector<T> travel;  // rows 0 .. maxOrder (row 0 unused)
  std::vector<T> cosine;  // two rows
  std::vector<T> sine;
  std::vector<Givens<T>> givens;

  explicit BoundsScratch(int maxOrder, LaneSet requested = chosenLaneSet())
      : lanes(availableLaneSet(requested)),
        rowLanes(std::size_t((std::max(maxOrder, 1) + laneWidth(lanes) - 1) / laneWidth(lanes)) *
                 std::size_t(laneWidth(lanes))),
        travel(rowLanes * (std::size_t(std::max(maxOrder, 1)) + 1), T(0)),
        cosine(2 * rowLanes, T(0)),
        sine(2 * rowLanes, T(0)),
        givens(std::size_t(std::max(maxOrder, 1)) + 1, Givens<T>{}) {}
};

extern template struct BoundsScratch<double>;

}  // namespace vesk::subset::detail

#endif
