// Side-by-side measurement for the native benchmarks, as bench/lib/rounds.mjs does for the
// others: each contender (ours and its anchor, or more) runs once per round, and the order
// flips every round, so that none always runs first (warm caches, the scheduler); each
// contender's samples are summed up by their median, and each comparison is printed as one
// "FIGURE" line for bench/figures-table.mjs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

/** Milliseconds since `start`. */
inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/** One side of a comparison: `run(round)` returns the measure it took (milliseconds, a rate...). */
struct Contender {
  std::string name;
  std::function<double(int round)> run;
};

/**
 * Runs the contenders in `rounds` interleaved rounds after `warmup` uncounted ones (numbered
 * below zero), the order reversed every other round. Returns each contender's samples, in the
 * order the contenders were given.
 */
inline std::vector<std::vector<double>> interleaved(const std::vector<Contender>& contenders, int rounds,
                                                    int warmup = 0) {
  std::vector<std::vector<double>> samples(contenders.size());
  for (int r = 0; r < warmup + rounds; ++r) {
    for (size_t k = 0; k < contenders.size(); ++k) {
      size_t i = r % 2 == 0 ? k : contenders.size() - 1 - k;
      double v = contenders[i].run(r - warmup);
      if (r >= warmup) samples[i].push_back(v);
    }
  }
  return samples;
}

inline double median(std::vector<double> xs) {
  if (xs.empty()) return NAN;
  std::sort(xs.begin(), xs.end());
  size_t m = xs.size() / 2;
  return xs.size() % 2 ? xs[m] : (xs[m - 1] + xs[m]) / 2;
}

namespace detail {
inline std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
inline std::string json_number(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", std::round(v * 1000) / 1000);
  return buf;
}
}  // namespace detail

/**
 * Prints one "FIGURE" line: what was measured (with its unit), ours, the anchor measured in the
 * same run (NAN when there is none), the target as text and whether it was met.
 */
inline void figure(const std::string& name, double ours, double anchor, const std::string& target, bool met) {
  double ratio = std::isfinite(anchor) && anchor > 0 ? ours / anchor : NAN;
  std::printf("FIGURE {\"figure\":%s,\"ours\":%s,\"anchor\":%s,\"ratio\":%s,\"target\":%s,\"met\":%s}\n",
              detail::json_text(name).c_str(), detail::json_number(ours).c_str(),
              detail::json_number(anchor).c_str(), detail::json_number(ratio).c_str(),
              detail::json_text(target).c_str(), met ? "true" : "false");
  std::fflush(stdout);
}

}  // namespace bench
