#ifndef VESKAL_SUBSET_DETAIL_KERNELS_LANE_SET_H
#define VESKAL_SUBSET_DETAIL_KERNELS_LANE_SET_H

// The packs of lanes this build can compile. SSE2 is part of every x86-64 processor, so its
// pack needs nothing beyond the compiler's default target. The AVX2 pack is compiled for that
// target function by function (GCC and clang attributes), so the build never needs -mavx2 and
// the library still runs on processors without it; it is used only after a run-time check.
#if defined(__SSE2__) || defined(_M_X64)
#define VESKAL_LANES_SSE2 1
#endif
// Not with GCC on Windows, which does not align its stack for 32-byte vectors (so a register
// it spills may be stored misaligned); there the kernels run in SSE2.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !(defined(_WIN32) && !defined(__clang__))
#define VESKAL_LANES_AVX2 1
#endif

namespace vesk::subset::detail {

// The packs of lanes a lane-by-lane kernel can run in, narrowest first: one double, two in
// SSE2, four in AVX2. Every one gives the same bits.
enum class LaneSet { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// The widest lane set that both this build and the processor running it support.
LaneSet widestLaneSet();

// The lane set kernels use: the widest one, unless the environment variable VESKAL_LANES
// ("scalar", "sse2" or "avx2") asks for a narrower one. A request wider than the processor
// supports, or a value that is none of these, gives the widest. The variable is read at every
// call, so a search started after it is changed sees the new value.
LaneSet chosenLaneSet();

// The narrower of the requested set and the widest one available.
LaneSet availableLaneSet(LaneSet requested);

// Doubles per pack: 1, 2 or 4.
constexpr int laneWidth(LaneSet lanes) {
  return lanes == LaneSet::Avx2 ? 4 : lanes == LaneSet::Sse2 ? 2 : 1;
}

// "scalar", "sse2" or "avx2".
const char* laneSetName(LaneSet lanes);

}  // namespace vesk::subset::detail

#endif
