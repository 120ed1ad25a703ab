// Tables of best subsets over caller-owned slot arrays (subset/detail/dca_table.h), with the
// Gaussian log-likelihood and information criterion they rank by (log_lik.h, aic.h).

#include "subset/detail/dca_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "subset/aic.h"
#include "subset/detail/log_lik.h"
#include "test_support.h"

namespace {

using PerSize = vesk::subset::detail::DcaTable<double, vesk::subset::detail::Criteria::None>;
using ByAic = vesk::subset::detail::DcaTable<double, vesk::subset::Criteria::Aic>;
using vesk::subset::Criteria::Aic;
using vesk::subset::detail::LogLik;
using vesk::test::kNaN;

// Slot arrays of a per-size table.
struct PerSizeSlots {
  // Sizes mark + 1 to nvar each own a segment of nbest consecutive slots; sizes up to mark have
  // none.
  int nvar, mark, nbest;
  // Holds slot numbers counted over the whole table, not within a segment. The segment of size m
  // starts at (m - mark - 1) * nbest.
  std::vector<int> heap;
  std::vector<double> rss;
  // One row of nvar entries per slot, with -1 after the subset's own variables.
  std::vector<int> vars;
  // The -9 fill differs from what an empty slot holds, so a slot the table constructor fails to
  // set shows up. Members initialize in declaration order, so heap must stay declared before rss
  // and vars, which take their length from it. With nvar 5, mark 2 and nbest 3 there are 9 slots
  // and 45 variable entries.
  PerSizeSlots(int nvar, int mark, int nbest)
      : nvar(nvar),
        mark(mark),
        nbest(nbest),
        heap(std::size_t(nvar - mark) * nbest, -9),
        rss(heap.size(), -9.0),
        vars(heap.size() * nvar, -9) {}
  // The table works directly on these vectors, so they must outlive it and must not be resized
  // while it is in use. Building a table resets the slots, so a second call would wipe the results
  // of the first.
  PerSize table() { return PerSize(nvar, mark, nbest, heap.data(), rss.data(), vars.data()); }
  const int* row(int slot) const { return vars.data() + std::size_t(slot) * nvar; }
};

// Slot arrays of a criterion table: a single segment of nbest slots in which subsets of all sizes
// compete, so each slot also records its size and criterion value.
struct AicSlots {
  int nvar, nbest;
  // heap must stay declared ahead of the other vectors, whose initializers read its length. size
  // tells how many entries of a row count, because the rest may be left from an evicted subset.
  std::vector<int> heap, size, vars;
  std::vector<double> rss, aic;
  AicSlots(int nvar, int nbest)
      : nvar(nvar),
        nbest(nbest),
        heap(std::size_t(nbest), -9),
        size(heap.size(), -9),
        vars(heap.size() * nvar, -9),
        rss(heap.size(), -9.0),
        aic(heap.size(), -9.0) {}
  // The pointers go in as rss, aic, size, vars, which is not the order of the members; heap, size
  // and vars are all int pointers, so the compiler would not notice a swap among them.
  ByAic table(const Aic<double>& c) {
    return ByAic(nvar, nbest, heap.data(), rss.data(), aic.data(), size.data(), vars.data(), c);
  }
  const int* row(int slot) const { return vars.data() + std::size_t(slot) * nvar; }
};

// LogLik takes the logarithm of nobs as a separate value, so both are derived here from one
// argument and cannot disagree.
Aic<double> criterion(double penalty, int nobs) {
  return Aic<double>{penalty, LogLik<double>{nobs, std::log(double(nobs))}};
}

// heap[0 .. len-1] is a permutation of first .. first+len-1 and a max-heap of key, NaN largest.
::testing::AssertionResult validHeap(const int* heap, int len, int first, const double* key) {
  // Sorting a copy leaves the order under test alone and turns the permutation check into a
  // comparison with first, first + 1 and so on.
  std::vector<int> sorted(heap, heap + len);
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < len; ++i)
    if (sorted[i] != first + i) return ::testing::AssertionFailure() << "not a permutation";
  // A plain a < b is false whenever either side is NaN, so a NaN below a number would pass
  // unnoticed. The second term ranks NaN above all numbers and makes that case fail.
  auto less = [](double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); };
  // The parent of position p is (p - 1) / 2, so positions 1 and 2 hang below 0. The key is looked
  // up by slot number, so callers pass the whole key array even for a later segment.
  for (int p = 1; p < len; ++p)
    if (less(key[heap[(p - 1) / 2]], key[heap[p]]))
      return ::testing::AssertionFailure() << "heap order broken at " << p;
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// Per-size table
// ---------------------------------------------------------------------------------------------

