// libFuzzer harness for the native entry R_veskal, the exported drivers hbba<double>,
// xbba<double> and xbba<double, Criteria::Aic>, and the search of the R interface's entry: the
// driver on the triangular factor with child bounds, on one thread and on several, watched by
// the entry's SearchWatch; and that search over units of several columns (with needs and a size
// range) against the exhaustive walk.
//
// The input bytes choose a problem (nvar, mark, nbest, radius, nobs, ldInclusion, the variable
// numbers, the penalty, the tolerances, two extra method names) and its data (random normal
// data, small integers, byte-coded values that include NaN, Inf, 1e+-300 and subnormals, followed
// by column operations that make zero, repeated, collinear and rescaled columns and responses
// that lie in the span of the columns). Every input runs every exact method, the two extra
// names, and the exported drivers on the same problem. One input in eight also breaks one size
// argument (mark, nvar, nbest, nobs, ldInclusion or a variable number): every name must then
// be refused with status 1 and nothing written, as must non-finite data, penalties and the
// tolerances hbba reads. Any violated check prints the decoded case and aborts, which
// libFuzzer reports as a crash.
//
// The layout of the input is described at decodeCase. Setting VESKAL_FUZZ_VERBOSE=1 prints the
// decoded case of every input, which is the way to read a reproducer:
//   VESKAL_FUZZ_VERBOSE=1 build/fuzz/entry_fuzzer tests/fuzz/corpus/<file>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "entry/r_veskal.h"
#include "entry/search_watch.h"
#include "subset/aic.h"
#include "subset/detail/kernels/triangle.h"
#include "subset/detail/owned_table.h"
#include "subset/detail/table_rows.h"
#include "subset/detail/unit_layout.h"
#include "subset/driver.h"
#include "subset/hbba.h"
#include "subset/xbba.h"
#include "subset/scaled_search.h"

extern "C" void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
                        const int* lda, double* s, double* u, const int* ldu, double* vt,
                        const int* ldvt, double* work, const int* lwork, int* info, std::size_t,
                        std::size_t);

namespace {

constexpr double kDblMax = std::numeric_limits<double>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Sentinels of the output buffers and of the guard zones around them.
constexpr double kRssFill = -12345.5;
constexpr double kAicFill = -6789.25;
constexpr double kGuardDouble = -4.125e77;
constexpr int kIncOwnedFill = 0;  // rows the entry may write start at zero
constexpr int kIncOtherFill = 7;  // rows it must leave alone
constexpr int kGuardInt = 0x5A5A5A5A;
constexpr int kCountFill = -777;
constexpr int kStatusFill = -999;
constexpr std::size_t kGuard = 24;

const char* const kExactNames[] = {"dca", "bba", "pbba", "hbba", "xbba1", "xbba2"};
constexpr int kNumExact = 6;

// With VESKAL_FUZZ_ZERO_COLUMNS=1 data whose only rank defect is exactly zero columns also count
// as well conditioned: such a column adds nothing to any fit, so every subset's RSS is still
// determined exactly.
bool zeroColumnsChecked() {
  static const bool v = [] {
    const char* e = std::getenv("VESKAL_FUZZ_ZERO_COLUMNS");
    return e != nullptr && *e != '\0' && *e != '0';
  }();
  return v;
}

bool verbose() {
  static const bool v = [] {
    const char* e = std::getenv("VESKAL_FUZZ_VERBOSE");
    return e != nullptr && *e != '\0' && *e != '0';
  }();
  return v;
}

// ---------------------------------------------------------------------------------------------
// Input bytes.

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
    state_ = h ^ (std::uint64_t(size) << 32);
  }
  // A structural byte: zero once the input is used up, so that short inputs take the
  // plain choices.
  std::uint8_t byte() { return i_ < n_ ? p_[i_++] : 0; }
  // A data byte: from the input while it lasts, then from a generator seeded by the input.
  std::uint8_t dataByte() { return i_ < n_ ? p_[i_++] : std::uint8_t(next() >> 56); }
  std::uint16_t u16() { return std::uint16_t(byte() | (byte() << 8)); }
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  double uniform() { return double((next() >> 11) + 1) * 0x1.0p-53; }  // (0, 1]
  double normal() {
    const double u = uniform();
    const double v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t i_ = 0;
  std::uint64_t state_;
};

// Values that stress the arithmetic: zeros of both signs, NaN, infinities, the extremes of the
// range, subnormals, and values just off 1.
double oddValue(int k) {
  switch (k % 24) {
    case 0:
      return 0.0;
    case 1:
      return -0.0;
    case 2:
      return kNaN;
    case 3:
      return kInf;
    case 4:
      return -kInf;
    case 5:
      return 1e300;
    case 6:
      return -1e300;
    case 7:
      return 1e-300;
    case 8:
      return -1e-300;
    case 9:
      return kDblMax;
    case 10:
      return -kDblMax;
    case 11:
      return DBL_MIN;
    case 12:
      return std::numeric_limits<double>::denorm_min();
    case 13:
      return 1e150;
    case 14:
      return -1e150;
    case 15:
      return 1e-150;
    case 16:
      return 1e8;
    case 17:
      return 1e-8;
    case 18:
      return 1.0 + kEps;
    case 19:
      return 1.0;
    case 20:
      return 1e155;
    case 21:
      return 3e-162;
    case 22:
      return 1e-310;
    default:
      return -1.0;
  }
}

// ---------------------------------------------------------------------------------------------
// The decoded problem.

struct Case {
  int nvar = 2;
  int mark = 0;
  int nbest = 1;
  int radius = -1;
  int nobs = 3;
  int ld = 2;      // ldInclusion
  int ldzPad = 0;  // extra rows of z for the direct driver calls
  int whichMode = 0;
  std::vector<int> which;
  bool distinctWhich = true;
  std::vector<double> z;  // nobs x (nvar + 1), column-major, response last
  double penalty = 0.0;
  std::vector<double> tolerance;  // nvar entries
  std::vector<std::string> names;
  int dataSource = 0;
  std::vector<int> columnOps;
  // The size arguments as the entry receives them: those above, or with one broken.
  struct Sizes {
    int nobs, ld, nvar, mark, nbest;
  } sizes{};
  const char* broken = nullptr;  // what was broken, if anything

  bool perSize() const { return penalty == 0.0; }
  int free() const { return nvar - mark; }
  double x(int i, int j) const { return z[std::size_t(i) + std::size_t(j) * std::size_t(nobs)]; }
  double& x(int i, int j) { return z[std::size_t(i) + std::size_t(j) * std::size_t(nobs)]; }
  // Whether hbba with these tolerances searches exactly.
  bool hbbaExact() const {
    if (!perSize()) return tolerance[0] == 1.0;
    for (int h = 0; h + 1 < free(); ++h)
      if (tolerance[std::size_t(mark + h)] != 1.0) return false;
    return true;
  }
};

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    if (ch >= 32 && ch < 127 && ch != '"' && ch != '\\') {
      out += char(ch);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", ch);
      out += buf;
    }
  }
  return out + "\"";
}

void describe(const Case& c, std::FILE* f) {
  std::fprintf(f,
               "case: nvar %d mark %d nbest %d radius %d nobs %d ldInclusion %d ldzPad %d "
               "penalty %.17g (%s branch)\n",
               c.nvar, c.mark, c.nbest, c.radius, c.nobs, c.ld, c.ldzPad, c.penalty,
               c.perSize() ? "per-size" : "criterion");
  if (c.broken != nullptr)
    std::fprintf(f, "  broken: %s (nobs %d ldInclusion %d nvar %d mark %d nbest %d passed)\n",
                 c.broken, c.sizes.nobs, c.sizes.ld, c.sizes.nvar, c.sizes.mark, c.sizes.nbest);
  std::fprintf(f, "  data source %d, column ops", c.dataSource);
  for (int op : c.columnOps) std::fprintf(f, " %d", op);
  std::fprintf(f, "\n  which (mode %d):", c.whichMode);
  for (int w : c.which) std::fprintf(f, " %d", w);
  std::fprintf(f, "\n  tolerance:");
  for (double t : c.tolerance) std::fprintf(f, " %.17g", t);
  std::fprintf(f, "\n  extra names:");
  for (const auto& s : c.names) std::fprintf(f, " %s", quoted(s).c_str());
  std::fprintf(f, "\n  z = [X y], %d x %d, by rows:\n", c.nobs, c.nvar + 1);
  for (int i = 0; i < c.nobs; ++i) {
    std::fprintf(f, "   ");
    for (int j = 0; j <= c.nvar; ++j) std::fprintf(f, " %.17g", c.x(i, j));
    std::fprintf(f, "\n");
  }
}

const Case* gCase = nullptr;
const char* gContext = "";

[[noreturn]] void fail(const char* fmt, ...) {
  std::fprintf(stderr, "\n==== veskal fuzz check failed (%s): ", gContext);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "\n");
  if (gCase != nullptr) describe(*gCase, stderr);
  std::fflush(stderr);
  std::abort();
}

#define CHECK(cond, ...)            \
  do {                              \
    if (!(cond)) fail(__VA_ARGS__); \
  } while (0)

std::string randomName(Input& in, const char* alphabet, int maxLen) {
  const int len = 1 + in.byte() % maxLen;
  const std::size_t na = std::strlen(alphabet);
  std::string s;
  for (int i = 0; i < len; ++i) s += alphabet[in.byte() % na];
  return s;
}

std::string pickName(Input& in) {
  static const char* const fixed[] = {"xbba",   "xbba3", "DCA",    "dca ",   "",       "bb",
                                      "pbb",    "hbba1", "xbba12", "xbba2 ", "Bba",    "dcaa",
                                      " xbba1", "XBBA1", "xbba0",  "xbb",    "hbba\t", "ddca"};
  constexpr int nfixed = int(sizeof fixed / sizeof fixed[0]);
  const int sel = in.byte() % (nfixed + 4);
  if (sel < nfixed) return fixed[sel];
  switch (sel - nfixed) {
    case 0:
      return randomName(in, "abcdhpx12 ", 6);  // may hit a valid name
    case 1:
      return "xbba" + randomName(in, "0123x ", 3);
    case 2: {
      std::string s;
      const int len = 1 + in.byte() % 6;
      for (int i = 0; i < len; ++i) s += char(1 + in.byte() % 255);
      return s;
    }
    default:
      return randomName(in, "bdca", 4);
  }
}

