#include "entry/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vesk::entry {
namespace {

// "12.3k", "4.56M": a count in three significant digits.
void formatCount(double count, char* out, std::size_t size) {
  const char* units[] = {"", "k", "M", "G", "T", "P"};
  int u = 0;
  while (count >= 999.5 && u < 5) {
    count /= 1000;
    ++u;
  }
  std::snprintf(out, size, "%.3g%s", count, units[u]);
}

// "42s", "7m05s", "3h12m".
void formatSeconds(double seconds, char* out, std::size_t size) {
  const double s = std::floor(seconds + 0.5);
  if (s < 60)
    std::snprintf(out, size, "%.0fs", s);
  else if (s < 3600)
    std::snprintf(out, size, "%.0fm%02.0fs", std::floor(s / 60), std::fmod(s, 60));
  else if (s < 100 * 3600)
    std::snprintf(out, size, "%.0fh%02.0fm", std::floor(s / 3600),
                  std::floor(std::fmod(s, 3600) / 60));
  else
    std::snprintf(out, size, "%.3g days", s / 86400);
}

// An estimate of seconds: as formatSeconds below ten minutes, else in whole minutes rounded up
// ("35m", "3h12m").
void formatEstimate(double seconds, char* out, std::size_t size) {
  if (seconds < 600) return formatSeconds(seconds, out, size);
  const double minutes = std::ceil(seconds / 60);
  if (minutes < 60)
    std::snprintf(out, size, "%.0fm", minutes);
  else
    formatSeconds(60 * minutes, out, size);
}

// The share settled, with as many decimals as show it growing: "0.0031%" early, "42.7%" later.
void formatShare(double share, char* out, std::size_t size) {
  const double percent = 100 * share;
  const int decimals = percent >= 10 ? 1 : percent >= 1 ? 2 : percent >= 0.1 ? 3 : 4;
  std::snprintf(out, size, "%.*f%%", decimals, percent);
}

// The time left: an estimate at the recent pace, which in a branch and bound mostly rises as
// the cut values tighten, so an upper figure shown without false precision.
void formatLeft(double remainingSeconds, char* out, std::size_t size) {
  if (remainingSeconds == 0) {
    std::snprintf(out, size, "none");
  } else if (remainingSeconds > 0) {
    char time[24];
    formatEstimate(remainingSeconds, time, sizeof time);
    std::snprintf(out, size, "at most ~%s", time);
  } else {
    std::snprintf(out, size, "estimating");
  }
}

}  // namespace

void writeProgressLine(const Progress& p, int subtreesDone, int subtrees, char* out,
                       std::size_t size) {
  constexpr int kWidth = 10;
  const int filled = int(std::floor(std::clamp(p.share, 0.0, 1.0) * kWidth));
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '=' : ' ';
  bar[kWidth] = '\0';
  char share[16], nodes[16], rate[16], elapsed[24], left[40], line[160];
  formatShare(p.share, share, sizeof share);
  formatCount(p.nodes, nodes, sizeof nodes);
  formatSeconds(p.seconds, elapsed, sizeof elapsed);
  if (subtrees < 0) {
    formatCount(p.seconds > 0 ? p.nodes / p.seconds : 0, rate, sizeof rate);
    formatLeft(p.remainingSeconds, left, sizeof left);
    std::snprintf(line, sizeof line, "[%s] %s settled | %s nodes, %s/s | %s | left: %s", bar,
                  share, nodes, rate, elapsed, left);
  } else {
    std::snprintf(line, sizeof line, "[%s] %s settled | %d of %d subtrees | %s nodes | %s", bar,
                  share, subtreesDone, subtrees, nodes, elapsed);
  }
  std::snprintf(out, size, "%-79.79s", line);
}

}  // namespace vesk::entry