TEST(PerSizeTable, ConstructorLeavesEmptySlots) {
  // Sizes 3, 4 and 5 with three slots each; the segment of size 4 starts out as slots 3, 4, 5.
  PerSizeSlots s(5, 2, 3);
  PerSize t = s.table();
  for (std::size_t i = 0; i < s.heap.size(); ++i) {
    EXPECT_EQ(s.heap[i], int(i));
    EXPECT_EQ(s.rss[i], DBL_MAX);
  }
  for (int v : s.vars) EXPECT_EQ(v, -1);
  for (int m = 3; m <= 5; ++m) EXPECT_EQ(t.cutValue(m), DBL_MAX);
}

// Size 1 owns slots 0 and 1, size 2 owns slots 2 and 3. The offer of size 1 with both reads just
// its first entry, so it stands for {0}.
TEST(PerSizeTable, WorkedExample) {
  PerSizeSlots s(2, 0, 2);
  PerSize t = s.table();
  const int both[2] = {0, 1}, second[1] = {1};
  t.addSubset(2, 9.0, both);
  t.addSubset(1, 13.0, both);
  t.addSubset(1, 10.0, second);
  // Size 1 has both slots filled, so its cut value is the worse RSS, 13. Size 2 still has an empty
  // slot, which keeps its cut value at DBL_MAX.
  EXPECT_EQ(t.cutValue(1), 13.0);
  EXPECT_EQ(t.cutValue(2), DBL_MAX);
  t.sortSubsets();
  // Sorting reorders slot numbers within a segment and leaves the RSS values in their slots: slot
  // 1 with RSS 10 now comes before slot 0 with RSS 13.
  EXPECT_EQ(s.heap, (std::vector<int>{1, 0, 2, 3}));
  EXPECT_EQ(s.rss, (std::vector<double>{13.0, 10.0, 9.0, DBL_MAX}));
  EXPECT_EQ(s.vars, (std::vector<int>{0, -1, 1, -1, 0, 1, -1, -1}));
}

// An equal RSS replaces the kept subset only when it belongs to an earlier subset ({0, 1}
// comes before {1, 2}); the offer of the later one at that RSS changes nothing.
TEST(PerSizeTable, SingleBestIsReplacedOnlyByABetterOrEqualEarlierSubset) {
  // With mark 0 and nbest 1 the subset of size m sits in slot m - 1, so row(1) below is the best
  // of size 2.
  PerSizeSlots s(3, 0, 1);
  PerSize t = s.table();
  const int a[2] = {2, 0}, b[2] = {1, 0}, c[2] = {1, 2};
  t.addSubset(2, 5.0, a);
  EXPECT_EQ(t.cutValue(2), 5.0);
  t.addSubset(2, 3.0, b);
  EXPECT_EQ(t.cutValue(2), 3.0);
  const std::vector<int> varsBefore = s.vars;
  t.addSubset(2, 4.0, c);  // worse
  t.addSubset(2, 3.0, c);  // equal, a later subset
  EXPECT_EQ(s.vars, varsBefore);
  EXPECT_EQ(t.cutValue(2), 3.0);
  EXPECT_EQ(s.row(1)[0], 1);
  EXPECT_EQ(s.row(1)[1], 0);
  t.addSubset(2, 3.0, a);  // equal, an earlier subset ({0, 2} before {1, 2}, after {0, 1})
  EXPECT_EQ(s.vars, varsBefore);
  // The lower RSS decides before the variables are compared, so {1, 2} gets in although it is the
  // later subset.
  t.addSubset(2, 2.5, c);
  EXPECT_EQ(s.row(1)[0], 1);
  EXPECT_EQ(s.row(1)[1], 2);
  t.addSubset(2, 2.5, a);  // equal, earlier than {1, 2}
  // The row keeps the offered order 2, 0, yet the tie was decided on the sorted form {0, 2}.
  EXPECT_EQ(s.row(1)[0], 2);
  EXPECT_EQ(s.row(1)[1], 0);
  EXPECT_EQ(t.cutValue(2), 2.5);
  // Other sizes untouched.
  EXPECT_EQ(t.cutValue(1), DBL_MAX);
  EXPECT_EQ(t.cutValue(3), DBL_MAX);
}