double pickPenalty(Input& in, int nobs) {
  const int sel = in.byte() % 20;
  if (sel < 8) return 0.0;
  switch (sel) {
    case 8:
      return -0.0;
    case 9:
      return 2.0;
    case 10:
      return std::log(double(nobs));
    case 11:
      return -3.0;
    case 12:
      return 1e300;
    case 13:
      return -1e300;
    case 14: {
      const int t = in.byte() % 4;
      return t == 0   ? 1e-300
             : t == 1 ? std::numeric_limits<double>::denorm_min()
             : t == 2 ? -1e-300
                      : 1e-17;
    }
    case 15:
      return kNaN;
    case 16:
      return (in.byte() & 1) ? kInf : -kInf;
    case 17:
      return (in.byte() & 1) ? kDblMax : 1e308 / 13;
    case 18:
      return double(std::int16_t(in.u16())) / 64.0;
    default: {
      std::uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits |= std::uint64_t(in.byte()) << (8 * i);
      double v;
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
  }
}

double toleranceValue(Input& in) {
  const int v = in.byte();
  switch (v % 8) {
    case 4:
      return 1.0 + (v >> 3) / 8.0;
    case 5:
      return 1.0 + kEps;
    case 6:
      return 1e300;
    case 7:
      return (v & 8) ? kInf : 1.5;
    default:
      return 1.0;
  }
}

// Coded value of the byte-coded data source.
double codedValue(Input& in) {
  const int k = in.dataByte();
  if (k < 128) return (k - 64) / 8.0;
  if (k < 232) return double(std::int16_t(in.dataByte() | (in.dataByte() << 8))) / 997.0;
  return oddValue(k - 232);
}

void applyColumnOp(Case& c, Input& in, int col) {
  const int nvar = c.nvar;
  const int nobs = c.nobs;
  const int op = in.byte();
  c.columnOps.push_back(op);
  auto copyScaled = [&](int from, double a) {
    for (int i = 0; i < nobs; ++i) c.x(i, col) = a * c.x(i, from);
  };
  if (col < nvar) {
    switch (op % 20) {
      case 7:  // zero column
        for (int i = 0; i < nobs; ++i) c.x(i, col) = 0.0;
        break;
      case 8: {  // repeated column
        const int s = in.byte() % nvar;
        if (s != col) copyScaled(s, 1.0);
        break;
      }
      case 9: {  // multiple of another column
        const int s = in.byte() % nvar;
        const double a = double(int(in.byte() % 9) - 4) + 0.5;
        if (s != col) copyScaled(s, a);
        break;
      }
      case 10: {  // combination of two others
        const int s1 = in.byte() % nvar;
        const int s2 = in.byte() % nvar;
        if (s1 != col && s2 != col)
          for (int i = 0; i < nobs; ++i) c.x(i, col) = c.x(i, s1) - 2.0 * c.x(i, s2);
        break;
      }
      case 11: {  // moderate rescaling
        const double f = std::pow(10.0, int(in.byte() % 41) - 20);
        for (int i = 0; i < nobs; ++i) c.x(i, col) *= f;
        break;
      }
      case 12: {  // extreme rescaling
        const double f = std::pow(10.0, (int(in.byte() % 121) - 60) * 5);
        for (int i = 0; i < nobs; ++i) c.x(i, col) *= f;
        break;
      }
      case 13:  // constant column
        for (int i = 0; i < nobs; ++i) c.x(i, col) = 1.0;
        break;
      case 14: {  // one odd entry
        const int r = in.byte() % nobs;
        c.x(r, col) = oddValue(in.byte());
        break;
      }
      case 15: {  // nearly a copy
        const int s = in.byte() % nvar;
        const double e = std::pow(10.0, -int(in.byte() % 16));
        if (s != col)
          for (int i = 0; i < nobs; ++i) c.x(i, col) = c.x(i, s) + e * c.x(i, col);
        break;
      }
      case 16: {  // exact zeros in part of the column
        const int every = 1 + in.byte() % 3;
        for (int i = 0; i < nobs; i += every) c.x(i, col) = 0.0;
        break;
      }
      case 17:  // zero below the diagonal: the columns so treated form a triangle
        for (int i = col + 1; i < nobs; ++i) c.x(i, col) = 0.0;
        break;
      case 18: {  // a unit vector
        const int r = in.byte() % nobs;
        for (int i = 0; i < nobs; ++i) c.x(i, col) = i == r ? 1.0 : 0.0;
        break;
      }
      default:
        break;
    }
    return;
  }
  switch (op % 16) {
    case 5:
    case 6: {  // y = X beta (exactly in the span), or with a little noise
      std::vector<double> beta(static_cast<std::size_t>(nvar));
      for (int j = 0; j < nvar; ++j) beta[j] = double(int(in.byte() % 5) - 2);
      const double noise = op % 16 == 6 ? 1e-12 : 0.0;
      for (int i = 0; i < nobs; ++i) {
        double y = noise * in.normal();
        for (int j = 0; j < nvar; ++j) y += beta[j] * c.x(i, j);
        c.x(i, nvar) = y;
      }
      break;
    }
    case 7:
      for (int i = 0; i < nobs; ++i) c.x(i, nvar) = 0.0;
      break;
    case 8: {
      const int s = in.byte() % nvar;
      for (int i = 0; i < nobs; ++i) c.x(i, nvar) = c.x(i, s);
      break;
    }
    case 9: {
      const double f = std::pow(10.0, int(in.byte() % 41) - 20);
      for (int i = 0; i < nobs; ++i) c.x(i, nvar) *= f;
      break;
    }
    case 10: {
      const double f = std::pow(10.0, (int(in.byte() % 121) - 60) * 5);
      for (int i = 0; i < nobs; ++i) c.x(i, nvar) *= f;
      break;
    }
    case 11: {
      const int r = in.byte() % nobs;
      c.x(r, nvar) = oddValue(in.byte());
      break;
    }
    default:
      break;
  }
}

// Input layout (bytes past the end read as zero, data bytes past the end come from a generator
// seeded by the input):
//   0 nvar = 2 + b % 11          1 mark = b % nvar          2 nbest = 1 + b % 50
//   3 radius = -1 + b % (nvar+2) 4 nobs = nvar+1 + b % (2 nvar + 5)
//   5 ldInclusion = nvar + b % 4, ldz padding (b >> 2) % 4
//   6 which mode (identity, reversed, permutation, distinct values < ldInclusion, any values
//     < ldInclusion) followed by its bytes
//   . penalty selector (+ bytes)  . tolerance selector (+ bytes)  . two extra method names
//   . data source (normal, byte-coded values, small integers, normal with odd values, sparse
//     small integers)
//   . one operation per column of z, the response last   . data bytes
// One input in eight breaks one size argument, chosen from the generator (so that the decoding
// of everything else stays as it was). The output buffers keep the sizes of the valid case.
void breakSizes(Case& c, Input& in) {
  const std::uint64_t pick = in.next();
  if (pick % 8 != 0) return;
  Case::Sizes& s = c.sizes;
  const int k = int((pick >> 8) % 5);
  switch ((pick >> 16) % 12) {
    case 0:
      s.mark = c.nvar + k;
      c.broken = "mark >= nvar";
      break;
    case 1:
      s.mark = k == 4 ? INT_MIN : -1 - k;
      c.broken = "mark < 0";
      break;
    case 2:
      s.nvar = k == 4 ? INT_MIN : -k;
      c.broken = "nvar < 1";
      break;
    case 3:
      s.nbest = k == 4 ? INT_MIN : -k;
      c.broken = "nbest < 1";
      break;
    case 4:
      s.nobs = c.nvar - k;
      c.broken = "nobs <= nvar";
      break;
    case 5:
      s.nobs = k == 4 ? INT_MIN : -k;
      c.broken = "nobs < 1";
      break;
    case 6:
      s.ld = c.nvar - 1 - k;
      c.broken = "ldInclusion < nvar";
      break;
    case 7:
      c.which[std::size_t((pick >> 24) % std::uint64_t(c.nvar))] = c.ld + k;
      c.broken = "a variable number >= ldInclusion";
      break;
    case 8:
      c.which[std::size_t((pick >> 24) % std::uint64_t(c.nvar))] = -1 - k;
      c.broken = "a negative variable number";
      break;
    case 9:  // mark at the valid edge with nvar reduced below it
      s.nvar = std::max(c.mark, 1) - (k % 2);
      s.mark = s.nvar;
      c.broken = "mark = nvar (smaller nvar)";
      break;
    case 10:
      s.nobs = INT_MIN;
      s.nbest = 0;
      c.broken = "nobs and nbest";
      break;
    default:
      s.mark = -1;
      s.ld = 0;
      c.broken = "mark and ldInclusion";
      break;
  }
}

Case decodeCase(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  Case c;
  c.nvar = 2 + in.byte() % 11;
  c.mark = in.byte() % c.nvar;
  c.nbest = 1 + in.byte() % 50;
  c.radius = -1 + in.byte() % (c.nvar + 2);
  c.nobs = c.nvar + 1 + in.byte() % (2 * c.nvar + 5);
  const int b5 = in.byte();
  c.ld = c.nvar + b5 % 4;
  c.ldzPad = (b5 >> 2) % 4;

  c.whichMode = in.byte() % 5;
  c.which.resize(std::size_t(c.nvar));
  c.distinctWhich = true;
  switch (c.whichMode) {
    case 0:
      for (int j = 0; j < c.nvar; ++j) c.which[j] = j;
      break;
    case 1:
      for (int j = 0; j < c.nvar; ++j) c.which[j] = c.nvar - 1 - j;
      break;
    case 2:
    case 3: {
      const int range = c.whichMode == 2 ? c.nvar : c.ld;
      std::vector<int> p(static_cast<std::size_t>(range));
      for (int j = 0; j < range; ++j) p[j] = j;
      for (int j = range - 1; j > 0; --j) std::swap(p[j], p[in.byte() % (j + 1)]);
      for (int j = 0; j < c.nvar; ++j) c.which[j] = p[j];
      break;
    }
    default:
      for (int j = 0; j < c.nvar; ++j) c.which[j] = in.byte() % c.ld;
      for (int a = 0; a < c.nvar; ++a)
        for (int b = a + 1; b < c.nvar; ++b)
          if (c.which[a] == c.which[b]) c.distinctWhich = false;
      break;
  }

  c.penalty = pickPenalty(in, c.nobs);

  c.tolerance.assign(std::size_t(c.nvar), 1.0);
  const int tsel = in.byte() % 8;
  const int nread = c.perSize() ? c.free() - 1 : 1;
  const int first = c.perSize() ? c.mark : 0;
  if (tsel == 4) {  // exact, with the entries nobody should read set apart
    for (int h = 0; h < c.nvar; ++h)
      if (h < first || h >= first + nread) c.tolerance[h] = 7.0;
  } else if (tsel == 5 || tsel == 6) {
    for (int h = 0; h < nread; ++h) c.tolerance[first + h] = toleranceValue(in);
    if (tsel == 6)
      for (int h = 0; h < c.nvar; ++h)
        if (h < first || h >= first + nread) c.tolerance[h] = 3.0;
  } else if (tsel == 7 && nread > 0) {
    c.tolerance[first + in.byte() % nread] = 1.0 + (1 + in.byte()) / 64.0;
  }

  c.names.push_back(pickName(in));
  c.names.push_back(pickName(in));

  c.dataSource = in.byte() % 5;
  const int nobs = c.nobs;
  const int nvar = c.nvar;
  c.z.assign(std::size_t(nobs) * std::size_t(nvar + 1), 0.0);
  // Four bytes per column drive its operation (the response's last); they come before the
  // data bytes so that the data offsets do not depend on the operations.
  std::vector<std::uint8_t> opStream;
  for (int j = 0; j <= nvar; ++j)
    for (int t = 0; t < 4; ++t) opStream.push_back(in.byte());

  switch (c.dataSource) {
    case 0:
    case 3: {
      for (int j = 0; j < nvar; ++j)
        for (int i = 0; i < nobs; ++i) c.x(i, j) = in.normal();
      if (nvar > 1)
        for (int i = 0; i < nobs; ++i) c.x(i, 1) += 0.5 * c.x(i, 0);
      std::vector<double> beta(static_cast<std::size_t>(nvar));
      for (int j = 0; j < nvar; ++j) beta[j] = (in.next() & 1) ? in.normal() : 0.0;
      for (int i = 0; i < nobs; ++i) {
        double y = in.normal();
        for (int j = 0; j < nvar; ++j) y += beta[j] * c.x(i, j);
        c.x(i, nvar) = y;
      }
      if (c.dataSource == 3) {
        const int count = 1 + in.dataByte() % 4;
        for (int t = 0; t < count; ++t) {
          const int i = in.dataByte() % nobs;
          const int j = in.dataByte() % (nvar + 1);
          c.x(i, j) = oddValue(in.dataByte());
        }
      }
      break;
    }
    case 1:
      for (std::size_t t = 0; t < c.z.size(); ++t) c.z[t] = codedValue(in);
      break;
    case 2:
      for (std::size_t t = 0; t < c.z.size(); ++t) c.z[t] = double(int(in.dataByte() % 7) - 3);
      break;
    default:  // sparse small integers: mostly exact zeros
      for (std::size_t t = 0; t < c.z.size(); ++t) {
        const int k = in.dataByte();
        c.z[t] = k % 8 < 5 ? 0.0 : double((k >> 3) % 7 - 3);
      }
      break;
  }

  for (int j = 0; j <= nvar; ++j) {
    Input one(opStream.data() + 4 * j, 4);
    applyColumnOp(c, one, j);
  }
  c.sizes = {c.nobs, c.ld, c.nvar, c.mark, c.nbest};
  breakSizes(c, in);
  return c;
}

// ---------------------------------------------------------------------------------------------
// Guarded output buffers.

template <class T>
class Guarded {
 public:
  Guarded(std::size_t len, T fill, T guard)
      : buf_(len + 2 * kGuard, guard), len_(len), guard_(guard) {
    std::fill(buf_.begin() + kGuard, buf_.begin() + kGuard + len, fill);
  }
  T* data() { return buf_.data() + kGuard; }
  const T* data() const { return buf_.data() + kGuard; }
  std::size_t size() const { return len_; }
  T& operator[](std::size_t i) { return buf_[kGuard + i]; }
  const T& operator[](std::size_t i) const { return buf_[kGuard + i]; }
  // False when a guard entry changed; *where is its index relative to the data (negative
  // before it).
  bool guardsIntact(long* where) const {
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (std::memcmp(&buf_[i], &guard_, sizeof(T)) != 0) {
        *where = long(i) - long(kGuard);
        return false;
      }
      if (std::memcmp(&buf_[kGuard + len_ + i], &guard_, sizeof(T)) != 0) {
        *where = long(len_ + i);
        return false;
      }
    }
    return true;
  }
  std::vector<T> declared() const {
    return std::vector<T>(buf_.begin() + kGuard, buf_.begin() + kGuard + len_);
  }

 private:
  std::vector<T> buf_;
  std::size_t len_;
  T guard_;
};

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---------------------------------------------------------------------------------------------
// The entry call.

