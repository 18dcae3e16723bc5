// The runtime log writer. One write(2) per record in the usual case: the folder listing, the open
// file and its size are remembered (LogDirState), and files that someone else deletes, moves,
// fills or adds are taken into account at the writer's next look at the folder.
#include "writer.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/json_bounded.hpp"
#include "log_config.hpp"
#include "log_dir_state.hpp"
#include "log_files.hpp"
#include "logging.hpp"
#include "record.hpp"
#include "retention.hpp"

namespace logging {
namespace {

namespace fs = std::filesystem;

// The line buffer a thread keeps between records: ample for the usual record, small enough that
// a thread that once logged a large record does not hold its memory for good.
constexpr std::size_t kKeptLineCapacity = 64 * 1024;

// The one lock that serialises every append in the process. Never destroyed, so that records
// written while static objects are torn down at exit still find it.
std::mutex& log_write_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Guarded by log_write_lock(); never destroyed for the same reason.
LogDirState& log_dir_state() {
  static auto* state = new LogDirState;
  return *state;
}

// HOME and USERPROFILE as getenv finds them (the first entry of each name), in one pass over the
// environment rather than one each: this runs for every record.
std::pair<const char*, const char*> home_variables() {
  const char* home = nullptr;
  const char* profile = nullptr;
  for (char** entry = environ; entry && *entry && !(home && profile); ++entry) {
    const char* e = *entry;
    if (!home && e[0] == 'H' && std::strncmp(e, "HOME=", 5) == 0)
      home = e + 5;
    else if (!profile && e[0] == 'U' && std::strncmp(e, "USERPROFILE=", 12) == 0)
      profile = e + 12;
  }
  return {home, profile};
}

// The log folder for the HOME (else USERPROFILE) of this moment. Working it out takes several
// allocations, so the answer is kept for as long as both variables read as they did.
class LogDirOfHome {
 public:
  // Null when there is no home directory.
  const fs::path* get() {
    auto [home, profile] = home_variables();
    if (known_ && same(home, home_) && same(profile, profile_)) return dir_ ? &*dir_ : nullptr;
    known_ = false;
    home_ = home ? std::optional<std::string>(home) : std::nullopt;
    profile_ = profile ? std::optional<std::string>(profile) : std::nullopt;
    auto logs_home = logs_home_dir();
    dir_ = logs_home ? std::optional<fs::path>(*logs_home / kLogSubdir) : std::nullopt;
    known_ = true;
    return dir_ ? &*dir_ : nullptr;
  }

 private:
  static bool same(const char* now, const std::optional<std::string>& was) {
    return now ? was && *was == now : !was;
  }
  bool known_ = false;
  std::optional<std::string> home_, profile_;
  std::optional<fs::path> dir_;
};

// Guarded by log_write_lock(); never destroyed for the same reason.
LogDirOfHome& log_dir_of_home() {
  static auto* dir = new LogDirOfHome;
  return *dir;
}

}  // namespace

fs::path choose_log_target(const fs::path& dir, const std::vector<ParsedLogFile>& files,
                           std::size_t line_length, std::optional<std::uintmax_t> newest_size) {
  if (!files.empty() && newest_size && *newest_size + line_length <= kRotationBytes) return files.back().path;
  std::string key = current_log_file_key();
  std::optional<std::uint64_t> highest;
  for (const auto& f : files)
    if (f.key == key && (!highest || f.index > *highest)) highest = f.index;
  return dir / log_file_name(key, highest ? *highest + 1 : 0);
}

namespace {

core::Expected<void> append_line(std::string_view line) {
  std::lock_guard lock(log_write_lock());
  const fs::path* found = log_dir_of_home().get();
  if (!found) return core::fail(core::ErrorCode::not_available, "failed to resolve log directory");
  const fs::path& dir = *found;
  LogDirState& state = log_dir_state();
  auto listed = state.listing(dir);
  if (!listed) return core::fail(std::move(listed.error()));
  const std::vector<ParsedLogFile>& files = **listed;
  // The usual record: it fits in the newest file, which is open already, and retention has
  // nothing to do. Nothing below would choose otherwise.
  if (!files.empty() && files.size() <= kRetainedLogFiles)
    if (auto appended = state.append_if_open(files.back().path, line, kRotationBytes)) return *appended;
  std::optional<std::uintmax_t> newest_size;
  if (!files.empty()) newest_size = state.size_of(files.back().path);
  fs::path target = choose_log_target(dir, files, line.size(), newest_size);
  // Retention can only find more files than it keeps when this listing already did; skipping the
  // second listing otherwise keeps the per-record cost down.
  if (files.size() > kRetainedLogFiles) state.forget(retain_newest_log_files(dir, target));
  return state.append(target, line);
}

// Most records carry flat "data" (scalars, or one object or array of them); only deeper data is
// measured in full.
bool is_deeper_than_allowed(const nlohmann::json& data) {
  static_assert(core::kMaxJsonDepth >= 2);
  if (!data.is_structured()) return false;
  for (const auto& item : data)
    if (item.is_structured()) return core::json_depth(data) > core::kMaxJsonDepth;
  return false;
}

// Each thread formats its records into a buffer of its own, kept from record to record, so that
// the usual record allocates nothing. Records written after the thread's buffer has been torn down
// (by destructors at the thread's or the program's end) use `fallback` instead.
thread_local bool line_buffer_gone = false;  // trivially destructible: readable to the very end

struct LineBuffer {
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() { line_buffer_gone = true; }
  std::string text;
};

std::string& line_buffer(std::string& fallback) {
  if (line_buffer_gone) return fallback;
  thread_local LineBuffer buffer;
  return buffer.text;
}

// One writev, so the message and its line feed arrive together even when threads race.
void write_stderr_line(std::string_view message) {
  char newline = '\n';
  iovec parts[2] = {{const_cast<char*>(message.data()), message.size()}, {&newline, 1}};
  while (::writev(STDERR_FILENO, parts, 2) < 0 && errno == EINTR) {
  }
}

}  // namespace

void set_folder_check_policy(FolderCheckPolicy policy) {
  std::lock_guard lock(log_write_lock());
  log_dir_state().set_policy(policy);
}

void set_log_write_call(WriteCall call) {
  std::lock_guard lock(log_write_lock());
  log_dir_state().set_write_call(call);
}

core::Expected<void> write_log(LogInput input) {
  std::string level = normalize_level(input.level.value_or(""));
  if (!is_level_enabled(level)) return {};
  if (input.data && is_deeper_than_allowed(*input.data))
    return core::fail(core::ErrorCode::invalid_argument,
                      "log data nesting is deeper than " + std::to_string(core::kMaxJsonDepth) + " levels");
  // Only memory exhaustion can throw below; it becomes a failed write, never an exception that
  // escapes into the caller's thread.
  try {
    std::string own;
    std::string& line = line_buffer(own);
    line.clear();
    append_log_line(input, level, std::chrono::system_clock::now(), line);
    line += '\n';
    auto appended = append_line(line);
    if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
    return appended;
  } catch (const std::exception& e) {
    return core::fail(core::ErrorCode::internal, e.what());
  }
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
  try {
    in.level = level == kError ? "error" : level == kWarn ? "warn" : "info";
    in.source = std::string(kNativeSource);
    in.component = std::string(component);
    in.event = std::string(event);
    in.message = std::string(message);
  } catch (const std::exception&) {
    return;
  }
  (void)write_log(std::move(in));
}

}  // namespace logging
