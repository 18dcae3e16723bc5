#pragma once
// Runtime log file names: a key naming the moment a file was started (the local UTC offset, then
// the UTC date and time to the minute), an optional rotation index, and the listing of the log
// folder in log order (by key bytes, then index).
//
//   UTC+0200_2025-03-03-12-05Z.log, UTC+0200_2025-03-03-12-05Z-1.log   (written)
//   2025-03-03-12-05.log, 2025-03-03-12-05-1.log                       (older short form, read only)
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace logging {

inline constexpr std::string_view kLogSubdir = "logs";
inline constexpr std::string_view kLogSuffix = ".log";

struct LogFileName {
  std::string key;
  std::uint64_t index = 0;
  bool operator==(const LogFileName&) const = default;
};

struct ParsedLogFile {
  std::filesystem::path path;
  std::string key;
  std::uint64_t index = 0;
};

// The key for a UTC moment and the local offset from UTC in seconds at that moment. An offset of
// 26 hours or more either way counts as zero; a year outside 0..9999 gives 1970-01-01-00-00.
std::string log_file_key_at(std::time_t utc_seconds, long offset_seconds);

// The key for now, with the local offset the TZ setting gives now.
std::string current_log_file_key();

// Whether the first 16 bytes have the shape YYYY-MM-DD-hh-mm (digits are not range-checked).
bool is_valid_time_key(std::string_view text);

std::optional<LogFileName> parse_runtime_log_name(std::string_view file_name);

// The file name for a key and index (index 0 has no suffix).
std::string log_file_name(std::string_view key, std::uint64_t index);

// The log files directly inside `dir` (regular files only, symbolic links not followed) in log
// order. A missing folder is an empty list; other failures give the system's error text.
core::Expected<std::vector<ParsedLogFile>> collect_parsed_log_files(const std::filesystem::path& dir);

// True when a comes before b in log order.
bool log_order_less(const ParsedLogFile& a, const ParsedLogFile& b);

}  // namespace logging

namespace logging::detail {

// One log file of a listing with its modification time (the epoch when it cannot be read).
struct LogDirEntry {
  ParsedLogFile file;
  std::timespec mtime{};
};

// Lists the log files of `dir` in directory order; `with_mtime` also reads their modification
// times. A missing folder lists as empty; `missing` is then set when given.
core::Expected<std::vector<LogDirEntry>> list_log_dir(const std::filesystem::path& dir, bool with_mtime,
                                                      bool* missing = nullptr);

}  // namespace logging::detail
