#include "log_dir_state.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace logging {
namespace {

namespace fs = std::filesystem;

// Everything that can change which files the folder holds. Writes to a file (IN_MODIFY) are left
// out: sizes are read from the file itself, and our own appends would otherwise void the listing
// on every record. Changes of attributes are watched where they happen, not here: a folder watch
// that asks for them makes the kernel look at the folder on every write to every file in it,
// which costs each record more than the rest of the writer.
constexpr std::uint32_t kFolderMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// On the folder above the log folder: the log folder's own permissions and owner (and, as it
// comes along, those of its siblings, which are written to seldom).
constexpr std::uint32_t kFolderAttributesMask = IN_ATTRIB;
// On the open file: its permissions, owner and links.
constexpr std::uint32_t kFileAttributesMask = IN_ATTRIB;

std::unexpected<core::Error> os_error(int err) {
  return core::fail(core::errno_error(err, std::strerror(err)));
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Log records may quote what the user and the model wrote: the folder and its files are the
// user's alone. An older, more open folder or file is tightened when it is next used.
constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;

void tighten(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
    (void)::fchmod(fd, st.st_mode & 0700);
}

// The monotonic clock to a few milliseconds, which is all a check interval of a tenth of a second
// or more needs. On a virtual machine the precise clock can cost as much as formatting a record,
// and the writer asks for the time with every record.
std::chrono::nanoseconds coarse_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

namespace {

core::Expected<void> make_dirs(const fs::path& dir) {
  if (dir.empty() || is_dir(dir)) return {};
  if (::mkdir(dir.c_str(), kPrivateDir) == 0) return {};
  if (errno == ENOENT) {
    fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
      if (auto made = make_dirs(parent); !made) return made;
      if (::mkdir(dir.c_str(), kPrivateDir) == 0) return {};
    }
  }
  int err = errno;
  if (err == EEXIST && is_dir(dir)) return {};
  return os_error(err);
}

}  // namespace

core::Expected<void> create_log_dirs(const fs::path& dir) {
  if (auto made = make_dirs(dir); !made) return made;
  if (dir.empty()) return {};
  // The log folder itself, new or old, ends up private; the folders above it are only created.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    tighten(fd);
    ::close(fd);
  }
  return {};
}

LogDirState::~LogDirState() {
  close_file();
  stop_watching();
}

void LogDirState::set_write_call(WriteCall call) { write_call_ = call ? call : &::write; }

void LogDirState::close_file() {
  if (file_watch_ >= 0 && inotify_fd_ >= 0) ::inotify_rm_watch(inotify_fd_, file_watch_);
  file_watch_ = -1;
  if (file_fd_ >= 0) ::close(file_fd_);
  file_fd_ = -1;
  file_path_.clear();
  file_size_ = 0;
}

bool LogDirState::check_due() {
  auto now = coarse_now();
  if (++records_since_check_ < policy_.every_records && now - last_check_ < policy_.interval) return false;
  records_since_check_ = 0;
  last_check_ = now;
  return true;
}

// Drains the watch; any event at all means the listing must be taken again.
bool LogDirState::folder_changed() {
  if (inotify_fd_ < 0) return true;
  bool changed = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
    if (n > 0) {
      changed = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) changed = true;  // a broken watch vouches for nothing
    return changed;
  }
}

void LogDirState::stop_watching() {
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  inotify_fd_ = -1;
  file_watch_ = -1;
}

// A new watch for each listing, so that nothing from an earlier folder or file is left in it.
void LogDirState::watch(const fs::path& dir) {
  stop_watching();
  if (inotify_failed_) return;
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  inotify_failed_ = inotify_fd_ < 0;
  if (inotify_fd_ < 0) return;
  fs::path above = dir.parent_path();
  bool watched = ::inotify_add_watch(inotify_fd_, dir.c_str(), kFolderMask) >= 0 &&
                 (above.empty() || above == dir ||
                  ::inotify_add_watch(inotify_fd_, above.c_str(), kFolderAttributesMask) >= 0);
  if (!watched) stop_watching();
}

void LogDirState::watch_open_file() {
  if (inotify_fd_ < 0) return;
  // Through the descriptor, so that the watch is on the very file we write, whatever its name
  // now leads to.
  std::string self = "/proc/self/fd/" + std::to_string(file_fd_);
  file_watch_ = ::inotify_add_watch(inotify_fd_, self.c_str(), kFileAttributesMask);
  // Unwatched, the file cannot stay open: the listing no longer vouches for it.
  if (file_watch_ < 0) vouched_ = false;
}

