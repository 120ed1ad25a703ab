// Data at the edge of what a regression can be: an exact fit, a constant response, columns of
// very different scales, collinear columns, NaN and Inf. Every method must return a defined,
// ordered table without NaN, and where the data have full rank the exact methods must agree;
// data with NaN or Inf are refused before any work.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"

namespace vesk::test {
namespace {

const char* const kMethods[] = {"dca", "bba", "pbba", "hbba", "xbba1", "xbba2"};
const double kPenalties[] = {0.0, 2.0, -3.0};
const int kRadii[] = {-1, 0, 2};

enum class Kind { ExactFit, ConstantResponse, MixedScales, Collinear, WithNaN, WithInf };

struct Case {
  const char* name;
  Kind kind;
  bool fullRank;  // whether the exact methods must agree with "dca"
};

// nobs x (nvar + 1) data of the given kind; column 0 is all ones (an intercept).
Matrix degenerateData(Kind kind, int nobs, int nvar) {
  Matrix z = randomData(nobs, nvar, 4242);
  for (int i = 0; i < nobs; ++i) z(i, 0) = 1.0;
  switch (kind) {
    case Kind::ExactFit:
      for (int i = 0; i < nobs; ++i) z(i, nvar) = 3.0 * z(i, 1) - 2.0 * z(i, 3);
      break;
    case Kind::ConstantResponse:
      for (int i = 0; i < nobs; ++i) z(i, nvar) = 5.0;
      break;
    case Kind::MixedScales:
      for (int i = 0; i < nobs; ++i) {
        z(i, 1) *= 1e-6;
        z(i, 2) *= 1e6;
        z(i, nvar) += 1e-3 * z(i, 2);
      }
      break;
    case Kind::Collinear:
      for (int i = 0; i < nobs; ++i) {
        z(i, 2) = z(i, 1);
        z(i, 4) = 2.0 * z(i, 1) - z(i, 3);
      }
      break;
    case Kind::WithNaN:
      z(2, 3) = std::numeric_limits<double>::quiet_NaN();
      break;
    case Kind::WithInf:
      z(5, nvar) = std::numeric_limits<double>::infinity();
      break;
  }
  return z;
}

class DegenerateData : public ::testing::TestWithParam<Case> {};

// Ranks of each size (per size) or of the whole table (criterion) come best first, and no
// exported value is NaN.
void expectOrderedWithoutNaN(const EntryCall& call, const std::string& label) {
  if (call.penalty == 0.0) {
    for (const auto& ranks : call.perSize()) {
      for (std::size_t b = 0; b < ranks.size(); ++b) {
        ASSERT_FALSE(std::isnan(ranks[b].rss)) << label;
        if (b > 0) {
          EXPECT_LE(ranks[b - 1].rss, ranks[b].rss) << label << " rank " << b;
        }
      }
    }
    return;
  }
  const auto ranks = call.byCriterion();
  for (std::size_t b = 0; b < ranks.size(); ++b) {
    ASSERT_FALSE(std::isnan(ranks[b].rss)) << label;
    ASSERT_FALSE(std::isnan(ranks[b].crit)) << label;
    if (b > 0) {
      EXPECT_LE(ranks[b - 1].crit, ranks[b].crit) << label << " rank " << b;
    }
  }
}

// No table can be computed from them: status 1 and the outputs as the host left them.
void expectRefused(const EntryCall& call, const std::string& label) {
  EXPECT_EQ(call.status, 1) << label;
  EXPECT_EQ(call.nodeCount, kCountSentinel) << label;
  for (double v : call.subsetRss) EXPECT_EQ(v, kRssSentinel) << label;
  for (double v : call.subsetAic) EXPECT_EQ(v, kAicSentinel) << label;
  for (int v : call.inclusion) EXPECT_EQ(v, kInclusionSentinel) << label;
}

bool finiteKind(Kind kind) { return kind != Kind::WithNaN && kind != Kind::WithInf; }

TEST_P(DegenerateData, EveryMethodGivesAnOrderedTableWithoutNaN) {
  const Case c = GetParam();
  const int nvar = 7;
  const Matrix data = degenerateData(c.kind, 20, nvar);
  for (int mark : {0, 1}) {
    for (double penalty : kPenalties) {
      if (!finiteKind(c.kind)) {
        for (const char* method : kMethods) {
          EntryCall call(data, mark, 3, method);
          call.penalty = penalty;
          call.run();
          expectRefused(call, std::string(c.name) + " " + method);
        }
        continue;
      }
      EntryCall reference(data, mark, 3, "dca");
      reference.penalty = penalty;
      reference.run();
      ASSERT_EQ(reference.status, 0);
      for (const char* method : kMethods) {
        for (int radius : kRadii) {
          EntryCall call(data, mark, 3, method);
          call.penalty = penalty;
          call.radius = radius;
          call.run();
          const std::string label = std::string(c.name) + " " + method + " mark " +
                                    std::to_string(mark) + " penalty " + std::to_string(penalty) +
                                    " radius " + std::to_string(radius);
          ASSERT_EQ(call.status, 0) << label;
          EXPECT_GE(call.nodeCount, 1) << label;
          EXPECT_LE(call.nodeCount, 1 << (nvar - mark - 1)) << label;
          expectOrderedWithoutNaN(call, label);
          if (!c.fullRank) continue;
          for (int r = 0; r < call.rows; ++r) {
            const double want = reference.subsetRss[r];
            const double got = call.subsetRss[r];
            // An exact fit leaves rounding noise; compare on the scale of the response.
            EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::abs(want))) << label << " row " << r;
          }
        }
      }
    }
  }
}

TEST(DegenerateData, ExactFitIsFoundAtItsSize) {
  const Matrix data = degenerateData(Kind::ExactFit, 20, 7);
  EntryCall call(data, 1, 1, "xbba2");
  call.run();
  ASSERT_EQ(call.status, 0);
  // Size 3: the intercept with columns 1 and 3 reproduces the response.
  const int row = 2;
  EXPECT_LT(call.subsetRss[row], 1e-20);
  EXPECT_EQ(call.included(row), (std::vector<int>{0, 1, 3}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DegenerateData,
    ::testing::Values(Case{"ExactFit", Kind::ExactFit, true},
                      Case{"ConstantResponse", Kind::ConstantResponse, false},
                      Case{"MixedScales", Kind::MixedScales, true},
                      Case{"Collinear", Kind::Collinear, false},
                      Case{"WithNaN", Kind::WithNaN, false},
                      Case{"WithInf", Kind::WithInf, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::test
