#include "platform/process_control.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "core/app_handle.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace platform {

using namespace core;
namespace {

// Far more than `pgrep` prints for every engine a user could have running.
constexpr std::size_t kSweepOutputBytes = 1 << 20;

bool owned_by_current_user(uint32_t pid) {
  struct stat st {};
  std::string path = "/proc/" + std::to_string(pid);
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// The parent of `pid` as /proc tells it now.
std::optional<uint32_t> parent_of(uint32_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (!f) return std::nullopt;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string_view stat(buf, n);
  // The command name may hold anything, ")" too: the fields start after the last one.
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);  // " S <ppid> ..."
  if (rest.size() < 4) return std::nullopt;
  rest.remove_prefix(3);
  return parse_pid_line(rest.substr(0, rest.find(' ')));
}

// Whether `pid` is `ancestor` or below it in the process tree. A chain longer than this is
// not one the engine makes.
constexpr int kMaxTreeDepth = 64;

bool is_same_or_descendant(uint32_t pid, uint32_t ancestor) {
  for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
    if (pid == ancestor) return true;
    if (pid <= 1) return false;
    auto parent = parent_of(pid);
    if (!parent) return false;
    pid = *parent;
  }
  return false;
}

}  // namespace

core::Expected<void> stop_engine_process(uint32_t pid, std::optional<uint32_t> engine_pid) {
  std::string who = "PID " + std::to_string(pid);
  if (pid == 0 || pid > static_cast<uint32_t>(std::numeric_limits<int>::max()))
    return core::fail(core::ErrorCode::invalid_argument,
                      "Refusing to signal " + who + ": not a single process id");
  if (!engine_pid)
    return core::fail(core::ErrorCode::not_found,
                      "Refusing to signal " + who + ": the engine is not running");
  // The descriptor pins the process: the checks below and the signal are about the same one,
  // even if its pid is used again meanwhile.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U));
  if (pidfd < 0) {
    int err = errno;
    return core::fail(core::errno_error(err, "Failed to kill " + who + ": " + std::strerror(err)));
  }
  if (!is_same_or_descendant(pid, *engine_pid)) {
    ::close(pidfd);
    return core::fail(core::ErrorCode::not_allowed,
                      "Refusing to signal " + who + ": not the engine or one of its processes");
  }
  int rc = static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0U));
  int err = errno;
  ::close(pidfd);
  if (rc != 0) return core::fail(core::errno_error(err, "Failed to kill " + who + ": " + std::strerror(err)));
  std::fprintf(stderr, "Sent SIGTERM to PID %u\n", pid);
  return {};
}

std::optional<uint32_t> parse_pid_line(std::string_view line) {
  line = core::text::trim(line);
  if (!line.empty() && line.front() == '+') line.remove_prefix(1);
  if (line.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : line) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

void kill_pid(uint32_t pid) {
  auto sent = signal_process(pid, SIGTERM);
  if (!sent && sent.error() == EINVAL) {
    std::fprintf(stderr, "Refusing to signal PID %u: not a single process id\n", pid);
    return;
  }
  if (!sent) {
    std::fprintf(stderr, "Failed to kill PID %u: %s\n", pid, std::strerror(sent.error()));
    return;
  }
  std::fprintf(stderr, "Sent SIGTERM to PID %u\n", pid);
}

void kill_orphaned_engines(std::chrono::milliseconds limit) {
  CaptureLimits limits;
  limits.time_limit = limit;
  limits.max_output_bytes = kSweepOutputBytes;
  auto found = run_capture({"pgrep", "-f", std::string(kEngineScriptName)}, limits);
  if (!found || found->timed_out) return;
  std::string_view rest = found->out;
  // Whole lines only: a line cut short by the output bound could name another process.
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    if (nl == std::string_view::npos) break;
    std::string_view line = rest.substr(0, nl);
    rest = rest.substr(nl + 1);
    auto pid = parse_pid_line(line);
    if (!pid) continue;
    // Another user's engine is never ours to stop, whatever its parent.
    if (!owned_by_current_user(*pid)) continue;
    // This runs as the program starts, and every `ps` is a process start: /proc already shows
    // which engines still have a live parent (or are gone), and those `ps` would leave alone too.
    // `ps` keeps the last word on the ones whose parent looks like process 1.
    if (parent_of(*pid) != std::optional<uint32_t>(1)) continue;
    auto parent = run_capture({"ps", "-o", "ppid=", "-p", std::to_string(*pid)}, limits);
    if (!parent || parent->timed_out) continue;
    if (core::text::trim(parent->out) != "1") continue;
    std::fprintf(stderr, "Killing orphaned sidecar PID %u\n", *pid);
    kill_pid(*pid);
  }
}

core::Expected<void> restart_app(AppHandle& app) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return core::fail(core::system_error(ec, "resolve current executable failed: " + ec.message()));
  auto child = spawn_detached({exe.string()});
  if (!child) return core::fail(child.error().code, "spawn restart process failed: " + child.error().message);
  app.request_exit(0);
  return {};
}

}  // namespace platform
