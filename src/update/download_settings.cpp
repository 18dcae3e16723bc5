/*
 * Supplies the downloader's shared timing object, a sleep that a stop request can cut short, and
 * two tuning numbers read from the environment. A missing or unparsable variable falls back to a
 * default, and clamping then bounds whatever was read.
 */
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "core/text.hpp"
#include "update/download.hpp"
#include "update/download_parts.hpp"

namespace update {

DownloadTiming& download_timing() {
  static DownloadTiming t;
  return t;
}

void pause_for(std::chrono::milliseconds d, const std::stop_token& stop) {
  if (d.count() <= 0) return;
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The predicate stays false, so a spurious wake-up resumes waiting; only the elapsed time or a
  // stop request ends it.
  woken.wait_for(lock, stop, d, [] { return false; });
}

// Digits only (a leading "+" allowed), within 64 bits.
std::optional<std::uint64_t> parse_setting_value(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so n * 10 + d cannot wrap.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::uint64_t parse_setting(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v) return fallback;
  return parse_setting_value(core::text::trim(v)).value_or(fallback);
}

std::uint32_t update_max_segments() {
  std::uint64_t v = parse_setting("HALVON_UPDATE_DOWNLOAD_MAX_SEGMENTS", 6);
  // 20 becomes 8 and 0 becomes 2, while unparsable text gives 6.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(v, 2, 8));
}

std::uint64_t update_range_chunk_bytes() {
  return std::clamp<std::uint64_t>(parse_setting("HALVON_UPDATE_DOWNLOAD_RANGE_CHUNK_BYTES", 4'194'304),
                                   524'288, 33'554'432);
}

}  // namespace update