struct Result {
  std::string name;
  int status = kStatusFill;
  int nodeCount = kCountFill;
  std::vector<double> rss;  // declared lengths
  std::vector<double> aic;
  std::vector<int> inc;
  bool ok() const { return status == 0; }
};

bool startsWithXbba(const std::string& s) { return std::strncmp(s.c_str(), "xbba", 4) == 0; }

bool validName(const std::string& s) {
  for (const char* n : kExactNames)
    if (s == n) return true;
  return false;
}

// Whether the entry must refuse the call before any work: a broken size, non-finite data or
// penalty, or (for "hbba") a tolerance it reads that is not a finite factor of at least 1.
bool mustRefuse(const Case& c, const std::string& name) {
  if (c.broken != nullptr) return true;
  for (double v : c.z)
    if (!std::isfinite(v)) return true;
  if (!std::isfinite(c.penalty)) return true;
  if (name != "hbba") return false;
  const int first = c.perSize() ? c.mark : 0;
  const int count = c.perSize() ? c.free() - 1 : 1;
  for (int h = first; h < first + count; ++h) {
    const double t = c.tolerance[std::size_t(h)];
    if (!(std::isfinite(t) && t >= 1.0)) return true;
  }
  return false;
}

// Whether the entry searches the data scaled (subset/scaled_search.h): a column of the factor
// of z whose largest entry lies outside 2^-64 .. 2^64, or is not finite. Only then may it refuse
// finite data with status 1 (a table no double holds), and only then may its table differ from
// that of the exported drivers, which search the data as they are.
bool entryScales(const Case& c) {
  const int order = c.nvar + 1;
  const vesk::subset::detail::Triangle<double> factor =
      vesk::subset::detail::triangleOf(c.nobs, order, c.z.data(), c.nobs);
  for (int col = 0; col < order; ++col) {
    double largest = 0;
    for (int i = 0; i <= col; ++i)
      largest = std::max(largest, std::fabs(factor.r[std::size_t(i) + std::size_t(col) * order]));
    if (!std::isfinite(largest)) return true;
    if (largest > 0 && std::abs(std::ilogb(largest)) > vesk::subset::detail::kUnscaledExponents)
      return true;
  }
  return false;
}

// Rows of the per-size output that belong to sizes 1 .. mark: the entry must not touch them.
bool otherRow(const Case& c, int row) { return c.perSize() && row < c.mark * c.nbest; }

Result callEntry(const Case& c, const std::string& name) {
  const bool perSize = c.perSize();
  const std::size_t rows = perSize ? std::size_t(c.nvar) * c.nbest : std::size_t(c.nbest);
  const std::size_t ld = std::size_t(c.ld);

  Guarded<double> rss(rows, kRssFill, kGuardDouble);
  Guarded<double> aic(rows, kAicFill, kGuardDouble);
  Guarded<int> inc(rows * ld, kIncOwnedFill, kGuardInt);
  for (std::size_t r = 0; r < rows; ++r)
    if (otherRow(c, int(r)))
      for (std::size_t j = 0; j < ld; ++j) inc[r * ld + j] = kIncOtherFill;
  const std::vector<int> incBefore = inc.declared();

  // Inputs in allocations of their exact sizes, so that AddressSanitizer sees any read past
  // them; compared afterwards to catch writes.
  std::unique_ptr<char[]> nameBuf(new char[name.size() + 1]);
  std::memcpy(nameBuf.get(), name.c_str(), name.size() + 1);
  char* namePtr = nameBuf.get();
  std::unique_ptr<int[]> which(new int[std::size_t(c.nvar)]);
  std::copy(c.which.begin(), c.which.end(), which.get());
  std::unique_ptr<double[]> z(new double[c.z.size()]);
  std::copy(c.z.begin(), c.z.end(), z.get());
  std::unique_ptr<double[]> tol(new double[std::size_t(c.nvar)]);
  std::copy(c.tolerance.begin(), c.tolerance.end(), tol.get());
  int nobs = c.sizes.nobs, ldInc = c.sizes.ld, nvar = c.sizes.nvar, mark = c.sizes.mark,
      nbest = c.sizes.nbest, radius = c.radius;
  double penalty = c.penalty;

  Result res;
  res.name = name;
  R_veskal(&namePtr, &nobs, &ldInc, &nvar, &mark, &nbest, &radius, which.get(), z.get(), rss.data(),
           aic.data(), inc.data(), &penalty, tol.get(), &res.nodeCount, &res.status);

  CHECK(nobs == c.sizes.nobs && ldInc == c.sizes.ld && nvar == c.sizes.nvar &&
            mark == c.sizes.mark && nbest == c.sizes.nbest && radius == c.radius &&
            sameBits(penalty, c.penalty),
        "scalar arguments were modified");
  CHECK(namePtr == nameBuf.get() && std::memcmp(nameBuf.get(), name.c_str(), name.size() + 1) == 0,
        "the method name was modified");
  CHECK(std::equal(c.which.begin(), c.which.end(), which.get()), "which was modified");
  CHECK(std::memcmp(z.get(), c.z.data(), c.z.size() * sizeof(double)) == 0, "z was modified");
  CHECK(std::memcmp(tol.get(), c.tolerance.data(), c.tolerance.size() * sizeof(double)) == 0,
        "tolerance was modified");

  long where = 0;
  CHECK(rss.guardsIntact(&where), "subsetRss written outside its %zu entries, at index %ld", rows,
        where);
  CHECK(aic.guardsIntact(&where), "subsetAic written outside its %zu entries, at index %ld", rows,
        where);
  CHECK(inc.guardsIntact(&where), "inclusion written outside its %zu entries, at index %ld",
        rows * ld, where);

  CHECK(res.status == 0 || res.status == 1 || res.status == 2, "status %d", res.status);
  res.rss = rss.declared();
  res.aic = aic.declared();
  res.inc = inc.declared();

  const bool untouched =
      std::all_of(res.rss.begin(), res.rss.end(), [](double v) { return sameBits(v, kRssFill); }) &&
      std::all_of(res.aic.begin(), res.aic.end(), [](double v) { return sameBits(v, kAicFill); }) &&
      res.inc == incBefore;
  if (mustRefuse(c, name)) {
    CHECK(res.status == 1, "status %d where the arguments must be refused", res.status);
    CHECK(untouched, "arguments refused, but the outputs were written");
    CHECK(res.nodeCount == kCountFill, "arguments refused, but nodeCount written (%d)",
          res.nodeCount);
    return res;
  }
  if (res.status != 0) {
    CHECK(untouched, "status %d but the outputs were written", res.status);
    if (res.status == 1 && validName(name)) {
      CHECK(entryScales(c), "status 1 for a valid method name on data it searches unscaled");
      CHECK(res.nodeCount == kCountFill, "status 1, nodeCount written (%d)", res.nodeCount);
    } else if (res.status == 1) {
      if (startsWithXbba(name))
        CHECK(res.nodeCount == -1, "status 1 for an xbba name, nodeCount %d (want -1)",
              res.nodeCount);
      else
        CHECK(res.nodeCount == kCountFill, "status 1, nodeCount written (%d)", res.nodeCount);
    } else {
      // Storage for these sizes is a few kilobytes: a failure to obtain it is a fault.
      fail("status 2 for a problem of nvar %d nbest %d", c.nvar, c.nbest);
    }
    return res;
  }

  CHECK(validName(name), "status 0 for the unknown method name %s", quoted(name).c_str());
  const int maxNodes = 1 << (c.free() - 1);
  CHECK(res.nodeCount >= 1 && res.nodeCount <= maxNodes, "nodeCount %d outside 1 .. %d",
        res.nodeCount, maxNodes);
  if (name == "dca")
    CHECK(res.nodeCount == maxNodes, "dca nodeCount %d, want %d", res.nodeCount, maxNodes);

  // What the entry must leave alone on success.
  CHECK(std::all_of(res.aic.begin(), res.aic.end(),
                    [&](double v) { return !perSize || sameBits(v, kAicFill); }),
        "per-size branch wrote subsetAic");
  for (std::size_t r = 0; r < rows; ++r) {
    const bool other = otherRow(c, int(r));
    if (other) {
      CHECK(sameBits(res.rss[r], kRssFill), "subsetRss row %zu of sizes 1..mark written", r);
      for (std::size_t j = 0; j < ld; ++j)
        CHECK(res.inc[r * ld + j] == kIncOtherFill, "inclusion row %zu of sizes 1..mark written",
              r);
    } else {
      CHECK(!sameBits(res.rss[r], kRssFill), "subsetRss row %zu not written", r);
      if (!perSize) CHECK(!sameBits(res.aic[r], kAicFill), "subsetAic row %zu not written", r);
    }
  }
  return res;
}

