#pragma once
// What the writer remembers between records, only ever as a shortcut that cannot go stale: the
// listing of the log folder while an inotify watch proves it current, and the newest file kept
// open while the listing holds. Whatever the watch reports (a file created, deleted, moved or
// changed in kind, the folder itself removed or moved) drops both, and the next record finds
// everything on disk again, exactly as if nothing had been kept. Sizes are always read from the
// file itself, so appends by another process count. Without inotify nothing is kept at all.
//
// Not thread-safe: the writer uses it under its one lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log_files.hpp"

namespace logging {

class LogDirState {
 public:
  LogDirState() = default;
  LogDirState(const LogDirState&) = delete;
  LogDirState& operator=(const LogDirState&) = delete;
  ~LogDirState();

  // The log files of `dir` in log order. Creates the folder (mode 0777 less the umask) when the
  // listing has to be taken again. Fails with the system's error text. The list stays valid until
  // the next call.
  std::expected<const std::vector<ParsedLogFile>*, std::string> listing(const std::filesystem::path& dir);

  // The current size of a listed file, or nothing when it cannot be read.
  std::optional<std::uintmax_t> size_of(const std::filesystem::path& file);

  // Appends the whole line to `target`, creating it (mode 0666 less the umask) when missing.
  std::expected<void, std::string> append(const std::filesystem::path& target, std::string_view line);

 private:
  bool folder_changed();
  void watch(const std::filesystem::path& dir);
  void close_file();

  std::filesystem::path dir_;
  std::vector<ParsedLogFile> files_;
  bool vouched_ = false;  // the watch has reported nothing since files_ was listed
  int inotify_fd_ = -1;
  int watch_ = -1;
  bool inotify_failed_ = false;
  int file_fd_ = -1;
  std::filesystem::path file_path_;
};

// mkdir -p with mode 0777 (less the umask); the system's error text on failure.
std::expected<void, std::string> create_log_dirs(const std::filesystem::path& dir);

}  // namespace logging