// {0, 2} comes after the worst kept {0, 1}.
TEST(PerSizeTable, OfferOfALaterSubsetEqualToTheWorstKeptChangesNothing) {
  // Only sizes 2 and 3 have slots here, and the first two offers fill the segment of size 2,
  // leaving {0, 1} at RSS 7 as the worst kept.
  PerSizeSlots s(3, 1, 2);
  PerSize t = s.table();
  const int a[2] = {0, 1}, b[2] = {0, 2};
  t.addSubset(2, 7.0, a);
  t.addSubset(2, 5.0, b);
  // The copy owns its own vectors while t goes on writing to s, so comparing the two reveals any
  // change.
  const PerSizeSlots before = s;
  const int c[2] = {0, 2};
  t.addSubset(2, 7.0, c);
  EXPECT_EQ(s.heap, before.heap);
  EXPECT_EQ(s.rss, before.rss);
  EXPECT_EQ(s.vars, before.vars);
}

TEST(PerSizeTable, VariableListsAreStoredAsOfferedAndSortedAtTheEnd) {
  PerSizeSlots s(4, 0, 1);
  PerSize t = s.table();
  // Longer than the size offered: just the first two entries belong to the subset, and the 0 and 2
  // must not reach the row.
  const int v[4] = {3, 1, 0, 2};
  t.addSubset(2, 1.0, v);
  const int slot = s.heap[1];  // segment of size 2
  EXPECT_EQ(std::vector<int>(s.row(slot), s.row(slot) + 4), (std::vector<int>{3, 1, -1, -1}));
  t.sortSubsets();
  EXPECT_EQ(std::vector<int>(s.row(slot), s.row(slot) + 4), (std::vector<int>{1, 3, -1, -1}));
}

TEST(PerSizeTable, NaNNeverEntersAndKeepsTheHeapValid) {
  PerSizeSlots s(2, 0, 3);
  PerSize t = s.table();
  const int v[2] = {0, 1};
  // Offered while all slots are empty, when any finite RSS would be accepted; the later NaN offers
  // meet a partly filled and then a full segment.
  t.addSubset(1, kNaN, v);
  EXPECT_EQ(s.rss, std::vector<double>(6, DBL_MAX));
  t.addSubset(1, 4.0, v);
  t.addSubset(1, kNaN, v);
  t.addSubset(1, 2.0, v);
  t.addSubset(1, kNaN, v);
  t.addSubset(1, 3.0, v);
  t.addSubset(1, kNaN, v);
  EXPECT_TRUE(validHeap(s.heap.data(), 3, 0, s.rss.data()));
  for (double r : s.rss) EXPECT_FALSE(std::isnan(r));
  t.sortSubsets();
  EXPECT_EQ(s.rss[s.heap[0]], 2.0);
  EXPECT_EQ(s.rss[s.heap[1]], 3.0);
  EXPECT_EQ(s.rss[s.heap[2]], 4.0);
}

// With ties set, RSS values come from the integers 1 to 6, so an RSS no longer identifies one
// offer and the variable lists are not compared.
struct PropertyCase {
  int nvar, mark, nbest, offers;
  bool ties;
};

class PerSizeTableProperty : public ::testing::TestWithParam<PropertyCase> {};

