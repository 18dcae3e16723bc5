// The native log's redaction (redact_text) on texts of 1,000,000 characters, each kind of text also
// at 100,000. The anchor of each figure is ten times the same writer's time at 100,000 characters,
// measured in the same rounds (interleaved, order flipped each round, medians): the ratio is 1 for
// a writer linear in the text. The engine's and the page's figures come from redact.bench.mjs.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/rounds.hpp"
#include "logging/redact_text.hpp"

namespace {

constexpr std::size_t kLong = 1'000'000;
constexpr std::size_t kShort = kLong / 10;
constexpr int kRounds = 5;

std::string repeated(std::string_view piece, std::size_t length) {
  std::string out;
  out.reserve(length + piece.size());
  while (out.size() < length) out += piece;
  out.resize(length);
  return out;
}

std::string prose_with_credentials(std::size_t length) {
  std::string out;
  out.reserve(length + 100);
  for (int i = 0; out.size() < length; ++i)
    out += i % 50 == 49 ? "Authorization: Bearer abcdef123456 token=xyz "
                        : "the model answered 400: the request body was too large for the context window; ";
  out.resize(length);
  return out;
}

double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : 0;
}

}  // namespace

int main() {
  const std::vector<std::pair<std::string, std::function<std::string(std::size_t)>>> kinds = {
      {"eyJ- repeated", [](std::size_t n) { return repeated("eyJ-", n); }},
      {"cookies: repeated", [](std::size_t n) { return repeated("cookies:", n); }},
      {"prose with credentials", prose_with_credentials},
  };
  const double busy_at = 0.75 * static_cast<double>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  for (const auto& [kind, make] : kinds) {
    const std::string long_text = make(kLong);
    const std::string short_text = make(kShort);
    std::size_t kept = 0;
    auto timed = [&kept](const std::string& text) {
      auto start = bench::Clock::now();
      kept += logging::redact_text(text).size();
      return bench::ms_since(start);
    };
    const double load_before = load_average();
    auto samples = bench::interleaved(
        {{"long", [&](int) { return timed(long_text); }}, {"short", [&](int) { return timed(short_text); }}},
        kRounds, 1);
    const double ours = bench::median(samples[0]);
    const double anchor = 10 * bench::median(samples[1]);
    const bool under_load = std::max(load_before, load_average()) > busy_at;
    std::printf("native, %s: %.0f ms at %zu characters, %.1f ms at %zu%s (%zu bytes kept)\n", kind.c_str(),
                ours, kLong, anchor / 10, kShort, under_load ? " (under load: not counted)" : "", kept);
    bench::figure("native log redaction, " + kind + ", ms at 1,000,000 chars (anchor: 10 x at 100,000)", ours,
                  anchor, "linear: ratio <= 2", !under_load && ours <= 2 * anchor);
  }
  return 0;
}
