#include "platform/opener.hpp"

#include <cstring>

#include "core/process.hpp"
#include "core/runtime.hpp"

namespace platform {
namespace {

std::string describe_opener_exit(const core::ChildExit& exit) {
  if (exit.exited) return std::string(kLinkOpener) + " exited with status " + std::to_string(exit.code);
  return std::string(kLinkOpener) + " was ended by signal " + std::to_string(exit.code);
}

}  // namespace

core::Expected<void> open_link(const std::string& url, const LateOpenFailure& failed_later) {
  core::LaunchOptions options;
  options.argv = {kLinkOpener, url};
  auto started = core::launch(options);
  if (!started) {
    auto error = core::errno_error(started.error(), std::strerror(started.error()));
    return core::fail(error.code, "failed to open " + url + ": " + error.message);
  }
  // The opener hands the address to a browser and ends; a non-zero end means no browser showed
  // it. Nothing waits for it: the reaper tells us when it ends, and the report goes to the task
  // pool, off the reaper's thread.
  if (!failed_later) return {};
  const auto watch_ends = std::chrono::steady_clock::now() + kOpenerWatch;
  started->on_exit([failed_later, watch_ends](const core::ChildExit& exit) {
    if ((exit.exited && exit.code == 0) || std::chrono::steady_clock::now() > watch_ends) return;
    core::runtime::spawn([failed_later, message = describe_opener_exit(exit)] { failed_later(message); });
  });
  return {};
}

}  // namespace platform
