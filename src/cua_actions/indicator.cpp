#include "indicator.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "actions.hpp"
#include "core/atomic_file.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "cua_actions.hpp"
#include "indicator_source.hpp"

namespace cua_actions {
namespace {

bool owned_and_private(const struct stat& st) {
  return st.st_uid == geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// The build runs while the window is in use (after its first paint, or for a click): the
// compiler gets what the processor has to spare, and a compiler that hangs is stopped.
constexpr int kBuildNiceness = 10;
constexpr auto kBuildTimeLimit = std::chrono::seconds(120);
constexpr std::size_t kBuildOutputBytes = 64 * 1024;

// One build at a time: a click that comes while the helper is being built waits for that build
// instead of starting a second one. Never destroyed, as detached threads may still use it.
std::mutex& build_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

}  // namespace

std::string indicator_dir() {
  // The per-user data folder of the XDG layout: $XDG_DATA_HOME when it is an absolute path, else
  // ~/.local/share ("/tmp" standing in for an unset home).
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    auto home = core::paths::home_dir();
    base = (home && !home->empty() ? home->string() : std::string("/tmp")) + "/.local/share";
  }
  std::string dir = base + "/io.halvon.beta";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A umask of 002 would leave the folder group-writable, and the helper is only built and run
  // from a folder nobody else may change.
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)))
    chmod(dir.c_str(), st.st_mode & 07755);
  return dir;
}

std::string indicator_path() { return indicator_dir() + "/halvon-click-indicator"; }

void ensure_indicator_binary() {
  std::lock_guard lock(build_lock());
  std::string bin = indicator_path();
  struct stat st {};
  if (lstat(bin.c_str(), &st) == 0) return;  // never rebuilt once there, whatever it holds
  std::string dir = indicator_dir();
  // Building in a folder someone else controls would let them swap the source under the
  // compiler; such a folder gets no indicator.
  if (stat(dir.c_str(), &st) != 0 || !owned_and_private(st)) return;
  std::string src = bin + ".c";
  std::string tmp = bin + ".build";
  // Replaces whatever has the name, a link included, instead of writing through it.
  if (!core::write_file_atomically(src, kIndicatorSource, 0600)) return;
  unlink(tmp.c_str());
  core::CaptureLimits limits;
  limits.time_limit = kBuildTimeLimit;
  limits.max_output_bytes = kBuildOutputBytes;
  limits.niceness = kBuildNiceness;
  (void)core::run_capture({"cc", "-O2", "-o", tmp, src, "-lX11", "-lXext"}, limits);
  // Moved into place only once complete, so a click never starts a half-written file.
  if (access(tmp.c_str(), F_OK) == 0) {
    chmod(tmp.c_str(), 0755);
    if (rename(tmp.c_str(), bin.c_str()) != 0) unlink(tmp.c_str());
  }
  unlink(src.c_str());
}

core::Expected<int> open_trusted_indicator(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return core::fail(core::errno_error(err, std::strerror(err)));
  }
  struct stat st {};
  std::string refusal;
  core::ErrorCode code = core::ErrorCode::not_allowed;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    code = core::errno_error(err, "").code;
    refusal = std::strerror(err);
  } else if (!S_ISREG(st.st_mode))
    refusal = "the indicator is not a regular file";
  else if (st.st_uid != geteuid())
    refusal = "the indicator is not owned by the current user";
  else if (st.st_mode & (S_IWGRP | S_IWOTH))
    refusal = "the indicator is writable by other users";
  if (!refusal.empty()) {
    close(fd);
    return core::fail(code, refusal);
  }
  return fd;
}

IndicatorLimiter::IndicatorLimiter(std::size_t max_live) : max_live_(max_live) {}

void IndicatorLimiter::forget_ended_locked() {
  std::erase_if(live_, [](const core::Child& c) {
    auto status = c.exit_status();
    return !status || status->has_value();
  });
}

bool IndicatorLimiter::show(const Launch& launch) {
  std::lock_guard lock(mutex_);
  forget_ended_locked();
  if (live_.size() >= max_live_) return false;
  if (auto child = launch()) live_.push_back(std::move(*child));
  return true;
}

std::size_t IndicatorLimiter::live() {
  std::lock_guard lock(mutex_);
  forget_ended_locked();
  return live_.size();
}

std::optional<core::Child> launch_click_indicator(double x, double y) {
  auto fd = open_trusted_indicator(indicator_path());
  if (!fd) {
    std::fprintf(stderr, "[CUA-indicator] Failed to spawn: %s\n", fd.error().message.c_str());
    return std::nullopt;
  }
  core::LaunchOptions options;
  options.argv = {"halvon-click-indicator", shortest(x), shortest(y)};
  // The file checked above is the one run: exec goes through the same descriptor.
  options.program_fd = *fd;
  auto child = core::launch(options);
  close(*fd);
  if (!child) {
    std::fprintf(stderr, "[CUA-indicator] Failed to spawn: %s\n", std::strerror(child.error()));
    return std::nullopt;
  }
  return std::move(*child);
}

void prepare_click_indicator() {
  // Once per process start; a call that comes while the first runs waits for it.
  static std::once_flag prepared;
  std::call_once(prepared, ensure_indicator_binary);
}

void queue_click_indicator(double x, double y) {
  static IndicatorLimiter limiter(kMaxLiveIndicators);
  // Launching forks this process, which takes a few milliseconds the click should not wait for.
  static core::runtime::SerialExecutor lane(kMaxLiveIndicators);
  // A click before start-up's deferred preparation has run builds the helper first.
  lane.post([x, y] {
    prepare_click_indicator();
    limiter.show([&] { return launch_click_indicator(x, y); });
  });
}

}  // namespace cua_actions