// ---------------------------------------------------------------------------------------------
// Validation of one table.

std::uint64_t binomial(int n, int k) {
  if (k < 0 || k > n) return 0;
  std::uint64_t r = 1;
  for (int i = 1; i <= k; ++i) r = r * std::uint64_t(n - k + i) / std::uint64_t(i);
  return r;
}

// Column of z that carries variable number v, or -1.
int columnOf(const Case& c, int v) {
  for (int j = 0; j < c.nvar; ++j)
    if (c.which[j] == v) return j;
  return -1;
}

// Reads an inclusion row: returns the number of ones; with distinct variable numbers also the
// free-column mask (bit j for column mark + j) and whether every kept column is in.
struct RowInfo {
  int ones = 0;
  unsigned mask = 0;
  bool marksIn = true;
};

RowInfo readRow(const Case& c, const int* row, int r) {
  RowInfo info;
  for (int v = 0; v < c.ld; ++v) {
    CHECK(row[v] == 0 || row[v] == 1, "inclusion row %d holds %d at variable %d", r, row[v], v);
    if (row[v] == 0) continue;
    ++info.ones;
    const int col = columnOf(c, v);
    CHECK(col >= 0, "inclusion row %d names variable %d, which no column carries", r, v);
    if (c.distinctWhich && col >= c.mark) info.mask |= 1u << (col - c.mark);
  }
  if (c.distinctWhich)
    for (int j = 0; j < c.mark; ++j)
      if (row[c.which[j]] != 1) info.marksIn = false;
  return info;
}

// Universal properties of a per-size table; returns the masks row by row (~0u for empty).
std::vector<unsigned> validatePerSize(const Case& c, const Result& res) {
  std::vector<unsigned> masks(std::size_t(c.nvar) * c.nbest, ~0u);
  for (int m = c.mark + 1; m <= c.nvar; ++m) {
    bool emptySeen = false;
    double prev = -kInf;
    int kept = 0;
    std::vector<unsigned> seen;
    for (int b = 0; b < c.nbest; ++b) {
      const int r = (m - 1) * c.nbest + b;
      const double v = res.rss[r];
      const RowInfo info = readRow(c, res.inc.data() + std::size_t(r) * c.ld, r);
      if (v == kDblMax) {
        CHECK(info.ones == 0, "size %d rank %d: empty slot (RSS DBL_MAX) with %d variables", m, b,
              info.ones);
        emptySeen = true;
        continue;
      }
      CHECK(!emptySeen, "size %d rank %d: a subset after an empty slot", m, b);
      CHECK(!std::isnan(v) && v >= 0.0 && v < kDblMax, "size %d rank %d: RSS %.17g", m, b, v);
      CHECK(v >= prev, "size %d rank %d: RSS %.17g below the previous %.17g", m, b, v, prev);
      prev = v;
      ++kept;
      if (c.distinctWhich) {
        CHECK(info.ones == m, "size %d rank %d: %d variables", m, b, info.ones);
        CHECK(info.marksIn, "size %d rank %d: a kept variable is missing", m, b);
        CHECK(std::find(seen.begin(), seen.end(), info.mask) == seen.end(),
              "size %d rank %d: the same subset twice", m, b);
        seen.push_back(info.mask);
        masks[r] = info.mask;
      } else {
        CHECK(info.ones >= 1 && info.ones <= m, "size %d rank %d: %d variables", m, b, info.ones);
      }
    }
    CHECK(std::uint64_t(kept) <= binomial(c.free(), m - c.mark),
          "size %d: %d subsets, only %llu exist", m, kept,
          (unsigned long long)binomial(c.free(), m - c.mark));
  }
  return masks;
}

vesk::subset::Criteria::Aic<double> makeAic(const Case& c, double penalty) {
  vesk::subset::Criteria::Aic<double> aic;
  aic.penalty = penalty;
  aic.loglik.nobs = c.nobs;
  aic.loglik.logNobs = std::log(double(c.nobs));
  return aic;
}

