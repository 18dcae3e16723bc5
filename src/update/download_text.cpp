/*
 * Turns byte counts, attempt numbers, errno values and response bodies into short text or coarse
 * steps, with guards for a zero total and for 64-bit overflow.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/text.hpp"
#include "update/download.hpp"
#include "update/download_parts.hpp"

namespace update {

std::string errno_text(int e) { return std::strerror(e); }

namespace {

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

std::string pct_text(std::uint64_t bytes, std::uint64_t total) {
  double p =
      total == 0 ? 0.0 : std::min(static_cast<double>(bytes) / static_cast<double>(total) * 100.0, 100.0);
  return fixed(p, 1);
}

std::string mb_text(std::uint64_t bytes) { return fixed(static_cast<double>(bytes) / 1048576.0, 2); }

std::uint64_t tenth(std::uint64_t bytes, std::uint64_t total) {
  if (total == 0) return 0;
  // Widened to 128 bits because bytes * 100 can exceed 64 bits; the cap below only matters for
  // huge counts.
  unsigned __int128 product = static_cast<unsigned __int128>(bytes) * 100;
  std::uint64_t hundred = product > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(product);
  // Gives 0 to 10: 55 of 200 bytes is 27 percent, hence 2.
  return std::min<std::uint64_t>(hundred / total, 100) / 10;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::string attempt_text(std::uint32_t n) {
  return std::to_string(n) + "/" + std::to_string(kAttemptsPerCall);
}

std::string error_excerpt(const std::string& body) {
  // Repaired and trimmed before the cut, so the 300 scalars are counted on the resulting text.
  std::string text(core::text::trim(core::text::repaired(body)));
  return text.substr(0, core::text::offset_of_scalar(text, 300));
}

}  // namespace update