core::Expected<const std::vector<ParsedLogFile>*> LogDirState::listing(const fs::path& dir) {
  if (dir.native() != dir_.native()) {
    vouched_ = false;
    dir_ = dir;
  }
  if (vouched_) {
    if (!check_due()) return &files_;
    if (!folder_changed()) {
      // Another process may have appended to our file since the last look.
      struct stat st {};
      if (file_fd_ >= 0) {
        if (::fstat(file_fd_, &st) == 0 && st.st_nlink > 0)
          file_size_ = static_cast<std::uintmax_t>(st.st_size);
        else
          close_file();
      }
      return &files_;
    }
  }
  vouched_ = false;
  close_file();
  if (auto made = create_log_dirs(dir); !made) return core::fail(std::move(made.error()));
  watch(dir);
  auto files = collect_parsed_log_files(dir);
  if (!files) return core::fail(std::move(files.error()));
  files_ = std::move(*files);
  vouched_ = inotify_fd_ >= 0;
  records_since_check_ = 0;
  last_check_ = coarse_now();
  return &files_;
}

std::optional<std::uintmax_t> LogDirState::size_of(const fs::path& file) {
  if (file_fd_ >= 0 && file.native() == file_path_.native()) return file_size_;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(st.st_size);
}

void LogDirState::note_listed(const fs::path& file) {
  if (!vouched_ || file.parent_path().native() != dir_.native()) return;
  auto name = parse_runtime_log_name(file.filename().native());
  if (!name) return;
  ParsedLogFile parsed{file, std::move(name->key), name->index};
  auto at = std::lower_bound(files_.begin(), files_.end(), parsed, log_order_less);
  if (at != files_.end() && at->path.native() == file.native()) return;
  files_.insert(std::upper_bound(files_.begin(), files_.end(), parsed, log_order_less), std::move(parsed));
}

void LogDirState::forget(const std::vector<fs::path>& removed) {
  for (const auto& gone : removed) {
    std::erase_if(files_, [&](const ParsedLogFile& f) { return f.path.native() == gone.native(); });
    if (gone.native() == file_path_.native()) close_file();
  }
}

core::Expected<void> LogDirState::append(const fs::path& target, std::string_view line) {
  if (file_fd_ < 0 || target.native() != file_path_.native()) {
    close_file();
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kPrivateFile);
    if (fd < 0) return os_error(errno);
    tighten(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return os_error(err);
    }
    file_fd_ = fd;
    file_path_ = target;
    file_size_ = static_cast<std::uintmax_t>(st.st_size);
    note_listed(target);
    if (vouched_) watch_open_file();
  }
  std::string joined;
  if (!torn_path_.empty() && torn_path_.native() == target.native()) {
    joined.reserve(line.size() + 1);
    joined += '\n';
    joined += line;
    line = joined;
  }
  auto written = write_whole(line);
  if (!written) {
    close_file();
    return written;
  }
  if (!joined.empty()) torn_path_.clear();
  // Keep the file open only while the watch can tell us when it stops being the right one.
  if (!vouched_) close_file();
  return {};
}

std::optional<core::Expected<void>> LogDirState::append_if_open(const fs::path& target, std::string_view line,
                                                                std::uintmax_t limit) {
  if (file_fd_ < 0 || !torn_path_.empty() || file_size_ + line.size() > limit ||
      target.native() != file_path_.native())
    return std::nullopt;
  auto written = write_whole(line);
  if (!written) close_file();
  return written;
}

core::Expected<void> LogDirState::write_whole(std::string_view line) {
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write_call_(file_fd_, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    int err = n < 0 ? errno : EIO;
    if (done > 0) {
      // The file position is just past our last byte (appends move it there), so the part
      // written starts `done` bytes before it. Cutting there also keeps what others appended
      // before us.
      off_t end = ::lseek(file_fd_, 0, SEEK_CUR);
      bool cut =
          end >= static_cast<off_t>(done) && ::ftruncate(file_fd_, end - static_cast<off_t>(done)) == 0;
      if (!cut) {
        file_size_ += done;
        torn_path_ = file_path_;
      }
    }
    return os_error(err);
  }
  file_size_ += done;
  return {};
}

}  // namespace logging
