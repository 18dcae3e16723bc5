#include "platform/process_control.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "core/app_handle.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace platform {

using namespace core;
namespace {

bool owned_by_current_user(uint32_t pid) {
  struct stat st {};
  std::string path = "/proc/" + std::to_string(pid);
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

}  // namespace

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

void kill_orphaned_engines() {
  auto found = run_capture({"pgrep", "-f", std::string(kEngineScriptName)});
  if (!found) return;
  std::string_view rest = found->out;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    auto pid = parse_pid_line(line);
    if (!pid) continue;
    auto parent = run_capture({"ps", "-o", "ppid=", "-p", std::to_string(*pid)});
    if (!parent) continue;
    if (core::text::trim(parent->out) != "1") continue;
    // Another user's engine is never ours to stop, whatever its parent.
    if (!owned_by_current_user(*pid)) continue;
    std::fprintf(stderr, "Killing orphaned sidecar PID %u\n", *pid);
    kill_pid(*pid);
  }
}

std::expected<void, std::string> restart_app(AppHandle& app) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("resolve current executable failed: " + ec.message());
  auto child = spawn_detached({exe.string()});
  if (!child) return std::unexpected("spawn restart process failed: " + child.error());
  app.request_exit(0);
  return {};
}

}  // namespace platform
