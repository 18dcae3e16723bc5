#pragma once
// What the writer remembers between records: the listing of the log folder while an inotify
// watch vouches for it, the newest file kept open, and that file's size, counted in memory as we
// append. Looking at the watch costs a system call, so it is looked at only every so many records
// or after a short while (FolderCheckPolicy), not per record. Whatever the watch then reports (a
// file created, deleted or moved, the permissions, owner or links of the open file or of the folder
// changed, the folder itself removed or moved) drops everything, and the next record finds it all on disk
// again, exactly as if nothing had been kept. Each look also reads the open file's size again, so appends by
// another process count from then on. Without inotify nothing is kept at all. What the writer itself does to
// the folder (a file it starts, files its retention deletes) goes into the listing at once, so its own
// rotation is never seen late.
//
// Not thread-safe: the writer uses it under its one lock.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "log_files.hpp"

namespace logging {

// How often the writer looks for changes others made to the log folder: at the latest after
// `every_records` records or `interval`, whichever comes first (1 record: at every record). The
// interval is measured on the system's coarse clock, so it may run over by one clock tick (a few
// milliseconds).
struct FolderCheckPolicy {
  std::uint32_t every_records = 256;
  std::chrono::milliseconds interval{250};
};

// The system call that appends bytes; a seam so that tests can make the disk run full.
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);

class LogDirState {
 public:
  LogDirState() = default;
  LogDirState(const LogDirState&) = delete;
  LogDirState& operator=(const LogDirState&) = delete;
  ~LogDirState();

  void set_policy(FolderCheckPolicy policy) { policy_ = policy; }
  void set_write_call(WriteCall call);

  // The log files of `dir` in log order. Creates the folder (mode 0777 less the umask) when the
  // listing has to be taken again. Fails with the system's error text. The list stays valid until
  // the next call.
  core::Expected<const std::vector<ParsedLogFile>*> listing(const std::filesystem::path& dir);

  // The current size of a listed file, or nothing when it cannot be read.
  std::optional<std::uintmax_t> size_of(const std::filesystem::path& file);

  // Appends the whole line to `target`, creating it (mode 0666 less the umask) when missing. A
  // line is written whole or not at all: when the disk fills part way, the part is cut off again,
  // so the next record never gets glued onto half a line.
  core::Expected<void> append(const std::filesystem::path& target, std::string_view line);

  // The same append when `target` is the file already open, its last line is whole and the line
  // fits within `limit` bytes; nothing (and nothing done) otherwise.
  std::optional<core::Expected<void>> append_if_open(const std::filesystem::path& target,
                                                     std::string_view line, std::uintmax_t limit);

  // Drops files the writer deleted itself from the listing.
  void forget(const std::vector<std::filesystem::path>& removed);

 private:
  bool check_due();
  bool folder_changed();
  core::Expected<void> write_whole(std::string_view line);
  void watch(const std::filesystem::path& dir);
  void watch_open_file();
  void stop_watching();
  void close_file();
  void note_listed(const std::filesystem::path& file);

  std::filesystem::path dir_;
  std::vector<ParsedLogFile> files_;
  bool vouched_ = false;  // the watch has reported nothing since files_ was listed
  int inotify_fd_ = -1;
  int file_watch_ = -1;  // the open file's, on inotify_fd_
  bool inotify_failed_ = false;
  int file_fd_ = -1;
  std::filesystem::path file_path_;
  std::uintmax_t file_size_ = 0;  // of file_fd_: read at open and at each check, then counted
  // A file that ends in part of a line (a cut that could not be undone): the next line written to
  // it starts on a line of its own.
  std::filesystem::path torn_path_;
  FolderCheckPolicy policy_;
  std::uint32_t records_since_check_ = 0;
  std::chrono::nanoseconds last_check_{};  // on the coarse monotonic clock
  WriteCall write_call_ = &::write;
};

// mkdir -p with mode 0777 (less the umask); the system's error text on failure.
core::Expected<void> create_log_dirs(const std::filesystem::path& dir);

}  // namespace logging
