/*
 * Splits an image into consecutive inclusive byte ranges and names the file for each.
 */
#include <algorithm>

#include "update/download.hpp"
#include "update/download_parts.hpp"

namespace update {
namespace fs = std::filesystem;

std::vector<SegmentPlan> plan_segments(std::uint64_t total, std::uint32_t most) {
  std::vector<SegmentPlan> plan;
  if (total == 0) return plan;
  std::uint64_t count = std::max<std::uint64_t>(
      std::min<std::uint64_t>((total + kSegmentTargetBytes - 1) / kSegmentTargetBytes, most), 2);
  // Rounded up, so the ranges cover everything: 5 bytes in 4 parts gives size 2, hence 0-1, 2-3,
  // 4-4, and the loop breaks before a fourth.
  std::uint64_t size = (total + count - 1) / count;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t first = i * size;
    if (first >= total) break;
    plan.push_back({first, std::min((i + 1) * size - 1, total - 1)});
  }
  return plan;
}

fs::path segment_path(const fs::path& partial, std::size_t i) {
  return fs::path(partial.string() + ".seg-" + std::to_string(i));
}

}  // namespace update
