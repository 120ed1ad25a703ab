/*
 * Settles which lane set kernels run in: the widest supported one caps requests from callers and
 * from the environment alike.
 */
#include "subset/detail/kernels/lane_set.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace vesk::subset::detail {

LaneSet widestLaneSet() {
#if defined(VESKAL_LANES_AVX2)
  // The check covers the operating system as well: AVX2 counts only when it saves the
  // 256-bit registers.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return LaneSet::Avx2;
#endif
#if defined(VESKAL_LANES_SSE2)
  return LaneSet::Sse2;
#else
  return LaneSet::Scalar;
#endif
}

LaneSet availableLaneSet(LaneSet requested) {
  const LaneSet widest = widestLaneSet();
  // Enumerators ascend with width, so the smaller integer is the narrower set: Avx2 (2) requested
  // where Sse2 (1) is widest gives Sse2.
  return int(requested) < int(widest) ? requested : widest;
}

LaneSet chosenLaneSet() {
  const char* request = std::getenv("VESKAL_LANES");
  // The match is exact, case included: "SSE2" equals no name and falls through to the widest set.
  if (request != nullptr)
    for (LaneSet lanes : {LaneSet::Scalar, LaneSet::Sse2, LaneSet::Avx2})
      if (std::strcmp(request, laneSetName(lanes)) == 0) return availableLaneSet(lanes);
  return widestLaneSet();
}

const char* laneSetName(LaneSet lanes) {
  switch (lanes) {
    case LaneSet::Scalar:
      return "scalar";
    case LaneSet::Sse2:
      return "sse2";
    case LaneSet::Avx2:
      return "avx2";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "scalar";
}

}  // namespace vesk::subset::detail
