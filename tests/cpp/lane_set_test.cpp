// The choice of lane set (lane_set.h): what VESKAL_LANES asks for, the pair bound's kernels
// (pair_products.h) against their plain loops bit for bit, and whole searches through the entry
// that give the same tables and node counts in every lane set.

#include "subset/detail/kernels/lane_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "subset/detail/kernels/bounds_dispatch.h"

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

// The products of two columns v, v + 1 with every later one, for several first rows j and
// columns v of a random triangle, equal the plain loops over the rows bit for bit, and so does
// the test of four pairs against a room that closes some of them and not others.
TEST(PairKernels, EqualThePlainLoopsInEveryLaneSet) {
  constexpr int n = 13;
  constexpr int ld = n + 1;
  std::mt19937 rng(7u);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> columns(std::size_t(ld) * ld), rows(std::size_t(ld) * ld);
  for (int w = 0; w < n; ++w)
    for (int i = 0; i <= w; ++i) {
      columns[std::size_t(i) + std::size_t(w) * ld] = normal(rng);
      rows[std::size_t(w) + std::size_t(i) * ld] = columns[std::size_t(i) + std::size_t(w) * ld];
    }
  auto column = [&columns](int c) { return columns.data() + std::size_t(c) * ld; };
  for (LaneSet lanes : kLaneSets) {
    if (availableLaneSet(lanes) != lanes) continue;
    SCOPED_TRACE(laneSetName(lanes));
    for (int j = 0; j < 4; ++j)
      for (int v = j + 1; v + 1 < n; ++v) {
        std::vector<double> withV(ld, -1.0), withNext(ld, -1.0);
        vesk::subset::detail::pairProducts(lanes, rows.data(), ld, column(v), column(v + 1), j, v,
                                           n, withV.data(), withNext.data());
        for (int w = v + 1; w < n; ++w) {
          double plain = 0;
          for (int i = j; i <= v; ++i) plain += column(v)[i] * column(w)[i];
          EXPECT_EQ(withV[std::size_t(w)], plain) << "j " << j << " v " << v << " w " << w;
          if (w == v + 1) continue;
          double next = 0;
          for (int i = j; i <= v + 1; ++i) next += column(v + 1)[i] * column(w)[i];
          EXPECT_EQ(withNext[std::size_t(w)], next) << "j " << j << " v " << v << " w " << w;
        }
      }
    for (int trial = 0; trial < 200; ++trial) {
      const double aa = 1 + std::abs(normal(rng)), ay = normal(rng);
      double bb[4], by[4], ab[4];
      for (int t = 0; t < 4; ++t) {
        bb[t] = 1 + std::abs(normal(rng));
        by[t] = normal(rng);
        ab[t] = (trial % 7 == 0 && t == 1) ? std::sqrt(aa * bb[t]) : 0.8 * normal(rng);
      }
      const double room = std::abs(normal(rng)) * 3;
      bool plain = true;
      for (int t = 0; t < 4; ++t) {
        const double det = aa * bb[t] - ab[t] * ab[t];
        const double num = bb[t] * ay * ay - 2.0 * ab[t] * ay * by[t] + aa * by[t] * by[t];
        plain = plain && det > 1e-3 * aa * bb[t] && num <= room * det;
      }
      EXPECT_EQ(vesk::subset::detail::fourPairsClosedAlready(lanes, aa, ay, bb, by, ab, room),
                plain)
          << "trial " << trial;
    }
  }
}

// The increasing order of the drop bound's increments equals std::sort's bit for bit in every
// lane set: lengths on both sides of every pack width, values all distinct, with ties (two and
// many equal, zeros among them) and all equal.
TEST(RankOrder, EqualsTheSortInEveryLaneSet) {
  std::mt19937 rng(11u);
  std::exponential_distribution<double> positive(1.0);
  struct Values {
    const char* kind;
    int distinct;  // values drawn; the others repeat them (0: all distinct)
  };
  const Values kinds[] = {{"distinct", 0}, {"ties", 3}, {"all equal", 1}};
  for (LaneSet lanes : kLaneSets) {
    if (availableLaneSet(lanes) != lanes) continue;
    SCOPED_TRACE(laneSetName(lanes));
    for (const Values& kind : kinds)
      for (int m : {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 37, 64, 65}) {
        std::vector<double> drawn(std::size_t(std::max(kind.distinct, m)) + 1);
        for (double& x : drawn) x = positive(rng);
        drawn[0] = 0.0;
        std::vector<double> in(static_cast<std::size_t>(m));
        for (int i = 0; i < m; ++i) {
          const int from = kind.distinct == 0 ? i : int(rng() % unsigned(kind.distinct));
          in[std::size_t(i)] = drawn[std::size_t(from)];
        }
        std::vector<double> sorted = in, ranked(std::size_t(m) + 1, -1.0);
        std::sort(sorted.begin(), sorted.end());
        vesk::subset::detail::rankOrder(lanes, in.data(), m, ranked.data());
        ranked.resize(std::size_t(m));
        EXPECT_EQ(ranked, sorted) << kind.kind << ", m " << m;
      }
  }
}

// The back substitution of the drop bound's coefficients equals the plain column loop bit for
// bit in every lane set, on triangles of every order around the pack widths with a leading
// dimension past the order, tiny and huge diagonal entries among them; nothing past b[m-1]
// is written.
TEST(UpperSolve, EqualsThePlainLoopInEveryLaneSet) {
  std::mt19937 rng(29u);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int m : {0, 1, 2, 3, 4, 5, 7, 8, 9, 17, 38, 65}) {
    const int ld = m + 3;
    std::vector<double> u(std::size_t(ld) * std::size_t(std::max(m, 1)));
    for (double& x : u) x = normal(rng);
    for (int c = 0; c < m; ++c) u[std::size_t(c) * std::size_t(ld + 1)] *= (c % 5 == 3) ? 1e-6 : 1e3;
    std::vector<double> z(std::size_t(m) + 2);
    for (double& x : z) x = normal(rng);
    std::vector<double> want = z;
    for (int c = m - 1; c >= 0; --c) {
      const double* column = u.data() + std::size_t(c) * std::size_t(ld);
      want[std::size_t(c)] /= column[c];
      const double bc = want[std::size_t(c)];
      for (int r = 0; r < c; ++r) want[std::size_t(r)] -= bc * column[r];
    }
    for (LaneSet lanes : kLaneSets) {
      if (availableLaneSet(lanes) != lanes) continue;
      std::vector<double> got = z;
      vesk::subset::detail::upperSolve(lanes, u.data(), ld, m, got.data());
      for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof(double)), 0)
            << laneSetName(lanes) << ", m " << m << ", b[" << i << "]";
    }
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