bool valueLess(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

// Universal properties of a criterion table; returns the masks and sizes row by row.
std::vector<unsigned> validateCriterion(const Case& c, const Result& res, std::vector<int>* sizes) {
  const auto aic = makeAic(c, c.penalty);
  std::vector<unsigned> masks(std::size_t(c.nbest), ~0u);
  sizes->assign(std::size_t(c.nbest), -1);
  bool emptySeen = false;
  double prev = -kInf;
  std::vector<unsigned> seen;
  int kept = 0;
  for (int b = 0; b < c.nbest; ++b) {
    const double v = res.rss[b];
    const double a = res.aic[b];
    const RowInfo info = readRow(c, res.inc.data() + std::size_t(b) * c.ld, b);
    if (a == kDblMax) {
      CHECK(v == kDblMax && info.ones == 0,
            "rank %d: empty slot (criterion DBL_MAX) with RSS %.17g and %d variables", b, v,
            info.ones);
      emptySeen = true;
      continue;
    }
    CHECK(!emptySeen, "rank %d: a subset after an empty slot", b);
    CHECK(!std::isnan(a) && a < kDblMax, "rank %d: criterion %.17g", b, a);
    CHECK(!std::isnan(v) && v >= 0.0, "rank %d: RSS %.17g", b, v);
    CHECK(!valueLess(a, prev), "rank %d: criterion %.17g below the previous %.17g", b, a, prev);
    prev = a;
    ++kept;
    if (c.distinctWhich) {
      CHECK(info.ones >= c.mark + 1 && info.ones <= c.nvar, "rank %d: %d variables", b, info.ones);
      CHECK(info.marksIn, "rank %d: a kept variable is missing", b);
      CHECK(std::find(seen.begin(), seen.end(), info.mask) == seen.end(),
            "rank %d: the same subset twice", b);
      seen.push_back(info.mask);
      masks[b] = info.mask;
      (*sizes)[b] = info.ones;
      const double want = aic.value(info.ones, v);
      CHECK(a == want || std::fabs(a - want) <= 1e-13 * std::fabs(want),
            "rank %d: criterion %.17g, but size %d and RSS %.17g give %.17g", b, a, info.ones, v,
            want);
    } else {
      CHECK(info.ones >= 1 && info.ones <= c.nvar, "rank %d: %d variables", b, info.ones);
    }
  }
  CHECK(std::uint64_t(kept) <= (std::uint64_t(1) << c.free()) - 1, "%d subsets kept", kept);
  return masks;
}

// ---------------------------------------------------------------------------------------------
// Reference computations for well-conditioned data.

struct Reference {
  bool nice = false;
  double cond = kInf;
  long double yy = 0;            // ||y||^2
  long double slack = 0;         // absolute slack of an RSS comparison
  std::vector<long double> rss;  // by free-column mask; mask 0 is the kept columns alone
  long double minRss = 0;        // over the masks that the tables can hold (mask != 0)
};

bool zeroColumn(const Case& c, int j) {
  for (int i = 0; i < c.nobs; ++i)
    if (c.x(i, j) != 0.0) return false;
  return true;
}

// Largest-to-smallest singular value ratio of X with unit-norm columns (leaving out the zero
// columns when skipZero); Inf when singular.
double scaledCondition(const Case& c, bool skipZero) {
  const int m = c.nobs;
  std::vector<double> a;
  for (int j = 0; j < c.nvar; ++j) {
    long double s = 0;
    for (int i = 0; i < m; ++i) s += (long double)c.x(i, j) * c.x(i, j);
    if (!(s > 0)) {
      if (skipZero) continue;
      return kInf;
    }
    const double nrm = double(std::sqrt(s));
    for (int i = 0; i < m; ++i) a.push_back(c.x(i, j) / nrm);
  }
  const int n = int(a.size() / std::size_t(m));
  if (n == 0) return 1.0;
  std::vector<double> s(static_cast<std::size_t>(n));
  double dummy = 0;
  int one = 1, info = 0, lwork = -1;
  double wq = 0;
  dgesvd_("N", "N", &m, &n, a.data(), &m, s.data(), &dummy, &one, &dummy, &one, &wq, &lwork, &info,
          1, 1);
  lwork = std::max(1, int(wq));
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgesvd_("N", "N", &m, &n, a.data(), &m, s.data(), &dummy, &one, &dummy, &one, work.data(), &lwork,
          &info, 1, 1);
  if (info != 0 || !(s[n - 1] > 0)) return kInf;
  return s[0] / s[n - 1];
}

// Makes v (length n) orthonormal to the depth basis vectors of q; a zero column stays zero.
void orthonormalise(long double* v, const std::vector<long double>& q, int depth, int n) {
  for (int pass = 0; pass < 2; ++pass)
    for (int t = 0; t < depth; ++t) {
      const long double* u = q.data() + std::size_t(t) * n;
      long double d = 0;
      for (int i = 0; i < n; ++i) d += u[i] * v[i];
      for (int i = 0; i < n; ++i) v[i] -= d * u[i];
    }
  long double nn = 0;
  for (int i = 0; i < n; ++i) nn += v[i] * v[i];
  if (!(nn > 0)) return;
  nn = std::sqrt(nn);
  for (int i = 0; i < n; ++i) v[i] /= nn;
}

bool moderate(double v) { return v == 0.0 || (std::fabs(v) >= 1e-100 && std::fabs(v) <= 1e100); }

// Every subset's RSS, from scratch: modified Gram-Schmidt with one reorthogonalisation, in
// long double, over a depth-first walk that adds the free columns one at a time.
void walk(const Case& c, std::vector<long double>& q, std::vector<long double>& res, int depth,
          int next, unsigned mask, Reference& ref) {
  const int n = c.nobs;
  const long double* r = res.data() + std::size_t(depth) * n;
  long double rr = 0;
  for (int i = 0; i < n; ++i) rr += r[i] * r[i];
  ref.rss[mask] = rr;
  for (int col = next; col < c.nvar; ++col) {
    long double* v = q.data() + std::size_t(depth) * n;
    for (int i = 0; i < n; ++i) v[i] = zeroColumn(c, col) ? 0.0L : (long double)c.x(i, col);
    orthonormalise(v, q, depth, n);
    long double* r2 = res.data() + std::size_t(depth + 1) * n;
    long double d = 0;
    for (int i = 0; i < n; ++i) d += v[i] * r[i];
    for (int i = 0; i < n; ++i) r2[i] = r[i] - d * v[i];
    walk(c, q, res, depth + 1, col + 1, mask | (1u << (col - c.mark)), ref);
  }
}

Reference reference(const Case& c) {
  Reference ref;
  for (double v : c.z)
    if (!std::isfinite(v) || !moderate(v)) return ref;
  ref.cond = scaledCondition(c, zeroColumnsChecked());
  if (!(ref.cond <= 1e8)) return ref;
  const int n = c.nobs;
  for (int i = 0; i < n; ++i) ref.yy += (long double)c.x(i, c.nvar) * c.x(i, c.nvar);
  ref.slack = ref.yy * (1e-15L + 64.0L * kEps * ref.cond);
  ref.rss.assign(std::size_t(1) << c.free(), 0);
  std::vector<long double> q(std::size_t(c.nvar) * n), res(std::size_t(c.nvar + 1) * n);
  // The kept columns first, then the walk over the free ones.
  int depth = 0;
  for (int i = 0; i < n; ++i) res[i] = c.x(i, c.nvar);
  for (int col = 0; col < c.mark; ++col) {
    long double* v = q.data() + std::size_t(depth) * n;
    for (int i = 0; i < n; ++i) v[i] = zeroColumn(c, col) ? 0.0L : (long double)c.x(i, col);
    orthonormalise(v, q, depth, n);
    const long double* r = res.data() + std::size_t(depth) * n;
    long double* r2 = res.data() + std::size_t(depth + 1) * n;
    long double d = 0;
    for (int i = 0; i < n; ++i) d += v[i] * r[i];
    for (int i = 0; i < n; ++i) r2[i] = r[i] - d * v[i];
    ++depth;
  }
  walk(c, q, res, depth, c.mark, 0u, ref);
  ref.minRss = kInf;
  for (std::size_t mask = 1; mask < ref.rss.size(); ++mask)
    ref.minRss = std::min(ref.minRss, ref.rss[mask]);
  ref.nice = true;
  return ref;
}

bool close(long double a, long double b, long double rel, long double abs) {
  if (a == b) return true;
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  return std::fabs(a - b) <= rel * std::max(std::fabs(a), std::fabs(b)) + abs;
}

int popcount(unsigned v) { return __builtin_popcount(v); }

// The nbest smallest RSS of every size from the reference, indexed [m - mark - 1][b].
std::vector<std::vector<long double>> bestPerSize(const Case& c, const Reference& ref) {
  std::vector<std::vector<long double>> best(std::size_t(c.free()));
  for (std::size_t mask = 1; mask < ref.rss.size(); ++mask)
    best[popcount(unsigned(mask)) - 1].push_back(ref.rss[mask]);
  for (auto& b : best) {
    std::sort(b.begin(), b.end());
    if (int(b.size()) > c.nbest) b.resize(std::size_t(c.nbest));
  }
  return best;
}

long double criterionRef(const Case& c, long double rss, int size) {
  const long double log2pi = 1.8378770664093454835606594728112353L;
  return (long double)c.nobs * (std::log(rss) - std::log((long double)c.nobs) + log2pi + 1) +
         (long double)c.penalty * (size + 1);
}

// Checks that a per-size result matches the reference: every exported RSS is that of its
// inclusion row, and, when exact, the table holds the reference's values; a heuristic result
// stays within its factors.
void checkPerSizeAgainstReference(const Case& c, const Reference& ref, const Result& res,
                                  const std::vector<unsigned>& masks, bool exact) {
  const auto best = bestPerSize(c, ref);
  for (int m = c.mark + 1; m <= c.nvar; ++m) {
    const auto& want = best[std::size_t(m - c.mark - 1)];
    // hbba reads the factor of size m at tolerance[m - 1]; size nvar is the root's alone.
    const double factor = m < c.nvar ? c.tolerance[std::size_t(m - 1)] : 1.0;
    for (int b = 0; b < c.nbest; ++b) {
      const int r = (m - 1) * c.nbest + b;
      const double got = res.rss[r];
      if (got != kDblMax && c.distinctWhich) {
        const long double from = ref.rss[masks[r]];
        CHECK(close(got, from, 1e-8L, ref.slack),
              "size %d rank %d: RSS %.17g, but its subset (mask %#x) has RSS %.17Lg "
              "(slack %.3Lg)",
              m, b, got, masks[r], from, ref.slack);
      }
      if (b >= int(want.size())) {
        CHECK(got == kDblMax, "size %d rank %d: RSS %.17g where only %zu subsets exist", m, b, got,
              want.size());
        continue;
      }
      if (exact) {
        CHECK(got != kDblMax, "size %d rank %d: empty, but the best RSS is %.17Lg", m, b, want[b]);
        CHECK(close(got, want[b], 1e-9L, ref.slack),
              "size %d rank %d: RSS %.17g, best is %.17Lg (slack %.3Lg, cond %.3g)", m, b, got,
              want[b], ref.slack, ref.cond);
      } else {
        // A heuristic result can be no better than the best and no worse than factor times it.
        if (got != kDblMax)
          CHECK(got >= want[b] - ref.slack - 1e-9L * want[b],
                "size %d rank %d: heuristic RSS %.17g beats the best %.17Lg", m, b, got, want[b]);
        if (std::isfinite(factor)) {
          const long double bound =
              (long double)factor * (want[b] + ref.slack) * (1 + 1e-9L) + ref.slack;
          CHECK((long double)got <= bound,
                "size %d rank %d: heuristic RSS %.17g above factor %.17g times the best %.17Lg", m,
                b, got, factor, want[b]);
        }
      }
    }
  }
}

// Tolerance of a criterion comparison, or a negative value when the values cannot be compared
// (an exact or nearly exact fit makes the criterion follow rounding noise).
long double criterionSlack(const Case& c, const Reference& ref) {
  if (!(ref.minRss > 1e-8L * ref.yy) || !(ref.yy > 0)) return -1;
  if (!(std::fabs(c.penalty) <= 1e300)) return -1;
  return (long double)c.nobs * (1e-9L + ref.slack / ref.minRss) * 2;
}

void checkCriterionAgainstReference(const Case& c, const Reference& ref, const Result& res,
                                    const std::vector<unsigned>& masks,
                                    const std::vector<int>& sizes, bool exact) {
  if (c.distinctWhich)
    for (int b = 0; b < c.nbest; ++b) {
      if (res.aic[b] == kDblMax) continue;
      const long double from = ref.rss[masks[b]];
      CHECK(close(res.rss[b], from, 1e-8L, ref.slack),
            "rank %d: RSS %.17g, but its subset (mask %#x, size %d) has RSS %.17Lg", b, res.rss[b],
            masks[b], sizes[b], from);
    }
  if (!exact) return;
  const long double slack = criterionSlack(c, ref);
  if (slack < 0) return;
  std::vector<long double> values;
  for (std::size_t mask = 1; mask < ref.rss.size(); ++mask) {
    const long double v = criterionRef(c, ref.rss[mask], c.mark + popcount(unsigned(mask)));
    if (v < (long double)kDblMax) values.push_back(v);
  }
  std::sort(values.begin(), values.end());
  for (int b = 0; b < c.nbest; ++b) {
    if (b >= int(values.size())) {
      CHECK(res.aic[b] == kDblMax, "rank %d: criterion %.17g where only %zu subsets exist", b,
            res.aic[b], values.size());
      continue;
    }
    CHECK(close(res.aic[b], values[b], 1e-9L, slack),
          "rank %d: criterion %.17g, best is %.17Lg (slack %.3Lg, cond %.3g)", b, res.aic[b],
          values[b], slack, ref.cond);
  }
}

// Two exact per-size results hold the same values.
void comparePerSize(const Case& c, const Reference& ref, const Result& a, const Result& b) {
  for (int m = c.mark + 1; m <= c.nvar; ++m)
    for (int k = 0; k < c.nbest; ++k) {
      const int r = (m - 1) * c.nbest + k;
      CHECK((a.rss[r] == kDblMax) == (b.rss[r] == kDblMax) &&
                close(a.rss[r], b.rss[r], 1e-9L, ref.slack),
            "size %d rank %d: %s RSS %.17g, %s RSS %.17g", m, k, a.name.c_str(), a.rss[r],
            b.name.c_str(), b.rss[r]);
    }
}

void compareCriterion(const Case& c, const Reference& ref, const Result& a, const Result& b) {
  const long double slack = criterionSlack(c, ref);
  for (int k = 0; k < c.nbest; ++k) {
    CHECK((a.aic[k] == kDblMax) == (b.aic[k] == kDblMax), "rank %d: %s criterion %.17g, %s %.17g",
          k, a.name.c_str(), a.aic[k], b.name.c_str(), b.aic[k]);
    if (slack >= 0)
      CHECK(close(a.aic[k], b.aic[k], 1e-9L, slack), "rank %d: %s criterion %.17g, %s %.17g", k,
            a.name.c_str(), a.aic[k], b.name.c_str(), b.aic[k]);
  }
}

bool identical(const Result& a, const Result& b) {
  return a.nodeCount == b.nodeCount && a.inc == b.inc && a.rss.size() == b.rss.size() &&
         std::memcmp(a.rss.data(), b.rss.data(), a.rss.size() * sizeof(double)) == 0 &&
         std::memcmp(a.aic.data(), b.aic.data(), a.aic.size() * sizeof(double)) == 0;
}

// ---------------------------------------------------------------------------------------------
// The exported drivers called directly.

// z with ldzPad extra rows of NaN below every column.
std::vector<double> paddedZ(const Case& c, int* ldz) {
  *ldz = c.nobs + c.ldzPad;
  std::vector<double> z(std::size_t(*ldz) * (c.nvar + 1), kNaN);
  for (int j = 0; j <= c.nvar; ++j)
    for (int i = 0; i < c.nobs; ++i) z[i + std::size_t(j) * *ldz] = c.x(i, j);
  return z;
}

// Per-size slot arrays read back in the entry's layout, then compared bit for bit.
void comparePerSizeSlots(const Case& c, const Result& entry, int count,
                         const std::vector<int>& heap, const std::vector<double>& slotRss,
                         const std::vector<int>& slotVars, const char* what) {
  const std::size_t nslots = std::size_t(c.free()) * c.nbest;
  std::vector<int> sorted(heap);
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < nslots; ++i)
    CHECK(sorted[i] == int(i), "%s: slotHeap is not a permutation of the slots", what);
  CHECK(count == entry.nodeCount, "%s: node count %d, the entry %d", what, count, entry.nodeCount);
  for (int m = c.mark + 1; m <= c.nvar; ++m)
    for (int b = 0; b < c.nbest; ++b) {
      const int r = (m - 1) * c.nbest + b;
      const int slot = heap[std::size_t(m - c.mark - 1) * c.nbest + b];
      CHECK(sameBits(slotRss[slot], entry.rss[r]), "%s: size %d rank %d RSS %.17g, entry %.17g",
            what, m, b, slotRss[slot], entry.rss[r]);
      std::vector<int> row(std::size_t(c.ld), 0);
      const int* vars = slotVars.data() + std::size_t(slot) * c.nvar;
      for (int l = 0; l < m; ++l) {
        if (vars[l] < 0) continue;
        CHECK(vars[l] < c.ld, "%s: variable %d out of range", what, vars[l]);
        row[vars[l]] = 1;
      }
      CHECK(std::equal(row.begin(), row.end(), entry.inc.begin() + std::size_t(r) * c.ld),
            "%s: size %d rank %d: variables differ from the entry's", what, m, b);
    }
}

