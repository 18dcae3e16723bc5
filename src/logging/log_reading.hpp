#pragma once
// Reading the runtime log back: where it lives, the newest files, a ZIP of them, and opening the
// folder in the desktop's file browser. None of these writes to the log folder or creates it, and
// none takes the write lock: a file may grow or vanish while it is read (it is then left out).
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace logging {

inline constexpr std::uint64_t kDefaultRecentLogFiles = 10;
inline constexpr std::uint64_t kMaxRecentLogFiles = 200;

struct LogPaths {
  std::string app_home;
  std::string log_dir;
  std::string app_log_path;  // the newest log file, or the name a new file would get now
};

struct RecentRuntimeLogFile {
  std::string file_name;
  std::vector<std::uint8_t> bytes;
  std::uint64_t line_count = 0;
};

struct RecentLogsZip {
  std::string file_name;
  std::string mime_type;
  std::string bytes;
  std::uint64_t line_count = 0;
};

nlohmann::ordered_json to_json(const LogPaths& paths);
// Takes the file's bytes over.
nlohmann::ordered_json to_json(RecentRuntimeLogFile&& file);
nlohmann::ordered_json to_json(const RecentLogsZip& zip);

// Lines (separated by line feeds, the text after the last one included) that hold a byte other
// than ASCII white space.
std::uint64_t count_nonblank_lines(std::string_view content);

// Nothing when there is no home directory.
std::optional<LogPaths> get_log_paths();

// The newest `count` files (clamped to 1..200) in log order, oldest first.
core::Expected<std::vector<RecentRuntimeLogFile>> get_recent_runtime_logs(std::uint64_t count);

// A ZIP (deflate, entries 0644 dated 1980-01-01) of the files get_recent_runtime_logs gives.
core::Expected<RecentLogsZip> create_recent_logs_zip(std::uint64_t count);

// Builds the archive of the given files, in order.
core::Expected<std::string> build_logs_zip(const std::vector<RecentRuntimeLogFile>& files);

// Opens the log folder with the desktop's default handler (the folder need not exist).
core::Expected<void> open_log_folder();

}  // namespace logging
