// Side-by-side measurement for the native benchmarks, as bench/lib/rounds.mjs does for the
// others: each contender (ours and its anchor, or more) runs once per round, and the order
// flips every round, so that none always runs first (warm caches, the scheduler); each
// contender's samples are summed up by their median, and each comparison is printed as one
// "FIGURE" line for bench/figures-table.mjs.
//
// A figure is only as good as the rounds behind it. A round taken while the machine's load
// average stood above its core count measured other work too: it is taken again (up to as many
// extra rounds as were asked for), and if the load does not let up, every figure of the run is
// printed as unsure ("met": null, with a "flag" saying why) instead of met. So is a figure whose
// samples, when given, spread past kSpreadBound of their median.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

inline double median(std::vector<double> xs) {
  if (xs.empty()) return NAN;
  std::sort(xs.begin(), xs.end());
  size_t m = xs.size() / 2;
  return xs.size() % 2 ? xs[m] : (xs[m - 1] + xs[m]) / 2;
}

// Samples whose middle half spreads wider than this share of their median did not measure one
// steady thing: on a quiet machine the benchmarks' middle rounds lie within a tenth or so of
// their median. The middle half, so that one slow round among many does not count.
constexpr double kSpreadBound = 0.3;

/**
 * The spread of `xs`: their interquartile range (nearest ranks; the whole range for fewer than
 * five) as a share of their median, 0 for fewer than two samples.
 */
inline double spread(std::vector<double> xs) {
  if (xs.size() < 2) return 0;
  std::sort(xs.begin(), xs.end());
  size_t n = xs.size();
  double lo = n < 5 ? xs[0] : xs[(n - 1) / 4];
  double hi = n < 5 ? xs[n - 1] : xs[(3 * (n - 1) + 3) / 4];
  double m = median(xs);
  return m > 0 ? (hi - lo) / m : 0;
}

/** The machine's one-minute load average and its number of online cores. */
struct Load {
  double average;
  int cores;
  bool busy() const { return average > cores; }
};
inline Load load_now() {
  double avg[1] = {0};
  if (::getloadavg(avg, 1) != 1) avg[0] = 0;
  long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  return {avg[0], cores > 0 ? static_cast<int>(cores) : 1};
}

/** What the rounds of this run met: how many were counted, how many of those under load. */
struct Conditions {
  int rounds = 0;
  int loaded = 0;
  double max_load = 0;
  int cores = 0;
};
inline Conditions& conditions() {
  static Conditions c;
  return c;
}

/**
 * Runs the contenders in `rounds` interleaved rounds after `warmup` uncounted ones (numbered
 * below zero), the order reversed every other round. A counted round that began or ended with the
 * machine under load (`load_now().busy()`) is taken again, up to `rounds` times in all; one
 * still under load after that is kept and noted in `conditions()`. `load` is how the load is
 * read (tests give their own). Returns each contender's samples, in the order the contenders
 * were given.
 */
inline std::vector<std::vector<double>> interleaved(const std::vector<Contender>& contenders, int rounds,
                                                    int warmup = 0,
                                                    const std::function<Load()>& load = load_now) {
  std::vector<std::vector<double>> samples(contenders.size());
  int repeats_left = rounds;
  std::vector<double> taken(contenders.size());
  for (int r = 0; r < warmup + rounds;) {
    Load before = load();
    for (size_t k = 0; k < contenders.size(); ++k) {
      size_t i = r % 2 == 0 ? k : contenders.size() - 1 - k;
      taken[i] = contenders[i].run(r - warmup);
    }
    Load after = load();
    Load worst = before.average >= after.average ? before : after;
    if (r >= warmup) {
      if (worst.busy() && repeats_left > 0) {
        --repeats_left;
        std::printf("round %d under load (%.1f on %d cores): taken again\n", r - warmup + 1, worst.average,
                    worst.cores);
        continue;
      }
      Conditions& c = conditions();
      ++c.rounds;
      c.cores = worst.cores;
      c.max_load = std::max(c.max_load, worst.average);
      if (worst.busy()) ++c.loaded;
      for (size_t i = 0; i < contenders.size(); ++i) samples[i].push_back(taken[i]);
    }
    ++r;
  }
  return samples;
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
 * Why a figure cannot be taken as met: rounds under load in this run, or `samples` (each
 * contender's, when given) spread past kSpreadBound. Empty when nothing stands against it.
 */
inline std::string unsure_because(const std::vector<std::vector<double>>& samples = {}) {
  Conditions& c = conditions();
  if (c.rounds == 0) {
    // Measured without interleaved(): the load now stands for that of the rounds.
    Load now = load_now();
    c.rounds = 1;
    c.cores = now.cores;
    c.max_load = now.average;
    c.loaded = now.busy() ? 1 : 0;
  }
  char buf[160];
  if (c.loaded > 0) {
    std::snprintf(buf, sizeof buf, "%d of %d rounds under load (up to %.1f on %d cores)", c.loaded, c.rounds,
                  c.max_load, c.cores);
    return buf;
  }
  for (const auto& xs : samples) {
    if (double s = spread(xs); s > kSpreadBound) {
      std::snprintf(buf, sizeof buf, "rounds spread over %.0f%% of their median (middle half)", s * 100);
      return buf;
    }
  }
  return {};
}

/**
 * Prints one "FIGURE" line: what was measured (with its unit), ours, the anchor measured in the
 * same run (NAN when there is none), the target as text and whether it was met, with the
 * highest load average the rounds met. A figure that unsure_because(samples) speaks against is
 * printed with "met": null and the reason as "flag", whatever `met` says.
 */
inline void figure(const std::string& name, double ours, double anchor, const std::string& target, bool met,
                   const std::vector<std::vector<double>>& samples = {}) {
  double ratio = std::isfinite(anchor) && anchor > 0 ? ours / anchor : NAN;
  std::string flag = unsure_because(samples);
  std::printf(
      "FIGURE "
      "{\"figure\":%s,\"ours\":%s,\"anchor\":%s,\"ratio\":%s,\"target\":%s,\"met\":%s,\"load\":%s%s}\n",
      detail::json_text(name).c_str(), detail::json_number(ours).c_str(), detail::json_number(anchor).c_str(),
      detail::json_number(ratio).c_str(), detail::json_text(target).c_str(),
      !flag.empty() ? "null"
      : met         ? "true"
                    : "false",
      detail::json_number(conditions().max_load).c_str(),
      flag.empty() ? "" : (",\"flag\":" + detail::json_text(flag)).c_str());
  std::fflush(stdout);
}

/** Prints one "FIGURE" line of a comparison shown without a target (no verdict). */
inline void reported(const std::string& name, double ours, double anchor) {
  double ratio = std::isfinite(anchor) && anchor > 0 ? ours / anchor : NAN;
  std::printf("FIGURE {\"figure\":%s,\"ours\":%s,\"anchor\":%s,\"ratio\":%s,\"target\":\"reported\"}\n",
              detail::json_text(name).c_str(), detail::json_number(ours).c_str(),
              detail::json_number(anchor).c_str(), detail::json_number(ratio).c_str());
  std::fflush(stdout);
}

}  // namespace bench
