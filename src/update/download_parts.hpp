#pragma once
// What the files of the image download share among themselves; no other file uses it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "update/download.hpp"
#include "update/http.hpp"

namespace update {

inline constexpr std::size_t kBlock = 65536;
inline constexpr int kPieceTries = 3;

// A file we write; created or appended without following a link at its name.
class OutFile {
 public:
  OutFile() = default;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile() { close(); }
  // Empties (create) or appends; 0666 before the umask. 0 or the errno.
  int open(const std::filesystem::path& p, bool append);
  int write_all(const char* d, std::size_t n);
  int close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Words of the log lines.
std::string errno_text(int e);
std::string pct_text(std::uint64_t bytes, std::uint64_t total);
std::string mb_text(std::uint64_t bytes);
std::string attempt_text(std::uint32_t n);
// The start of an error answer's body, repaired and trimmed, at most 300 characters.
std::string error_excerpt(const std::string& body);
// Which tenth of `total` has been reached (0..10): a progress line is written once per tenth.
std::uint64_t tenth(std::uint64_t bytes, std::uint64_t total);
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b);

// A number from the environment (digits, a leading "+" allowed), else `fallback`.
std::uint64_t parse_setting(const char* name, std::uint64_t fallback);
// Waits `d` (from download_timing()); a stop request ends the wait early.
void pause_for(std::chrono::milliseconds d, const std::stop_token& stop = {});

// A ranged answer may leave out Content-Range; when it names one, it must start where we asked.
// Returns the header's text when it starts elsewhere.
std::optional<std::string> other_range_answered(const HttpHead& head, std::uint64_t first);

// The file segment `i` of the parallel mode is written to, beside the partial file.
std::filesystem::path segment_path(const std::filesystem::path& partial, std::size_t i);

// The whole image, without a name, in the partial file's folder: each segment thread writes
// every block here at its place in the image as well as to its segment file, so that once all
// segments are in, the join gives this file the partial file's name rather than copying the
// segments after the last byte. It is only a shortcut: a failure to make or write it retires
// it, and the join then copies the segment files. Made only when the disk has room for the
// image twice over. `write` may be called from any number of threads at once.
class ImageShadow {
 public:
  ImageShadow(const std::filesystem::path& partial, std::uint64_t total);
  ImageShadow(const ImageShadow&) = delete;
  ImageShadow& operator=(const ImageShadow&) = delete;
  ~ImageShadow();
  void write(std::uint64_t offset, const char* d, std::size_t n);
  bool usable() const;
  // Replaces `partial` with the shadow when it holds exactly `total` bytes; false leaves any
  // copy to the caller.
  bool link_as(const std::filesystem::path& partial);

 private:
  void retire();
  int fd_ = -1;
  std::uint64_t total_ = 0;
  std::atomic<bool> retired_{false};
};

// Joins the segments in order into `partial`, removing each segment file once it is in. With a
// usable shadow whose segment files all hold their whole range, the shadow becomes the partial
// file; otherwise the segment files are copied.
core::Expected<void> merge_segments(const std::filesystem::path& partial,
                                    const std::vector<SegmentPlan>& plan, ImageShadow* shadow);
// Moves the finished partial file to its cache name.
core::Expected<void> finish(const std::filesystem::path& partial, const std::filesystem::path& cached);

std::string md5_hex_of(std::string_view bytes);

// A checksum or size given by the metadata, trimmed; nothing when it is missing or blank.
std::optional<std::string> given(const std::optional<std::string>& v);

// What the metadata says the image must be; a size of 0 is no size to check.
struct ExpectedImage {
  std::optional<std::string> sha256;
  std::optional<std::string> md5;
  std::uint64_t size = 0;
};
// Whether the image already at `cached` may be used: it matches the strongest check the metadata
// allows (or none, when `allow_unverified_cache`). One that may not is removed.
bool reuse_cached_image(const std::filesystem::path& cached, const ExpectedImage& expected,
                        bool allow_unverified_cache);
// Checks a freshly downloaded image against every check the metadata gives; on a mismatch the
// image is removed and the error logged.
core::Expected<void> verify_downloaded(const std::filesystem::path& cached, const ExpectedImage& expected,
                                       std::uint32_t attempt);

// The three transfer modes. Each ends with the image at `cached` or an error.
core::Expected<void> download_artifact_parallel_to_part(const UpdateHttpClient& client,
                                                        const std::string& url, std::uint64_t total,
                                                        std::uint32_t n, const std::filesystem::path& partial,
                                                        const std::filesystem::path& cached);
core::Expected<void> download_artifact_ranged_to_part(const UpdateHttpClient& client, const std::string& url,
                                                      std::uint64_t existing, std::uint64_t total,
                                                      std::uint32_t n, const std::filesystem::path& partial,
                                                      const std::filesystem::path& cached);
core::Expected<void> download_artifact_stream_to_part(const UpdateHttpClient& client, const std::string& url,
                                                      std::uint64_t existing, std::uint32_t n,
                                                      const std::filesystem::path& partial,
                                                      const std::filesystem::path& cached);

}  // namespace update