void checkEmptyPerSizeSlots(const Case& c, const std::vector<int>& heap,
                            const std::vector<double>& slotRss, const std::vector<int>& slotVars,
                            const char* what) {
  for (std::size_t i = 0; i < heap.size(); ++i)
    CHECK(heap[i] == int(i) && slotRss[i] == kDblMax, "%s: slot %zu not empty", what, i);
  CHECK(std::all_of(slotVars.begin(), slotVars.end(), [](int v) { return v == -1; }),
        "%s: variable lists not empty", what);
  (void)c;
}

void directPerSize(const Case& c, const Result* entryHbba, const Result* entryX1,
                   const Result* entryX2) {
  int ldz = 0;
  const std::vector<double> z = paddedZ(c, &ldz);
  const std::size_t nslots = std::size_t(c.free()) * c.nbest;
  std::vector<int> heap(nslots, -5);
  std::vector<double> slotRss(nslots, kNaN);
  std::vector<int> slotVars(nslots * c.nvar, -7);

  if (entryHbba != nullptr) {
    gContext = "hbba<double> called directly";
    // Exactly the entries hbba reads: tolerance[h] for h = 0 .. free-2.
    const std::size_t ntol = std::size_t(c.free() - 1);
    std::unique_ptr<double[]> tol(new double[ntol]);
    for (std::size_t h = 0; h < ntol; ++h) tol[h] = c.tolerance[c.mark + h];
    const int count = vesk::subset::hbba<double>(c.nobs, c.nvar, c.mark, c.nbest, c.radius,
                                                 c.which.data(), z.data(), ldz, heap.data(),
                                                 slotRss.data(), slotVars.data(), tol.get());
    comparePerSizeSlots(c, *entryHbba, count, heap, slotRss, slotVars, gContext);
  }
  const Result* entries[] = {entryX1, entryX2};
  const char* names[] = {"xbba1", "xbba2"};
  for (int t = 0; t < 2; ++t) {
    if (entries[t] == nullptr) continue;
    gContext = t == 0 ? "xbba<double>(\"xbba1\") called directly"
                      : "xbba<double>(\"xbba2\") called directly";
    int status = 0;
    const int count = vesk::subset::xbba<double>(names[t], &status, c.nobs, c.nvar, c.mark, c.nbest,
                                                 c.radius, c.which.data(), z.data(), ldz,
                                                 heap.data(), slotRss.data(), slotVars.data());
    CHECK(status == 0, "status %d", status);
    comparePerSizeSlots(c, *entries[t], count, heap, slotRss, slotVars, gContext);
  }
  // Names the driver refuses: every one but "xbba1" and "xbba2".
  std::vector<std::string> refused(c.names);
  refused.insert(refused.end(), {"dca", "bba", "pbba", "hbba", "xbba"});
  for (const std::string& name : refused) {
    if (name == "xbba1" || name == "xbba2") continue;
    gContext = "xbba<double> with a refused name";
    int status = 0;
    std::fill(heap.begin(), heap.end(), -5);
    const int count = vesk::subset::xbba<double>(name.c_str(), &status, c.nobs, c.nvar, c.mark,
                                                 c.nbest, c.radius, c.which.data(), z.data(), ldz,
                                                 heap.data(), slotRss.data(), slotVars.data());
    CHECK(status == 1 && count == -1, "name %s: status %d, count %d", quoted(name).c_str(), status,
          count);
    checkEmptyPerSizeSlots(c, heap, slotRss, slotVars, gContext);
  }
}

void compareCriterionSlots(const Case& c, const Result& entry, int count,
                           const std::vector<int>& heap, const std::vector<double>& slotRss,
                           const std::vector<double>& slotAic, const std::vector<int>& slotSize,
                           const std::vector<int>& slotVars, const char* what) {
  std::vector<int> sorted(heap);
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < c.nbest; ++i)
    CHECK(sorted[i] == i, "%s: slotHeap is not a permutation of the slots", what);
  CHECK(count == entry.nodeCount, "%s: node count %d, the entry %d", what, count, entry.nodeCount);
  for (int b = 0; b < c.nbest; ++b) {
    const int slot = heap[b];
    CHECK(sameBits(slotRss[slot], entry.rss[b]) && sameBits(slotAic[slot], entry.aic[b]),
          "%s: rank %d RSS %.17g criterion %.17g, entry %.17g %.17g", what, b, slotRss[slot],
          slotAic[slot], entry.rss[b], entry.aic[b]);
    CHECK(slotSize[slot] >= -1 && slotSize[slot] <= c.nvar, "%s: slot size %d", what,
          slotSize[slot]);
    std::vector<int> row(std::size_t(c.ld), 0);
    const int* vars = slotVars.data() + std::size_t(slot) * c.nvar;
    for (int l = 0; l < slotSize[slot]; ++l) {
      CHECK(vars[l] >= 0 && vars[l] < c.ld, "%s: variable %d out of range", what, vars[l]);
      row[vars[l]] = 1;
    }
    CHECK(std::equal(row.begin(), row.end(), entry.inc.begin() + std::size_t(b) * c.ld),
          "%s: rank %d: variables differ from the entry's", what, b);
  }
}

void directCriterion(const Case& c, const Result* entryX1, const Result* entryX2) {
  int ldz = 0;
  const std::vector<double> z = paddedZ(c, &ldz);
  const std::size_t nslots = std::size_t(c.nbest);
  std::vector<int> heap(nslots, -5);
  std::vector<double> slotRss(nslots, kNaN), slotAic(nslots, kNaN);
  std::vector<int> slotSize(nslots, -9);
  std::vector<int> slotVars(nslots * c.nvar, -7);
  const auto aic = makeAic(c, c.penalty);

  const Result* entries[] = {entryX1, entryX2};
  const char* names[] = {"xbba1", "xbba2"};
  for (int t = 0; t < 2; ++t) {
    if (entries[t] == nullptr) continue;
    gContext = t == 0 ? "xbba<double, Aic>(\"xbba1\") called directly"
                      : "xbba<double, Aic>(\"xbba2\") called directly";
    int status = 0;
    const int count = vesk::subset::xbba<double, vesk::subset::Criteria::Aic>(
        names[t], &status, c.nobs, c.nvar, c.mark, c.nbest, c.radius, c.which.data(), z.data(), ldz,
        heap.data(), slotRss.data(), slotAic.data(), slotSize.data(), slotVars.data(), aic);
    CHECK(status == 0, "status %d", status);
    compareCriterionSlots(c, *entries[t], count, heap, slotRss, slotAic, slotSize, slotVars,
                          gContext);
  }
  std::vector<std::string> refused(c.names);
  refused.insert(refused.end(), {"dca", "hbba", "xbba3"});
  for (const std::string& name : refused) {
    if (name == "xbba1" || name == "xbba2") continue;
    gContext = "xbba<double, Aic> with a refused name";
    int status = 0;
    const int count = vesk::subset::xbba<double, vesk::subset::Criteria::Aic>(
        name.c_str(), &status, c.nobs, c.nvar, c.mark, c.nbest, c.radius, c.which.data(), z.data(),
        ldz, heap.data(), slotRss.data(), slotAic.data(), slotSize.data(), slotVars.data(), aic);
    CHECK(status == 1 && count == -1, "name %s: status %d, count %d", quoted(name).c_str(), status,
          count);
    for (int i = 0; i < c.nbest; ++i)
      CHECK(heap[i] == i && slotRss[i] == kDblMax && slotAic[i] == kDblMax && slotSize[i] == -1,
            "slot %d not empty", i);
    CHECK(std::all_of(slotVars.begin(), slotVars.end(), [](int v) { return v == -1; }),
          "variable lists not empty");
  }
}

