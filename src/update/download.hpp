#pragma once
// Downloading the update image into the update cache: the attempt with its probe and three
// transfer modes (parallel segments, sequential ranged chunks, single stream), retries,
// verification by SHA-256, MD5 and size, and the cache itself.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "update/http.hpp"

namespace update {

// Every wait of the download, so tests can shorten them.
struct DownloadTiming {
  std::chrono::milliseconds attempt_retry_unit{1200};
  std::chrono::milliseconds piece_retry_unit{500};
  std::chrono::milliseconds progress_logger_period{2000};
  std::chrono::milliseconds throughput_window{15000};
  std::chrono::milliseconds progress_line_interval{3000};
};
DownloadTiming& download_timing();

inline constexpr std::uint64_t kParallelMinBytes = 16'777'216;
inline constexpr std::uint64_t kSegmentTargetBytes = 8'388'608;
inline constexpr int kAttemptsPerCall = 4;

std::uint32_t update_max_segments();
std::uint64_t update_range_chunk_bytes();

struct SegmentPlan {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
// The parallel mode's segments for an image of `total` bytes with at most `most` segments.
std::vector<SegmentPlan> plan_segments(std::uint64_t total, std::uint32_t most);

// "bytes 0-0/12345" → 12345; nullopt when the total is missing, "*" or not a number.
std::optional<std::uint64_t> content_range_total(std::string_view value);
// "bytes 100-199/1000" → 100.
std::optional<std::uint64_t> content_range_start(std::string_view value);

// Digits only (a leading "+" allowed) within 64 bits.
std::optional<std::uint64_t> parse_setting_value(std::string_view text);

core::Expected<std::string> file_sha256_hex(const std::filesystem::path& path);
core::Expected<std::string> file_md5_hex(const std::filesystem::path& path);
core::Expected<std::uint64_t> file_size_bytes(const std::filesystem::path& path);
// Equal after folding ASCII letters, with the same length.
bool digest_equal(std::string_view expected, std::string_view actual);

// The folder "halvon-update-cache" in the private temporary root.
core::Expected<std::filesystem::path> update_cache_dir();
std::string cache_key(std::string_view url, const std::optional<std::string>& md5,
                      const std::optional<std::string>& sha256);

// One attempt: the image ends at `cached` (the partial file moved there) or an error text.
core::Expected<void> run_download_attempt(const UpdateHttpClient& client, const std::string& url,
                                          std::uint64_t existing, std::uint32_t attempt,
                                          const std::filesystem::path& partial,
                                          const std::filesystem::path& cached);

// A verified image in the update cache for `url`, or an error text.
core::Expected<std::filesystem::path> download_artifact_to_temp(const std::string& url,
                                                                const std::optional<std::string>& md5,
                                                                const std::optional<std::string>& sha256,
                                                                std::optional<std::uint64_t> size,
                                                                bool allow_unverified_cache);

}  // namespace update