// The table keeps the nbest smallest offers of every size; variable lists travel with them.
TEST_P(PerSizeTableProperty, KeepsTheSmallestOffersOfEverySize) {
  const PropertyCase k = GetParam();
  std::mt19937_64 rng(1234 + k.nvar * 7 + k.nbest * 131 + k.offers);
  PerSizeSlots s(k.nvar, k.mark, k.nbest);
  PerSize t = s.table();
  std::vector<std::vector<double>> offered(std::size_t(k.nvar - k.mark));
  std::map<double, std::vector<int>> varsOf;  // distinct RSS values only
  for (int o = 0; o < k.offers; ++o) {
    const int size = std::uniform_int_distribution<int>(k.mark + 1, k.nvar)(rng);
    double rss = k.ties ? double(std::uniform_int_distribution<int>(1, 6)(rng))
                        : std::uniform_real_distribution<double>(0.5, 100.0)(rng);
    // Offers 5, 22, 39 and so on carry NaN; they are left out of the expected values, so the table
    // must ignore them.
    if (o % 17 == 5) rss = kNaN;
    std::vector<int> vars;
    // The numbers are unique to the offer and descending: offer 3 of size 2 gives 301, 300. A row
    // therefore shows which offer it came from and whether it was sorted. They may exceed nvar,
    // which limits the length of a row and not the numbers in it.
    for (int l = 0; l < size; ++l) vars.push_back(o * 100 + (size - 1 - l));
    t.addSubset(size, rss, vars.data());
    if (!std::isnan(rss)) offered[size - k.mark - 1].push_back(rss);
    if (!k.ties && !std::isnan(rss)) varsOf[rss] = vars;
    // All segments are checked after each offer, so an offer that disturbs the segment of another
    // size is caught at once.
    for (int h = 0; h < k.nvar - k.mark; ++h)
      ASSERT_TRUE(validHeap(s.heap.data() + h * k.nbest, k.nbest, h * k.nbest, s.rss.data()))
          << "after offer " << o << " segment " << h;
  }
  t.sortSubsets();
  for (int h = 0; h < k.nvar - k.mark; ++h) {
    std::vector<double> want = offered[h];
    std::sort(want.begin(), want.end());
    // Cuts the list to the nbest smallest or pads it with DBL_MAX, the RSS of an empty slot.
    want.resize(std::size_t(k.nbest), DBL_MAX);
    const int size = k.mark + 1 + h;
    for (int b = 0; b < k.nbest; ++b) {
      const int slot = s.heap[h * k.nbest + b];
      // Sorting must keep a segment's slot numbers inside it; size h = 1 with nbest 3 may use
      // slots 3 to 5 only.
      ASSERT_GE(slot, h * k.nbest);
      ASSERT_LT(slot, (h + 1) * k.nbest);
      EXPECT_EQ(s.rss[slot], want[b]) << "size " << size << " rank " << b;
      std::vector<int> row(s.row(slot), s.row(slot) + k.nvar);
      if (want[b] == DBL_MAX) {
        EXPECT_EQ(row, std::vector<int>(std::size_t(k.nvar), -1));
      } else if (!k.ties) {
        std::vector<int> expect = varsOf[want[b]];
        std::sort(expect.begin(), expect.end());
        expect.resize(std::size_t(k.nvar), -1);
        EXPECT_EQ(row, expect);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Random, PerSizeTableProperty,
    ::testing::Values(PropertyCase{4, 0, 1, 60, false}, PropertyCase{4, 0, 2, 60, false},
                      PropertyCase{5, 2, 3, 200, false}, PropertyCase{6, 0, 7, 400, false},
                      PropertyCase{3, 0, 40, 50, false}, PropertyCase{6, 1, 4, 400, true},
                      PropertyCase{2, 1, 5, 100, true}));

// Subsets that tie on their value, offered in any order, leave one table: the nbest first in
// the order of value, then size, then the sorted variable numbers compared lexicographically.
// The oracle sorts every offer by that order.
struct Offered {
  int size;
  double rss;
  // The key the offers are ranked by: the RSS itself for the per-size table, the criterion value
  // for the criterion table.
  double value;
  std::vector<int> vars;  // as offered, unsorted
  std::vector<int> sorted() const {
    std::vector<int> v = vars;
    std::sort(v.begin(), v.end());
    return v;
  }
  // Size is compared before the variables, so at equal value {5} precedes {0, 1}. The offers are
  // distinct sets, so no two are equivalent and the expected order is unique.
  bool operator<(const Offered& o) const {
    if (value != o.value) return value < o.value;
    if (size != o.size) return size < o.size;
    return sorted() < o.sorted();
  }
};

// Every subset of sizes 1 .. 3 of 6 variables, in a scrambled order of variables, with one of
// three RSS values.
std::vector<Offered> tiedOffers(std::mt19937_64& rng) {
  std::vector<Offered> all;
  // Each bit stands for one variable, so 5 gives {0, 2}; starting at 1 skips the empty set. Sizes
  // 1 to 3 yield 6 + 15 + 20 = 41 subsets.
  for (unsigned bits = 1; bits < 64; ++bits) {
    std::vector<int> vars;
    for (int v = 0; v < 6; ++v)
      if (bits & (1u << v)) vars.push_back(v);
    if (vars.size() > 3) continue;
    std::shuffle(vars.begin(), vars.end(), rng);
    const double rss = double(1 + std::uniform_int_distribution<int>(0, 2)(rng));
    all.push_back({int(vars.size()), rss, rss, vars});
  }
  return all;
}

TEST(PerSizeTable, TiedOffersInAnyOrderLeaveOneTable) {
  std::mt19937_64 rng(2024);
  std::vector<Offered> offers = tiedOffers(rng);
  const int nbest = 4;
  std::vector<std::vector<Offered>> want(3);
  for (const Offered& o : offers) want[std::size_t(o.size - 1)].push_back(o);
  for (auto& w : want) {
    std::sort(w.begin(), w.end());
    // Even size 1 has six offers, so this always shortens the list and adds no blank entries.
    w.resize(std::size_t(nbest));
  }
  for (int round = 0; round < 30; ++round) {
    std::shuffle(offers.begin(), offers.end(), rng);
    // nvar is 3 although the variables run from 0 to 5, because the largest subset offered has
    // three entries.
    PerSizeSlots s(3, 0, nbest);
    PerSize t = s.table();
    for (const Offered& o : offers) t.addSubset(o.size, o.rss, o.vars.data());
    t.sortSubsets();
    for (int m = 1; m <= 3; ++m)
      for (int b = 0; b < nbest; ++b) {
        const int slot = s.heap[std::size_t((m - 1) * nbest + b)];
        const Offered& w = want[std::size_t(m - 1)][std::size_t(b)];
        EXPECT_EQ(s.rss[slot], w.rss) << "round " << round << " size " << m << " rank " << b;
        EXPECT_EQ(std::vector<int>(s.row(slot), s.row(slot) + m), w.sorted())
            << "round " << round << " size " << m << " rank " << b;
      }
  }
}

// With penalty 0 the criterion value is a function of the RSS alone, so equal RSS values tie
// across sizes too and the smaller size comes first.
TEST(CriterionTable, TiedOffersInAnyOrderLeaveOneTable) {
  std::mt19937_64 rng(77);
  std::vector<Offered> offers = tiedOffers(rng);
  const Aic<double> c = criterion(0.0, 30);
  // The expected order uses the same criterion object as the table, so offers with equal RSS tie
  // exactly here as well, without rounding differences.
  for (Offered& o : offers) o.value = c.value(o.size, o.rss);
  const int nbest = 9;
  std::vector<Offered> want = offers;
  std::sort(want.begin(), want.end());
  want.resize(std::size_t(nbest));
  for (int round = 0; round < 30; ++round) {
    std::shuffle(offers.begin(), offers.end(), rng);
    AicSlots s(6, nbest);
    ByAic t = s.table(c);
    for (const Offered& o : offers) t.addSubset(o.size, o.rss, o.vars.data());
    t.sortSubsets();
    for (int b = 0; b < nbest; ++b) {
      const int slot = s.heap[std::size_t(b)];
      EXPECT_EQ(s.size[slot], want[std::size_t(b)].size) << "round " << round << " rank " << b;
      // Compares just the first size entries, since the slot may have held a larger subset before.
      EXPECT_EQ(std::vector<int>(s.row(slot), s.row(slot) + s.size[slot]),
                want[std::size_t(b)].sorted())
          << "round " << round << " rank " << b;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Log-likelihood and criterion
// ---------------------------------------------------------------------------------------------

TEST(LogLik, KnownValues) {
  // One observation with RSS 1 leaves -0.5 * (log(2 pi) + 1). The next case also has RSS / nobs
  // equal to 1, so it is ten times that.
  EXPECT_NEAR((LogLik<double>{1, 0.0}.value(1.0)), -1.4189385332, 1e-10);
  EXPECT_NEAR((LogLik<double>{10, std::log(10.0)}.value(10.0)), -14.1893853320, 1e-10);
  // Against the formula, over a few sizes.
  for (int nobs : {3, 17, 250})
    for (double rss : {0.01, 1.0, 42.0, 1e6}) {
      const double want = -0.5 * nobs * (std::log(2 * 3.14159265358979323846 * rss / nobs) + 1);
      // The tolerance scales with the expected value, and the added constant keeps it usable when
      // that value is close to zero.
      EXPECT_NEAR((LogLik<double>{nobs, std::log(double(nobs))}.value(rss)), want,
                  1e-12 * std::fabs(want) + 1e-12);
    }
}

// The penalty counts size + 1 parameters. For size 2, RSS 9 and 3 observations, minus twice the
// log-likelihood is 11.809 and the penalty adds 2 * 3, giving 17.809.
TEST(AicCriterion, MinusTwiceLogLikPlusPenaltyPerParameter) {
  const Aic<double> c = criterion(2.0, 3);
  EXPECT_NEAR(c.value(2, 9.0), 17.8094680652, 1e-9);
  EXPECT_NEAR(c.value(1, 13.0), 16.9126424056, 1e-9);
  EXPECT_NEAR(c.value(1, 10.0), 16.1255496122, 1e-9);
  const Aic<double> d = criterion(-1.5, 12);
  // The reference function takes RSS before size, the reverse of value(), and works from long
  // double arguments.
  EXPECT_NEAR(d.value(4, 2.0), double(vesk::test::criterionValue(2.0L, 4, 12, -1.5L)), 1e-10);
}

// ---------------------------------------------------------------------------------------------
// Criterion table
// ---------------------------------------------------------------------------------------------

TEST(AicTable, ConstructorLeavesEmptySlots) {
  AicSlots s(4, 3);
  ByAic t = s.table(criterion(2.0, 10));
  EXPECT_EQ(s.heap, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(s.rss, std::vector<double>(3, DBL_MAX));
  EXPECT_EQ(s.aic, std::vector<double>(3, DBL_MAX));
  EXPECT_EQ(s.size, std::vector<int>(3, -1));
  EXPECT_EQ(s.vars, std::vector<int>(12, -1));
  EXPECT_EQ(t.cutValue(), DBL_MAX);
}

TEST(AicTable, WorkedExample) {
  AicSlots s(2, 2);
  ByAic t = s.table(criterion(2.0, 3));
  const int both[2] = {0, 1}, second[1] = {1};
  t.addSubset(2, 9.0, both);
  t.addSubset(1, 13.0, both);
  // Both slots are taken, so the cut value is the worse criterion value, that of size 2: 17.81
  // against 16.91.
  EXPECT_NEAR(t.cutValue(), 17.8094680652, 1e-9);
  t.addSubset(1, 10.0, second);  // evicts (0, 1)
  EXPECT_NEAR(t.cutValue(), 16.9126424056, 1e-9);
  t.sortSubsets();
  EXPECT_EQ(s.heap, (std::vector<int>{0, 1}));
  EXPECT_EQ(s.rss, (std::vector<double>{10.0, 13.0}));
  EXPECT_NEAR(s.aic[0], 16.1255496122, 1e-9);
  EXPECT_NEAR(s.aic[1], 16.9126424056, 1e-9);
  EXPECT_EQ(s.size, (std::vector<int>{1, 1}));
  EXPECT_EQ(s.row(0)[0], 1);
  EXPECT_EQ(s.row(0)[1], 1);  // left over from the evicted subset
  EXPECT_EQ(s.row(1)[0], 0);
}

// With penalty 0.1 the size 2 subset scores 11.809 + 0.3 = 12.109 and the size 1 subset 12.126 +
// 0.2 = 12.326. Under the penalty 2 of the worked example the smaller one wins.
TEST(AicTable, SmallPenaltyPrefersTheLargerSubset) {
  AicSlots s(2, 1);
  ByAic t = s.table(criterion(0.1, 3));
  const int both[2] = {0, 1}, second[1] = {1};
  t.addSubset(2, 9.0, both);
  t.addSubset(1, 10.0, second);
  t.sortSubsets();
  EXPECT_EQ(s.size[s.heap[0]], 2);
  EXPECT_EQ(s.rss[s.heap[0]], 9.0);
  EXPECT_NEAR(s.aic[s.heap[0]], 12.1094680652, 1e-9);
  EXPECT_NEAR(criterion(0.1, 3).value(1, 10.0), 12.3255496122, 1e-9);
}

TEST(AicTable, EqualOfferAndNaNChangeNothing) {
  AicSlots s(3, 2);
  const Aic<double> c = criterion(2.0, 8);
  ByAic t = s.table(c);
  const int a[3] = {0, 1, 2};
  t.addSubset(1, 4.0, a);
  t.addSubset(2, 3.0, a);
  const AicSlots before = s;
  // Same criterion value as the worst kept one: size 1, RSS 4.
  const int b[1] = {2};
  // {2} ties with the kept {0} in value and size and comes later in variable order, so it is
  // turned away.
  t.addSubset(1, 4.0, b);
  t.addSubset(2, kNaN, b);
  EXPECT_EQ(s.heap, before.heap);
  EXPECT_EQ(s.rss, before.rss);
  EXPECT_EQ(s.vars, before.vars);
  // A NaN criterion value (NaN penalty) never enters either.
  AicSlots n(3, 2);
  ByAic tn = n.table(criterion(kNaN, 8));
  tn.addSubset(1, 4.0, a);
  EXPECT_EQ(n.size, (std::vector<int>{-1, -1}));
  EXPECT_EQ(tn.cutValue(), DBL_MAX);
}

// The parameter is nbest.
class AicTableProperty : public ::testing::TestWithParam<int> {};

// The table keeps the nbest smallest criterion values over all sizes, with their RSS, size and
// variables.
TEST_P(AicTableProperty, KeepsTheSmallestCriterionValues) {
  const int nbest = GetParam();
  const int nvar = 6, nobs = 20;
  std::mt19937_64 rng(555 + nbest);
  // log(20) is the logarithm of nobs, the BIC penalty. The negative penalty rewards size, so the
  // ranking is also tested when larger subsets are favoured.
  for (double penalty : {2.0, std::log(20.0), -3.0}) {
    AicSlots s(nvar, nbest);
    const Aic<double> c = criterion(penalty, nobs);
    ByAic t = s.table(c);
    struct Entry {
      double aic, rss;
      int size;
      std::vector<int> vars;
    };
    std::vector<Entry> offered;
    for (int o = 0; o < 300; ++o) {
      const int size = std::uniform_int_distribution<int>(1, nvar)(rng);
      const double rss = std::uniform_real_distribution<double>(1.0, 50.0)(rng);
      std::vector<int> vars;
      for (int l = 0; l < size; ++l) vars.push_back(o * 10 + size - l);
      t.addSubset(size, rss, vars.data());
      // Sorted only after the offer, so the table receives the descending list while the expected
      // entry holds the order that sortSubsets must produce.
      std::sort(vars.begin(), vars.end());
      offered.push_back(
          {double(vesk::test::criterionValue(rss, size, nobs, penalty)), rss, size, vars});
      // This heap is ordered by criterion value, not RSS, so the check takes the aic array as its
      // key.
      ASSERT_TRUE(validHeap(s.heap.data(), nbest, 0, s.aic.data()));
    }
    t.sortSubsets();
    std::sort(offered.begin(), offered.end(),
              [](const Entry& x, const Entry& y) { return x.aic < y.aic; });
    for (int b = 0; b < nbest; ++b) {
      const int slot = s.heap[b];
      // The expected value comes from a separate computation and is compared with a relative
      // tolerance, whereas the RSS is merely stored and must match exactly.
      EXPECT_NEAR(s.aic[slot], offered[b].aic, 1e-10 * std::fabs(offered[b].aic));
      EXPECT_EQ(s.rss[slot], offered[b].rss);
      // Stops the test on a mismatch, because the next line uses the size as the length to read
      // from the row.
      ASSERT_EQ(s.size[slot], offered[b].size);
      EXPECT_EQ(std::vector<int>(s.row(slot), s.row(slot) + s.size[slot]), offered[b].vars);
    }
  }
}

// The 300 offers outnumber the largest nbest, so every slot is filled and no empty ones need to be
// expected.
INSTANTIATE_TEST_SUITE_P(Random, AicTableProperty, ::testing::Values(1, 2, 5, 16));

}  // namespace
