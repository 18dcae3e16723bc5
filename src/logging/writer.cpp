// The runtime log writer. It keeps no state between records: the folder is listed, the target
// chosen and the file opened again for every line, so files that someone else deletes, moves or
// adds are simply taken into account at the next record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "log_config.hpp"
#include "log_files.hpp"
#include "logging.hpp"
#include "main/json_bounded.hpp"
#include "record.hpp"
#include "retention.hpp"
#include "writer.hpp"

namespace logging {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> os_error(int err) { return std::unexpected(std::string(std::strerror(err))); }

// The one lock that serialises every append in the process. Never destroyed, so that records
// written while static objects are torn down at exit still find it.
std::mutex& log_write_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with mode 0777 (reduced by the umask).
std::expected<void, std::string> create_dirs(const fs::path& dir) {
  if (dir.empty() || is_dir(dir)) return {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  if (errno == ENOENT) {
    fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
      if (auto made = create_dirs(parent); !made) return made;
      if (::mkdir(dir.c_str(), 0777) == 0) return {};
    }
  }
  int err = errno;
  if (err == EEXIST && is_dir(dir)) return {};
  return os_error(err);
}

std::expected<void, std::string> append_whole(const fs::path& target, std::string_view line) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return os_error(err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

}  // namespace

fs::path choose_log_target(const fs::path& dir, const std::vector<ParsedLogFile>& files, std::size_t line_length) {
  if (!files.empty()) {
    struct stat st {};
    if (::stat(files.back().path.c_str(), &st) == 0 &&
        static_cast<std::uintmax_t>(st.st_size) + line_length <= kRotationBytes)
      return files.back().path;
  }
  std::string key = current_log_file_key();
  std::optional<std::uint64_t> highest;
  for (const auto& f : files)
    if (f.key == key && (!highest || f.index > *highest)) highest = f.index;
  return dir / log_file_name(key, highest ? *highest + 1 : 0);
}

namespace {

std::expected<void, std::string> append_line(std::string_view line) {
  std::lock_guard lock(log_write_lock());
  auto home = logs_home_dir();
  if (!home) return std::unexpected(std::string("failed to resolve log directory"));
  fs::path dir = *home / kLogSubdir;
  if (auto made = create_dirs(dir); !made) return made;
  auto files = collect_parsed_log_files(dir);
  if (!files) return std::unexpected(files.error());
  fs::path target = choose_log_target(dir, *files, line.size());
  // Retention can only find more files than it keeps when this listing already did; skipping the
  // second listing otherwise keeps the per-record cost down.
  if (files->size() > kRetainedLogFiles) retain_newest_log_files(dir, target);
  return append_whole(target, line);
}

void write_stderr_line(std::string_view message) {
  std::string line(message);
  line += '\n';
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::expected<void, std::string> write_log(LogInput input) {
  std::string level = normalize_level(input.level.value_or(""));
  if (!is_level_enabled(level)) return {};
  if (input.data && app::json_depth(*input.data) > app::kMaxJsonDepth)
    return std::unexpected("log data nesting is deeper than " + std::to_string(app::kMaxJsonDepth) + " levels");
  std::string line = format_log_line(std::move(input), level, std::chrono::system_clock::now());
  line += '\n';
  return append_line(line);
}

bool debug_stderr_enabled() {
  const char* value = std::getenv("HALVON_DEBUG");
  if (!value) return false;
  std::string_view v = value;
  return v == "1" || (v.size() == 4 && ::strncasecmp(value, "true", 4) == 0);
}

void log_with_level(int level, std::string_view component, std::string_view event, std::string_view message) {
  if (level == kError || debug_stderr_enabled()) write_stderr_line(message);
  LogInput in;
  in.level = level == kError ? "error" : level == kWarn ? "warn" : "info";
  in.source = std::string(kNativeSource);
  in.component = std::string(component);
  in.event = std::string(event);
  in.message = std::string(message);
  (void)write_log(std::move(in));
}

}  // namespace logging