// ---------------------------------------------------------------------------------------------
// The driver called directly: the search of the R interface's entry (on the factor, with child
// bounds, on several threads) and the search on refused data.

namespace subset = vesk::subset;
namespace detail = vesk::subset::detail;

// The table of a search laid out as the entry exports it, read through the table reader.
template <template <class> class C>
Result exported(const Case& c, const detail::DcaTable<double, C>& table, std::int64_t nodes,
                const std::string& name) {
  const bool perSize = c.perSize();
  const std::size_t nbest = std::size_t(c.nbest), ld = std::size_t(c.ld);
  const std::size_t rows = perSize ? std::size_t(c.nvar) * nbest : nbest;
  Result res;
  res.name = name;
  res.status = 0;
  res.nodeCount = nodes > INT32_MAX ? INT32_MAX : int(nodes);
  res.rss.assign(rows, kRssFill);
  res.aic.assign(rows, kAicFill);
  res.inc.assign(rows * ld, kIncOwnedFill);
  detail::forEachRow(table, [&](const detail::TableRow<double>& row) {
    const std::size_t r = perSize ? std::size_t(row.size - 1) * nbest + std::size_t(row.rank - 1)
                                  : std::size_t(row.rank - 1);
    CHECK(r < rows, "%s: row of size %d rank %d outside the table", name.c_str(), row.size,
          row.rank);
    res.rss[r] = row.rss;
    if (!perSize) res.aic[r] = row.value;
    if (!row.filled) return;
    for (int l = 0; l < row.size; ++l) {
      CHECK(row.vars[l] >= 0 && row.vars[l] < c.ld, "%s: variable %d", name.c_str(), row.vars[l]);
      res.inc[r * ld + std::size_t(row.vars[l])] = 1;
    }
  });
  return res;
}

bool neverStop() { return false; }
void drawNothing(const vesk::entry::Progress& p) {
  CHECK(p.share >= 0 && p.share <= 1 + 1e-12, "progress share %.17g", p.share);
}

// The search of method on threads threads: on the triangular factor of the data with child
// bounds, the drop bound, early cuts and the listing of smallest sizes, as the R interface's
// entry runs it (the drop bound here on whatever its s2), or on the data themselves.
Result runDriver(const Case& c, subset::Method method, int threads, bool onFactor,
                 const std::string& name) {
  detail::Triangle<double> factor;
  subset::SearchData<double> d{c.nobs,         c.nvar,     c.mark, c.radius,
                               c.which.data(), c.z.data(), c.nobs};
  if (onFactor) {
    factor = detail::triangleOf(c.nobs, c.nvar + 1, c.z.data(), c.nobs);
    d = {factor.ld(), c.nvar, c.mark, c.radius, c.which.data(), factor.data(), factor.ld()};
    d.upperTriangular = true;
    d.childBounds = true;
    d.dropBound = true;
    d.minDropBound = 0;
    d.earlyCuts = true;
    d.listsSmallest = true;
  }
  subset::SearchOptions<double> options{method, threads, c.tolerance.data()};
  vesk::entry::SearchWatch watch({neverStop, drawNothing}, subset::treeNodes(c.nvar, c.mark),
                                 true, 0.0);
  if (c.perSize()) {
    options.tolerance = c.tolerance.data() + c.mark;
    detail::OwnedTable<double, detail::Criteria::None> table(c.nvar, c.mark, c.nbest);
    const std::int64_t nodes = subset::search(d, table.table, options, watch);
    CHECK(!watch.stopped(), "%s: stopped", name.c_str());
    return exported(c, table.table, nodes, name);
  }
  detail::OwnedTable<double, subset::Criteria::Aic> table(c.nvar, c.nbest, makeAic(c, c.penalty));
  const std::int64_t nodes = subset::search(d, table.table, options, watch);
  CHECK(!watch.stopped(), "%s: stopped", name.c_str());
  return exported(c, table.table, nodes, name);
}

// Universal properties of a table, and agreement with the exhaustive walk when the data are
// well conditioned and the method exact.
void checkTable(const Case& c, const Reference& ref, const Result& res, const Result* dca,
                bool exact) {
  const int maxNodes = 1 << (c.free() - 1);
  CHECK(res.nodeCount >= 1 && res.nodeCount <= maxNodes,
        "%s: nodeCount %d outside 1 .. %d", res.name.c_str(), res.nodeCount, maxNodes);
  if (c.perSize()) {
    validatePerSize(c, res);
    if (ref.nice && exact && dca != nullptr) comparePerSize(c, ref, *dca, res);
  } else {
    std::vector<int> sizes;
    validateCriterion(c, res, &sizes);
    if (std::isnan(c.penalty) || c.penalty == kInf)
      CHECK(res.aic[0] == kDblMax, "penalty %g but a subset was kept", c.penalty);
    if (ref.nice && exact && dca != nullptr) compareCriterion(c, ref, *dca, res);
  }
}

const subset::Method kMethods[] = {subset::Method::Dca,  subset::Method::Bba,
                                   subset::Method::Pbba, subset::Method::Hbba,
                                   subset::Method::Xbba1, subset::Method::Xbba2};

// The factor entry's search: one method (chosen by the input) on one thread and on two to four,
// each against the exhaustive walk of the .C entry. The factor entry numbers its units 0, 1, ...
// (labels that repeat reach the search through the .C entry only), so a case whose labels
// repeat is not one it can be given.
void factorSearches(const Case& c, const Reference& ref, const Result& dca, Input& in) {
  const int t = int(in.next() % kNumExact);
  if (!c.distinctWhich) return;
  const bool exact = t != 3 || c.hbbaExact();
  for (int threads : {1, 2 + int(in.next() % 3)}) {
    const std::string name = std::string(kExactNames[t]) + " on the factor, " +
                             std::to_string(threads) + " thread(s)";
    gContext = "the factor entry's search";
    checkTable(c, ref, runDriver(c, kMethods[t], threads, true, name), &dca, exact);
  }
}

// Data the entry refuses still reach the driver through the exported templates: the search
// must end with a well-formed table, on one thread and on two.
void refusedDataSearches(const Case& c, const Reference& ref, Input& in) {
  const int t = int(in.next() % kNumExact);
  for (int threads : {1, 2}) {
    const std::string name = std::string(kExactNames[t]) + " on refused data, " +
                             std::to_string(threads) + " thread(s)";
    gContext = "the driver on data the entry refuses";
    checkTable(c, ref, runDriver(c, kMethods[t], threads, false, name), nullptr, false);
  }
}

// A grouping of the factor's columns into units, chosen by the input: the forced columns into
// forced units, the free ones into free units, each of 1 to 3 columns; free units needing
// earlier free units; a size range or none.
struct UnitDesign {
  std::vector<int> widths, needStart, needList, which;
  int forced = 0;
  detail::UnitLayout layout{0, nullptr, nullptr, nullptr};
  detail::SizeRange sizes;

  UnitDesign(const Case& c, Input& in) {
    auto group = [&](int from, int to) {
      for (int col = from; col < to;) {
        const int w = std::min(to - col, 1 + int(in.next() % 3));
        widths.push_back(w);
        col += w;
      }
    };
    group(0, c.mark);
    forced = int(widths.size());
    group(c.mark, c.nvar);
    const int units = int(widths.size());
    which.resize(std::size_t(units));
    for (int u = 0; u < units; ++u) which[std::size_t(u)] = u;
    layout = {units, widths.data(), nullptr, nullptr};
    if (in.next() % 2 == 0) {
      needStart.push_back(0);
      for (int u = 0; u < units; ++u) {
        for (int v = forced; v < u; ++v)
          if (u > forced && in.next() % 4 == 0) needList.push_back(v);
        needStart.push_back(int(needList.size()));
      }
      layout.needStart = needStart.data();
      layout.needList = needList.data();
    }
    if (in.next() % 2 == 0) {
      const int smallest = forced + 1 + int(in.next() % std::uint64_t(units - forced));
      sizes = {smallest, smallest + int(in.next() % std::uint64_t(units - smallest + 1))};
    }
  }
  int units() const { return layout.count; }
  // The free-column mask of a subset of units (forced units included) and its columns.
  unsigned columnMask(const std::vector<int>& subset, int mark, int* columns) const {
    unsigned mask = 0;
    *columns = 0;
    for (int u : subset) {
      int start = 0;
      for (int v = 0; v < u; ++v) start += widths[std::size_t(v)];
      for (int w = 0; w < widths[std::size_t(u)]; ++w)
        if (start + w >= mark) mask |= 1u << (start + w - mark);
      *columns += widths[std::size_t(u)];
    }
    return mask;
  }
  bool admissible(const std::vector<int>& subset) const {
    if (!layout.hasNeeds()) return true;
    for (int u : subset)
      for (int e = needStart[std::size_t(u)]; e < needStart[std::size_t(u) + 1]; ++e)
        if (std::find(subset.begin(), subset.end(), needList[std::size_t(e)]) == subset.end())
          return false;
    return true;
  }
};

// One kept row of a unit search: size in units, columns, RSS, criterion value, units.
struct UnitRow {
  int size, columns;
  double rss, value;
  std::vector<int> units;
};

