// The .C entry R_veskal (entry/r_veskal.h): argument layout, status codes and what it writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "entry/r_veskal.h"

#ifdef __linux__
#include <sys/resource.h>
#endif

#include "test_support.h"

// The address and thread sanitizers reserve address space of their own, so a limit on it
// cannot make one allocation fail under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESKAL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test is nested because a compiler without __has_feature could not parse the call as
// part of the #elif expression itself.
#define VESKAL_TEST_ASAN 1
#endif
#endif

namespace {

using vesk::test::EntryCall;
using vesk::test::kAicSentinel;
using vesk::test::kCountSentinel;
using vesk::test::kInclusionSentinel;
using vesk::test::kRssSentinel;
using vesk::test::Matrix;

// Seven more observations than candidates keep nobs above nvar, which the entry demands. Six
// variables give 13 rows, for example. The seed is fixed by each test, so its reference table and
// the entry work on the same data.
Matrix dataFor(int nvar, unsigned seed) { return vesk::test::randomData(nvar + 7, nvar, seed); }

// The entry writes ones into inclusion and nothing else.
::testing::AssertionResult onlyOnesWritten(const EntryCall& c) {
  // A cell passes if it is 1 or still holds its sentinel. An entry that cleared a row before
  // marking it would therefore fail here, with the index of the first such cell in the message.
  for (std::size_t i = 0; i < c.inclusion.size(); ++i)
    if (c.inclusion[i] != 1 && c.inclusion[i] != kInclusionSentinel)
      return ::testing::AssertionFailure() << "inclusion[" << i << "] = " << c.inclusion[i];
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult nothingWritten(const EntryCall& c, bool countToo = true) {
  // Outputs are compared with their sentinels by exact equality, over the whole buffers and not
  // just the rows a call would have used.
  for (double v : c.subsetRss)
    if (v != kRssSentinel) return ::testing::AssertionFailure() << "subsetRss written";
  for (double v : c.subsetAic)
    if (v != kAicSentinel) return ::testing::AssertionFailure() << "subsetAic written";
  for (int v : c.inclusion)
    if (v != kInclusionSentinel) return ::testing::AssertionFailure() << "inclusion written";
  // Callers pass countToo = false when the entry is expected to report through nodeCount even
  // though it refuses the call, as it does for unknown names that begin with xbba.
  if (countToo && c.nodeCount != kCountSentinel)
    return ::testing::AssertionFailure() << "nodeCount written: " << c.nodeCount;
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// Layout of the per-size output
// ---------------------------------------------------------------------------------------------

TEST(EntryPerSize, RowsBySizeAndRankAgainstTheExhaustiveTable) {
  const int nvar = 6;
  const Matrix z = dataFor(nvar, 1);
  // With nvar = 6 no size has more than C(6, 3) = 20 subsets, so nbest = 40 leaves empty ranks at
  // every size, while nbest = 1 leaves none. Together they exercise both branches of the rank
  // check below.
  for (int mark : {0, 2, 4})
    for (int nbest : {1, 4, 40}) {
      SCOPED_TRACE("mark " + std::to_string(mark) + " nbest " + std::to_string(nbest));
      EntryCall c(z, mark, nbest, "bba");
      c.run();
      ASSERT_EQ(c.status, 0);
      EXPECT_GE(c.nodeCount, 1);
      EXPECT_TRUE(onlyOnesWritten(c));
      const auto best = vesk::test::bestPerSize(
          vesk::test::allSubsets(z, nvar, mark, vesk::test::iota(nvar)), nvar, mark, nbest);
      // Sizes 1 .. mark have no rows of their own: untouched.
      for (int row = 0; row < mark * nbest; ++row) {
        EXPECT_EQ(c.subsetRss[row], kRssSentinel);
        for (int v = 0; v < c.ldInclusion; ++v)
          EXPECT_EQ(c.inclusionRow(row)[v], kInclusionSentinel);
      }
      for (int m = mark + 1; m <= nvar; ++m)
        for (int b = 0; b < nbest; ++b) {
          // Each size owns a block of nbest rows, counted from size 1 even when mark is larger.
          // Size 3, rank 1 with nbest = 4 is row (3 - 1) * 4 + 1 = 9. The reference table instead
          // starts at size mark + 1, so with mark = 2 that same size is best[0].
          const int row = (m - 1) * nbest + b;
          const auto& want = best[m - mark - 1];
          if (b < int(want.size())) {
            EXPECT_TRUE(vesk::test::relClose(c.subsetRss[row], want[b].rss, 1e-10));
            EXPECT_EQ(c.included(row), want[b].vars);
          } else {
            // A rank with no subset behind it is still written, with DBL_MAX, unlike the rows of
            // sizes up to mark, which keep their sentinel. A caller can thus tell "searched,
            // nothing found" from "not searched".
            EXPECT_EQ(c.subsetRss[row], DBL_MAX) << "size " << m << " rank " << b;
            EXPECT_TRUE(c.included(row).empty());
          }
        }
      // The per-size branch leaves the criterion column alone.
      for (double v : c.subsetAic) EXPECT_EQ(v, kAicSentinel);
    }
}

// Inclusion rows are indexed by the variable numbers in which, with their own leading dimension.
TEST(EntryPerSize, InclusionColumnsAreTheVariableNumbers) {
  const int nvar = 5;
  const Matrix z = dataFor(nvar, 2);
  for (double penalty : {0.0, 2.0}) {
    EntryCall c(z, 1, 3, "pbba");
    // The numbers are out of order and have gaps, so a position in which cannot pass for a
    // variable number. The largest, 6, stays below ldInclusion = 9, and 1, 3, 7 and 8 name no
    // candidate, so their cells must keep the sentinel.
    c.which = {4, 0, 6, 2, 5};
    c.ldInclusion = 9;
    c.penalty = penalty;
    c.run();
    ASSERT_EQ(c.status, 0);
    EXPECT_TRUE(onlyOnesWritten(c));
    const auto all = vesk::test::allSubsets(z, nvar, 1, c.which);
    // Per size there are 5 * 3 = 15 rows, of which the first three belong to size 1 = mark and
    // stay unmarked. With a criterion only the first nbest = 3 rows are used.
    const int rows = penalty == 0.0 ? nvar * 3 : 3;
    for (int row = 0; row < c.rows; ++row) {
      const std::vector<int> got = c.included(row);
      if (row >= rows || (penalty == 0.0 && row < 3)) {
        EXPECT_TRUE(got.empty());
        continue;
      }
      // Some ranks have no subset to hold: size 5 has just the full model, so its ranks 1 and 2
      // are DBL_MAX and there is nothing to look up.
      if (c.subsetRss[row] == DBL_MAX) continue;
      // The marked variables form a subset that holds variable 4 (column 0), with this RSS.
      const auto it = std::find_if(all.begin(), all.end(),
                                   [&](const vesk::test::Subset& s) { return s.vars == got; });
      // This has to be an ASSERT, because the next line dereferences the iterator.
      ASSERT_NE(it, all.end()) << "row " << row;
      EXPECT_TRUE(vesk::test::relClose(it->rss, c.subsetRss[row], 1e-10));
      for (int v : {1, 3, 7, 8}) EXPECT_EQ(c.inclusionRow(row)[v], kInclusionSentinel);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Layout of the criterion output
// ---------------------------------------------------------------------------------------------

TEST(EntryCriterion, RanksInTheFirstNbestRows) {
  const int nvar = 6;
  const Matrix z = dataFor(nvar, 3);
  for (const char* method : {"dca", "bba", "pbba", "hbba", "xbba1", "xbba2"})
    for (double penalty : {2.0, std::log(double(z.rows)), -1.0}) {
      SCOPED_TRACE(std::string(method) + " penalty " + std::to_string(penalty));
      const int nbest = 4, mark = 1;
      EntryCall c(z, mark, nbest, method);
      c.penalty = penalty;
      c.run();
      ASSERT_EQ(c.status, 0);
      EXPECT_TRUE(onlyOnesWritten(c));
      const auto best = vesk::test::bestByCriterion(
          vesk::test::allSubsets(z, nvar, mark, vesk::test::iota(nvar)), z.rows, penalty, nbest);
      // Variable 0 is kept and five are free, which gives 2^5 - 1 = 31 candidates above size mark,
      // so all four ranks are filled and best[b] exists for each.
      for (int b = 0; b < nbest; ++b) {
        EXPECT_TRUE(vesk::test::relClose(c.subsetRss[b], best[b].rss, 1e-10));
        // The tolerance is relative for criterion values above 1 in size and absolute below, since
        // a criterion can lie close to zero, where a relative bound would shrink to nothing. A
        // value of -50 is allowed an error of 5e-8.
        EXPECT_NEAR(c.subsetAic[b], best[b].crit, 1e-9 * std::max(1.0, std::fabs(best[b].crit)));
        EXPECT_EQ(c.included(b), best[b].vars);
      }
      // In this branch the ranks are not repeated per size, so the rows from nbest on are not even
      // filled with DBL_MAX.
      for (int row = nbest; row < c.rows; ++row) {
        EXPECT_EQ(c.subsetRss[row], kRssSentinel);
        EXPECT_EQ(c.subsetAic[row], kAicSentinel);
        EXPECT_TRUE(c.included(row).empty());
      }
    }
}

TEST(EntryCriterion, RanksBeyondTheSubsetsAreEmpty) {
  const Matrix z = dataFor(3, 4);
  // The subset {0} has size mark and is not searched, which leaves {0, 1}, {0, 2} and {0, 1, 2}.
  // Ranks 3 to 5 of the six asked for are therefore empty.
  EntryCall c(z, 1, 6, "bba");  // three subsets hold variable 0
  c.penalty = 2.0;
  c.run();
  ASSERT_EQ(c.status, 0);
  for (int b = 3; b < 6; ++b) {
    EXPECT_EQ(c.subsetRss[b], DBL_MAX);
    EXPECT_EQ(c.subsetAic[b], DBL_MAX);
    EXPECT_TRUE(c.included(b).empty());
  }
  for (int b = 0; b < 3; ++b) EXPECT_LT(c.subsetRss[b], DBL_MAX);
}

TEST(EntryCriterion, NegativeZeroPenaltySelectsThePerSizeBranch) {
  const Matrix z = dataFor(5, 5);
  EntryCall zero(z, 0, 2, "bba"), negZero(z, 0, 2, "bba");
  // Negative zero compares equal to 0.0 but has its sign bit set, so the branch must be chosen by
  // value and not by sign or bit pattern. Both calls then run the same search, which is why the
  // outputs below are compared exactly.
  negZero.penalty = -0.0;
  zero.run();
  negZero.run();
  ASSERT_EQ(negZero.status, 0);
  EXPECT_EQ(negZero.subsetRss, zero.subsetRss);
  EXPECT_EQ(negZero.inclusion, zero.inclusion);
  EXPECT_EQ(negZero.nodeCount, zero.nodeCount);
  for (double v : negZero.subsetAic) EXPECT_EQ(v, kAicSentinel);
}

// ---------------------------------------------------------------------------------------------
// Arguments that break the search's preconditions
// ---------------------------------------------------------------------------------------------

// One broken argument of an otherwise valid call; the buffers are those of the valid call.
struct BrokenArgument {
  const char* what;
  // Captureless lambdas convert to this plain function pointer, so the table needs no
  // std::function. Each one changes the call in place.
  void (*breakIt)(EntryCall&);
};

// Several entries sit exactly on a boundary. With nvar = 5, mark = 5 leaves no size to search,
// nobs = 5 is one observation too few, ldInclusion = 4 cannot hold a row, and a which entry equal
// to ldInclusion is one past the end of its row.
const BrokenArgument kBrokenArguments[] = {
    {"mark = nvar", [](EntryCall& c) { c.mark = c.nvar; }},
    {"mark = -1", [](EntryCall& c) { c.mark = -1; }},
    {"nvar = 0", [](EntryCall& c) { c.nvar = 0; }},
    {"nvar = INT_MIN", [](EntryCall& c) { c.nvar = INT_MIN; }},
    {"nbest = 0", [](EntryCall& c) { c.nbest = 0; }},
    {"nbest = -5", [](EntryCall& c) { c.nbest = -5; }},
    {"nobs = nvar", [](EntryCall& c) { c.nobs = c.nvar; }},
    {"nobs = 1", [](EntryCall& c) { c.nobs = 1; }},
    {"ldInclusion = nvar - 1", [](EntryCall& c) { c.ldInclusion = c.nvar - 1; }},
    {"which entry = ldInclusion", [](EntryCall& c) { c.which[1] = c.ldInclusion; }},
    {"which entry = -1", [](EntryCall& c) { c.which[0] = -1; }},
    {"NaN in X", [](EntryCall& c) { c.z[3] = vesk::test::kNaN; }},
    {"Inf in y", [](EntryCall& c) { c.z.back() = HUGE_VAL; }},
    {"-Inf in X", [](EntryCall& c) { c.z[std::size_t(c.nobs)] = -HUGE_VAL; }},
    {"NaN penalty", [](EntryCall& c) { c.penalty = vesk::test::kNaN; }},
    {"Inf penalty", [](EntryCall& c) { c.penalty = HUGE_VAL; }},
    {"-Inf penalty", [](EntryCall& c) { c.penalty = -HUGE_VAL; }},
};

// Refused before any work: status 1, the node count and every output as the host left them,
// for the method names the entry knows and for those it does not.
TEST(EntryArguments, BrokenArgumentIsStatusOneAndNothingWritten) {
  const Matrix z = dataFor(5, 30);
  for (const BrokenArgument& broken : kBrokenArguments)
    for (const char* method : {"dca", "bba", "pbba", "hbba", "xbba1", "xbba2", "xbba9", "nope"})
      for (double penalty : {0.0, 2.0}) {
        SCOPED_TRACE(std::string(broken.what) + ", " + method + ", penalty " +
                     std::to_string(penalty));
        // A name such as xbba9 on its own makes the entry set nodeCount to -1. Here the count must
        // stay untouched, which pins the order inside the entry: arguments are checked before the
        // method name is looked at.
        EntryCall c(z, 1, 3, method);
        c.penalty = penalty;
        c.prepareOutputs();
        // The order matters twice. The outputs are prepared while the shape is still valid, since
        // sizes such as INT_MIN could not be used for buffers, and the penalty is assigned earlier
        // so that the penalty rows of the table are not overwritten.
        broken.breakIt(c);
        c.invoke();
        EXPECT_EQ(c.status, 1);
        EXPECT_TRUE(nothingWritten(c));
      }
}

// hbba reads the factors of the sizes it searches (mark + 1 .. nvar - 1 per size, the first
// with a criterion): each must be finite and at least 1. The other methods read none.
TEST(EntryArguments, TolerancesThatHbbaReadsMustBeFactorsOfAtLeastOne) {
  const Matrix z = dataFor(5, 31);
  const double kNaN = vesk::test::kNaN;
  struct Case {
    int index;
    double value;
    double penalty;
    bool refused;
  };
  // tolerance[i] belongs to size i + 1. With nvar = 5 and mark = 1 the per-size search reads
  // indices 1 to 3, for sizes 2 to 4, so a bad value at 0 or 4 goes unnoticed. With a criterion
  // index 0 alone is read. The nextafter entry is the largest double below 1 and shows that the
  // bound has no slack.
  const Case cases[] = {
      {1, 0.5, 0.0, true},
      {3, kNaN, 0.0, true},
      {2, HUGE_VAL, 0.0, true},
      {1, std::nextafter(1.0, 0.0), 0.0, true},
      {0, 0.5, 0.0, false},  // below mark: not read
      {4, kNaN, 0.0, false},  // size nvar has no cut
      {0, kNaN, 2.0, true},
      {1, kNaN, 2.0, false},
      {1, 1.5, 0.0, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE("tolerance[" + std::to_string(t.index) + "] = " + std::to_string(t.value) +
                 ", penalty " + std::to_string(t.penalty));
    // The bba call is the control: it gets the same factor and must succeed, so a refusal by hbba
    // comes from its reading of the tolerances and not from the rest of the call.
    EntryCall hbba(z, 1, 2, "hbba"), bba(z, 1, 2, "bba");
    for (EntryCall* c : {&hbba, &bba}) {
      c->penalty = t.penalty;
      c->tolerance[std::size_t(t.index)] = t.value;
      c->run();
    }
    EXPECT_EQ(hbba.status, t.refused ? 1 : 0);
    if (t.refused) {
      EXPECT_TRUE(nothingWritten(hbba));
    }
    EXPECT_EQ(bba.status, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Method names and status codes
// ---------------------------------------------------------------------------------------------

// A name the entry does not know; one of the xbba family also sets the node count to -1, as
// the xbba driver reports the names of its family it does not know.
struct UnknownName {
  const char* name;
  bool xbbaFamily;
};

class EntryUnknownName : public ::testing::TestWithParam<UnknownName> {};

TEST_P(EntryUnknownName, StatusOneAndNothingWritten) {
  const UnknownName u = GetParam();
  SCOPED_TRACE(std::string("method '") + u.name + "'");
  const Matrix z = dataFor(4, u.xbbaFamily ? 8 : 7);
  for (double penalty : {0.0, 2.0}) {
    EntryCall c(z, 1, 2, u.name);
    c.penalty = penalty;
    c.run();
    EXPECT_EQ(c.status, 1) << "penalty " << penalty;
    EXPECT_EQ(c.nodeCount, u.xbbaFamily ? -1 : kCountSentinel) << "penalty " << penalty;
    EXPECT_TRUE(nothingWritten(c, false)) << "penalty " << penalty;
  }
}

INSTANTIATE_TEST_SUITE_P(Names, EntryUnknownName,
                         ::testing::Values(UnknownName{"DCA", false}, UnknownName{"dca ", false},
                                           UnknownName{"dc", false}, UnknownName{"", false},
                                           UnknownName{"XBBA1", false}, UnknownName{"bba2", false},
                                           UnknownName{"Hbba", false}, UnknownName{"xbba", true},
                                           UnknownName{"xbba3", true}, UnknownName{"xbba12", true},
                                           UnknownName{"xbba1 ", true},
                                           UnknownName{"xbbax", true}));

TEST(EntryStatus, ZeroForEveryMethodInBothBranches) {
  const Matrix z = dataFor(5, 9);
  for (const char* method : {"dca", "bba", "pbba", "hbba", "xbba1", "xbba2"})
    for (double penalty : {0.0, 2.0}) {
      EntryCall c(z, 0, 2, method);
      c.penalty = penalty;
      c.run();
      EXPECT_EQ(c.status, 0) << method << " penalty " << penalty;
      EXPECT_GE(c.nodeCount, 1);
      EXPECT_TRUE(onlyOnesWritten(c));
    }
}

// ---------------------------------------------------------------------------------------------
// Small searches
// ---------------------------------------------------------------------------------------------

TEST(EntrySmall, AllButOneKeptIsOneNodeWithTheFullModel) {
  const int nvar = 5;
  const Matrix z = dataFor(nvar, 10);
  const double full = double(vesk::test::lsRss(z, vesk::test::iota(nvar), nvar));
  for (const char* method : {"dca", "bba", "pbba", "hbba", "xbba1", "xbba2"}) {
    // With mark = 4 of 5 variables the only size left is 5, and its only subset is the full model.
    // That answer is the root itself, so each method must stop after one node.
    EntryCall c(z, nvar - 1, 2, method);
    c.run();
    ASSERT_EQ(c.status, 0) << method;
    EXPECT_EQ(c.nodeCount, 1) << method;
    // With nbest = 2 the full model is at row 8, its missing second rank at row 9, and rows 0 to 7
    // belong to sizes that are not searched.
    const int row = (nvar - 1) * 2;
    EXPECT_TRUE(vesk::test::relClose(c.subsetRss[row], full, 1e-10)) << method;
    EXPECT_EQ(c.included(row), vesk::test::iota(nvar));
    EXPECT_EQ(c.subsetRss[row + 1], DBL_MAX);
    EXPECT_TRUE(c.included(row + 1).empty());
    for (int r = 0; r < row; ++r) EXPECT_EQ(c.subsetRss[r], kRssSentinel);
  }
}

TEST(EntrySmall, AllButTwoKeptIsTwoNodesForDca) {
  const int nvar = 5;
  const Matrix z = dataFor(nvar, 11);
  EntryCall c(z, nvar - 2, 1, "dca");
  c.run();
  ASSERT_EQ(c.status, 0);
  EXPECT_EQ(c.nodeCount, 2);
  // Size nvar-1: the better of the two subsets with one free variable.
  std::vector<int> a = vesk::test::iota(nvar - 1), b = vesk::test::iota(nvar - 2);
  // The two candidates of size 4 are {0, 1, 2, 3} and {0, 1, 2, 4}: the three kept variables plus
  // one of the two free ones. With nbest = 1 the row of a size is the size less one, so the winner
  // is in row nvar - 2 = 3.
  b.push_back(nvar - 1);
  const double ra = double(vesk::test::lsRss(z, a, nvar)),
               rb = double(vesk::test::lsRss(z, b, nvar));
  EXPECT_TRUE(vesk::test::relClose(c.subsetRss[nvar - 2], std::min(ra, rb), 1e-10));
  EXPECT_EQ(c.included(nvar - 2), ra < rb ? a : b);
}

TEST(EntrySmall, SingleCandidateVariable) {
  const Matrix z = dataFor(1, 12);
  for (double penalty : {0.0, 2.0}) {
    EntryCall c(z, 0, 1, "dca");
    c.penalty = penalty;
    c.run();
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(c.nodeCount, 1);
    // Row 0 is the right place in both branches: per size it is (1 - 1) * 1 + 0, and with a
    // criterion it is rank 0.
    EXPECT_TRUE(vesk::test::relClose(c.subsetRss[0], double(vesk::test::lsRss(z, {0}, 1)), 1e-10));
    EXPECT_EQ(c.included(0), std::vector<int>{0});
  }
}

// ---------------------------------------------------------------------------------------------
// Storage that cannot be obtained
// ---------------------------------------------------------------------------------------------

// More slots than an int can number: refused before any storage is taken.
TEST(EntryStorage, TooManySlotsIsStatusTwoAndNothingWritten) {
  const Matrix z = dataFor(3, 13);
  // Three sizes need 3 * nbest slots. INT_MAX / 3 + 1 = 715827883 is the smallest nbest that goes
  // too far, at 2147483649 slots against an INT_MAX of 2147483647.
  for (int nbest : {INT_MAX, INT_MAX / 3 + 1}) {
    EntryCall c(z, 0, 1, "dca");
    c.prepareOutputs();  // small buffers: nothing may be written into them
    c.nbest = nbest;
    c.invoke();
    EXPECT_EQ(c.status, 2) << nbest;
    EXPECT_TRUE(nothingWritten(c)) << nbest;
  }
}

#ifdef __linux__
// Lowers the soft address-space limit to the current size plus some room, for the lifetime
// of the object, so that an allocation of gigabytes fails at once instead of being served.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::size_t room) {
    ok_ = getrlimit(RLIMIT_AS, &saved_) == 0;
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t kb = 0;
    // VmSize is given in kilobytes. The rfind from position 0 is a prefix test, and stoul skips
    // the blanks after the label and stops at the unit. If the line is not found, kb stays 0 and
    // the limit is not set.
    while (std::getline(status, line))
      if (line.rfind("VmSize:", 0) == 0) kb = std::stoul(line.substr(7));
    ok_ = ok_ && kb > 0;
    if (!ok_) return;
    rlimit lowered = saved_;
    lowered.rlim_cur = rlim_t(kb) * 1024 + room;
    // A soft limit above the hard one would make setrlimit fail, so it is capped. The hard limit
    // is left alone, which lets an unprivileged process raise the soft one again afterwards.
    if (saved_.rlim_max != RLIM_INFINITY && lowered.rlim_cur > saved_.rlim_max)
      lowered.rlim_cur = saved_.rlim_max;
    // From here on ok_ also means that a limit is in force, and the destructor restores the saved
    // one only in that case.
    ok_ = setrlimit(RLIMIT_AS, &lowered) == 0;
  }
  ~AddressSpaceLimit() {
    if (ok_) setrlimit(RLIMIT_AS, &saved_);
  }
  bool ok() const { return ok_; }
  // A copy would restore the limit a second time, perhaps while another object still relies on it.
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

 private:
  rlimit saved_{};
  bool ok_ = false;
};
#endif

// An allocation that fails is caught inside the entry: status 2 and nothing written.
TEST(EntryStorage, FailedAllocationIsStatusTwoAndNothingWritten) {
#if defined(VESKAL_TEST_ASAN) || !defined(__linux__)
  GTEST_SKIP() << "needs an address-space limit, which the sanitizers do not allow";
#else
  const Matrix z = dataFor(3, 14);
  for (double penalty : {0.0, 2.0}) {
    EntryCall c(z, 0, 1, "bba");
    c.penalty = penalty;
    c.prepareOutputs();
    // Per size, 3 * (INT_MAX / 3) = 2147483646 slots still fit an int, and with a criterion nbest
    // itself is the slot count. Both pass the range check tested above, so the failure has to come
    // from the allocation: one double a slot is already about 16 GiB.
    c.nbest = penalty == 0.0 ? INT_MAX / 3 : INT_MAX;  // gigabytes of slots, within int range
    {
      // The inner scope ends the limit before the results are checked, so that the test framework
      // can allocate freely for its messages. The room of 256 MiB leaves space for small
      // allocations but not for the slots.
      AddressSpaceLimit limit(std::size_t(256) << 20);
      ASSERT_TRUE(limit.ok());
      c.invoke();
    }
    EXPECT_EQ(c.status, 2) << "penalty " << penalty;
    EXPECT_TRUE(nothingWritten(c)) << "penalty " << penalty;
  }
#endif
}

}  // namespace
