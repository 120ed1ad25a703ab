// The choice of lane set (lane_set.h): what VESKAL_LANES asks for, and whole searches through
// the entry that give the same tables and node counts in every lane set.

#include "subset/detail/kernels/lane_set.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using vesk::subset::detail::availableLaneSet;
using vesk::subset::detail::chosenLaneSet;
using vesk::subset::detail::LaneSet;
using vesk::subset::detail::laneSetName;
using vesk::subset::detail::widestLaneSet;
using vesk::test::EntryCall;
using vesk::test::Matrix;

// Listed from narrow to wide. The tests below compare these values as ints, so the enumerators
// must be numbered in that order too.
const LaneSet kLaneSets[] = {LaneSet::Scalar, LaneSet::Sse2, LaneSet::Avx2};

// Sets VESKAL_LANES for its lifetime (unset when value is null) and restores what was there.
class LanesVariable {
 public:
  explicit LanesVariable(const char* value) {
    const char* before = std::getenv(kName);
    hadValue_ = before != nullptr;
    // Copied into a string before set() runs, because setenv and unsetenv may invalidate the
    // pointer that getenv returned. hadValue_ keeps a variable that was set but empty apart from
    // one that was unset.
    if (hadValue_) before_ = before;
    set(value);
  }
  ~LanesVariable() { set(hadValue_ ? before_.c_str() : nullptr); }
  // A copy would restore the variable a second time, possibly after a later instance had changed
  // it.
  LanesVariable(const LanesVariable&) = delete;
  LanesVariable& operator=(const LanesVariable&) = delete;

 private:
  static constexpr const char* kName = "VESKAL_LANES";
  static void set(const char* value) {
    // Null and "" differ here: null removes the variable, while "" leaves it set to an empty
    // value. The cases below cover both.
    if (value == nullptr)
      unsetenv(kName);
    else
      setenv(kName, value, 1);
  }
  bool hadValue_ = false;
  std::string before_;
};

TEST(ChosenLaneSet, NamesANarrowerSetAndIgnoresAnythingElse) {
  const LaneSet widest = widestLaneSet();
  // Names match exactly: upper case, a mere prefix ("sse") or a trailing space gives the widest
  // set. For "sse2" and "avx2" the expected value goes through availableLaneSet, so the test also
  // holds on a processor that lacks them.
  const struct {
    const char* value;
    LaneSet want;
  } cases[] = {
      {nullptr, widest},
      {"scalar", LaneSet::Scalar},
      {"sse2", availableLaneSet(LaneSet::Sse2)},
      {"avx2", availableLaneSet(LaneSet::Avx2)},
      {"", widest},
      {"AVX2", widest},
      {"sse", widest},
      {"avx512", widest},
      {"scalar ", widest},
  };
  for (const auto& c : cases) {
    // Restored at the end of each iteration. chosenLaneSet has to read the variable afresh on each
    // call, as a value cached from the first case would be wrong for "scalar".
    LanesVariable lanes(c.value);
    EXPECT_EQ(int(chosenLaneSet()), int(c.want)) << (c.value ? c.value : "(unset)");
  }
}

TEST(ChosenLaneSet, NeverWiderThanTheProcessor) {
  for (LaneSet lanes : kLaneSets) {
    EXPECT_LE(int(availableLaneSet(lanes)), int(widestLaneSet()));
    EXPECT_LE(int(availableLaneSet(lanes)), int(lanes));
  }
}

// Searches that preorder blocks of many droppable variables (so the interleaved bounds run
// at almost every node), per size and by a criterion, with one and several subsets kept.
struct SearchCase {
  const char* method;
  int radius;
  int nbest;
  double penalty;  // 0: per size
};

const SearchCase kSearches[] = {
    {"pbba", 0, 1, 0.0},  {"pbba", 3, 4, 0.0},  {"hbba", 2, 2, 0.0},  {"xbba1", 0, 1, 0.0},
    {"xbba1", 5, 3, 0.0}, {"xbba2", 0, 1, 0.0}, {"xbba2", 2, 5, 0.0}, {"xbba2", 1, 3, 2.0},
    {"pbba", 1, 2, 4.5},  {"xbba1", 2, 1, 2.0},
};

struct Outcome {
  int status, nodeCount;
  std::vector<double> rss, aic;
  std::vector<int> inclusion;
};

Outcome searchIn(const char* lanes, const Matrix& z, const SearchCase& s) {
  // Must stay in scope until run() has returned, since the search picks its lane set from the
  // environment.
  LanesVariable variable(lanes);
  EntryCall call(z, 1, s.nbest, s.method);
  call.radius = s.radius;
  call.penalty = s.penalty;
  call.run();
  return {call.status, call.nodeCount, call.subsetRss, call.subsetAic, call.inclusion};
}

TEST(LaneSetSearches, SameTablesAndNodeCountsInEveryLaneSet) {
  const Matrix designs[] = {vesk::test::structuredData(80, 22, 5),
                            vesk::test::randomData(60, 19, 17),
                            vesk::test::structuredData(40, 27, 11)};
  for (const Matrix& z : designs)
    for (const SearchCase& s : kSearches) {
      SCOPED_TRACE(std::string(s.method) + " radius " + std::to_string(s.radius) + " nbest " +
                   std::to_string(s.nbest) + " penalty " + std::to_string(s.penalty) + " columns " +
                   std::to_string(z.cols - 1));
      const Outcome reference = searchIn("scalar", z, s);
      // Stops the test here, since comparing against a failed search would prove nothing.
      ASSERT_EQ(reference.status, 0);
      for (LaneSet lanes : kLaneSets) {
        // Skips a set this processor lacks: where Sse2 is the widest, asking for Avx2 yields
        // another set, which would be tested under the wrong name.
        if (availableLaneSet(lanes) != lanes) continue;
        const Outcome got = searchIn(laneSetName(lanes), z, s);
        EXPECT_EQ(got.status, 0) << laneSetName(lanes);
        EXPECT_EQ(got.nodeCount, reference.nodeCount) << laneSetName(lanes);
        // Vector equality compares the doubles exactly, with no tolerance, so a kernel that sums
        // in another order and rounds differently in one lane set fails here.
        EXPECT_EQ(got.rss, reference.rss) << laneSetName(lanes);
        EXPECT_EQ(got.aic, reference.aic) << laneSetName(lanes);
        EXPECT_EQ(got.inclusion, reference.inclusion) << laneSetName(lanes);
      }
    }
}

}  // namespace