template <template <class> class C>
std::vector<UnitRow> unitRows(const UnitDesign& u, const detail::DcaTable<double, C>& table) {
  std::vector<UnitRow> rows;
  detail::forEachRow(table, [&](const detail::TableRow<double>& row) {
    if (!row.filled) return;
    UnitRow r{row.size, 0, row.rss, row.value, std::vector<int>(row.vars, row.vars + row.size)};
    for (int v : r.units) {
      CHECK(v >= 0 && v < u.units(), "unit search: unit %d of %d", v, u.units());
      r.columns += u.widths[std::size_t(v)];
    }
    CHECK(u.sizes.holds(r.size), "unit search: size %d outside the range", r.size);
    CHECK(u.admissible(r.units), "unit search: an inadmissible subset was kept");
    rows.push_back(std::move(r));
  });
  return rows;
}

std::vector<UnitRow> runUnitSearch(const Case& c, const UnitDesign& u,
                                   const detail::Triangle<double>& factor, subset::Method method,
                                   int threads) {
  subset::SearchData<double> d{factor.ld(),   c.nvar,      u.forced, c.radius, u.which.data(),
                               factor.data(), factor.ld(), true,     true};
  d.units = &u.layout;
  d.sizes = u.sizes;
  subset::SearchOptions<double> options{method, threads, c.tolerance.data() + u.forced};
  if (c.perSize()) {
    detail::OwnedTable<double, detail::Criteria::None> table(u.units(), u.forced, c.nbest);
    subset::search(d, table.table, options);
    return unitRows(u, table.table);
  }
  options.tolerance = c.tolerance.data();
  detail::OwnedTable<double, subset::Criteria::Aic> table(u.units(), c.nbest,
                                                          makeAic(c, c.penalty));
  subset::search(d, table.table, options);
  return unitRows(u, table.table);
}

// The reference rows of a unit design: the admissible unit subsets of the sizes kept with
// their RSS from the exhaustive walk, nbest per size (ascending RSS) or by criterion.
std::vector<UnitRow> unitReference(const Case& c, const Reference& ref, const UnitDesign& u) {
  std::vector<UnitRow> all;
  const int free = u.units() - u.forced;
  for (unsigned bits = 1; bits < (1u << free); ++bits) {
    std::vector<int> subset;
    for (int f = 0; f < u.forced; ++f) subset.push_back(f);
    for (int f = 0; f < free; ++f)
      if (bits & (1u << f)) subset.push_back(u.forced + f);
    if (!u.sizes.holds(int(subset.size())) || !u.admissible(subset)) continue;
    int columns = 0;
    const unsigned mask = u.columnMask(subset, c.mark, &columns);
    const long double rss = ref.rss[mask];
    const double value = c.perSize() ? 0.0 : double(criterionRef(c, rss, columns));
    all.push_back({int(subset.size()), columns, double(rss), value, subset});
  }
  auto byRss = [](const UnitRow& a, const UnitRow& b) { return a.rss < b.rss; };
  std::vector<UnitRow> out;
  if (!c.perSize()) {
    std::sort(all.begin(), all.end(),
              [](const UnitRow& a, const UnitRow& b) { return a.value < b.value; });
    if (int(all.size()) > c.nbest) all.resize(std::size_t(c.nbest));
    return all;
  }
  for (int size = u.forced + 1; size <= u.units(); ++size) {
    std::vector<UnitRow> ofSize;
    for (const UnitRow& r : all)
      if (r.size == size) ofSize.push_back(r);
    std::sort(ofSize.begin(), ofSize.end(), byRss);
    if (int(ofSize.size()) > c.nbest) ofSize.resize(std::size_t(c.nbest));
    out.insert(out.end(), ofSize.begin(), ofSize.end());
  }
  return out;
}

// The search over units of the factor: every method on one thread and on two to four ends with
// a table of admissible subsets of the sizes kept; on well-conditioned data every exact one
// holds the reference's values, each row the RSS of its own units.
void unitSearches(const Case& c, const Reference& ref, Input& in) {
  const UnitDesign u(c, in);
  const detail::Triangle<double> factor =
      detail::triangleOf(c.nobs, c.nvar + 1, c.z.data(), c.nobs);
  const std::vector<UnitRow> want = ref.nice ? unitReference(c, ref, u) : std::vector<UnitRow>();
  const long double slack = c.perSize() ? ref.slack : criterionSlack(c, ref);
  bool unitFactors = true;
  for (double t : c.tolerance) unitFactors = unitFactors && t == 1.0;
  gContext = "the search over units";
  for (int t = 0; t < kNumExact; ++t)
    for (int threads : {1, 2 + int(in.next() % 3)}) {
      const std::vector<UnitRow> got = runUnitSearch(c, u, factor, kMethods[t], threads);
      const bool exact = t != 3 || unitFactors;
      if (!ref.nice || !exact || slack < 0) continue;
      CHECK(got.size() == want.size(), "%s on %d thread(s) over units: %zu rows, %zu wanted",
            kExactNames[t], threads, got.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        const double gotValue = c.perSize() ? got[i].rss : got[i].value;
        const double wantValue = c.perSize() ? want[i].rss : want[i].value;
        // By criterion, equal values may come in another order of sizes.
        const bool sameSize = !c.perSize() || got[i].size == want[i].size;
        CHECK(sameSize && close(gotValue, wantValue, 1e-9L, slack),
              "%s on %d thread(s) over units, row %zu: size %d value %.17g, want size %d %.17g",
              kExactNames[t], threads, i, got[i].size, gotValue, want[i].size, wantValue);
        int columns = 0;
        const long double own = ref.rss[u.columnMask(got[i].units, c.mark, &columns)];
        CHECK(columns == got[i].columns && close(got[i].rss, own, 1e-9L, ref.slack),
              "%s over units, row %zu: RSS %.17g, its units' RSS %.17Lg", kExactNames[t], i,
              got[i].rss, own);
      }
    }
}

// Finite data of moderate magnitude with a penalty whose terms stay finite: no NaN can arise
// in a search (an RSS of exactly zero gives a criterion of -Inf, which an infinite penalty
// term would turn into NaN).
bool noNaNAhead(const Case& c) {
  for (double v : c.z)
    if (!std::isfinite(v) || !moderate(v)) return false;
  return std::fabs(c.penalty) <= 1e300;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Case c = decodeCase(data, size);
  gCase = &c;
  if (verbose()) describe(c, stderr);

  const Reference ref = reference(c);
  if (verbose())
    std::fprintf(stderr, "  well conditioned: %s (scaled condition %.3g)\n",
                 ref.nice ? "yes" : "no", ref.cond);

  Result exact[kNumExact];
  const bool scaled = entryScales(c);
  bool scaleRefused = false;
  for (int t = 0; t < kNumExact; ++t) {
    gContext = kExactNames[t];
    exact[t] = callEntry(c, kExactNames[t]);
    if (mustRefuse(c, kExactNames[t])) continue;
    // A table no double holds is refused by every method (callEntry checked the refusal).
    if (scaled && exact[t].status == 1) {
      scaleRefused = true;
      continue;
    }
    CHECK(exact[t].ok(), "status %d for a valid name", exact[t].status);
  }
  for (const std::string& name : c.names) {
    gContext = "extra name";
    const Result r = callEntry(c, name);
    if (verbose())
      std::fprintf(stderr, "  name %s: status %d nodeCount %d\n", quoted(name).c_str(), r.status,
                   r.nodeCount);
    if (r.ok()) {
      // A random name that happens to be valid gives that method's table.
      for (int t = 0; t < kNumExact; ++t)
        if (name == kExactNames[t])
          CHECK(identical(r, exact[t]), "name %s: result differs from the same call before",
                name.c_str());
    }
  }
  Input more(data, size);
  if (c.broken != nullptr) {
    gCase = nullptr;
    return 0;
  }
  if (mustRefuse(c, "dca")) {
    refusedDataSearches(c, ref, more);
    gCase = nullptr;
    return 0;
  }
  if (scaleRefused) {
    gCase = nullptr;
    return 0;
  }

  const Result& dca = exact[0];
  const Result& bba = exact[1];
  const bool hbbaExact = c.hbbaExact();
  const bool hbbaRan = !mustRefuse(c, "hbba");
  for (int t = 0; t < kNumExact; ++t) {
    if (t == 3 && !hbbaRan) continue;
    gContext = kExactNames[t];
    const Result& r = exact[t];
    const bool isExact = t != 3 || hbbaExact;
    if (verbose()) std::fprintf(stderr, "  %s: nodeCount %d\n", kExactNames[t], r.nodeCount);
    if (c.perSize()) {
      const auto masks = validatePerSize(c, r);
      if (ref.nice) {
        checkPerSizeAgainstReference(c, ref, r, masks, isExact);
        if (isExact) comparePerSize(c, ref, dca, r);
      }
    } else {
      std::vector<int> sizes;
      const auto masks = validateCriterion(c, r, &sizes);
      if (ref.nice) {
        checkCriterionAgainstReference(c, ref, r, masks, sizes, isExact);
        if (isExact) compareCriterion(c, ref, dca, r);
      }
    }
    // Without preordering (radius at least the free count) the preordering methods walk the
    // same tree as bba with the same arithmetic.
    if (c.radius >= c.free() && (t == 2 || t == 4 || t == 5))
      CHECK(identical(r, bba), "radius %d >= %d free variables, but the result differs from bba",
            c.radius, c.free());
  }

  // dca and bba do not read the radius.
  {
    Case other = c;
    other.radius = c.radius == c.free() ? -1 : c.free();
    gCase = &other;
    for (int t = 0; t < 2; ++t) {
      gContext = kExactNames[t];
      const Result r = callEntry(other, kExactNames[t]);
      CHECK(identical(r, exact[t]), "radius %d gives another result than radius %d", other.radius,
            c.radius);
    }
    gCase = &c;
  }
  // With every factor 1 and no NaN in sight, hbba makes exactly pbba's choices.
  if (hbbaRan && hbbaExact && noNaNAhead(c)) {
    gContext = "hbba";
    CHECK(identical(exact[3], exact[2]), "hbba with factors 1 differs from pbba");
  }

  // The exported drivers search the data as they are: the same table as the entry's when the
  // entry does not scale them.
  if (!scaled && c.perSize()) directPerSize(c, hbbaRan ? &exact[3] : nullptr, &exact[4], &exact[5]);
  if (!scaled && !c.perSize()) directCriterion(c, &exact[4], &exact[5]);
  factorSearches(c, ref, dca, more);
  unitSearches(c, ref, more);
  gCase = nullptr;
  return 0;
}
