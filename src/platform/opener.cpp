#include "platform/opener.hpp"

#include <cstring>
#include <memory>

#include "core/process.hpp"
#include "core/runtime.hpp"

namespace platform {
namespace {

std::string describe_opener_exit(const core::ChildExit& exit) {
  if (exit.exited) return std::string(kLinkOpener) + " exited with status " + std::to_string(exit.code);
  return std::string(kLinkOpener) + " was ended by signal " + std::to_string(exit.code);
}

bool ended_well(const core::ChildExit& exit) { return exit.exited && exit.code == 0; }

core::Expected<core::Child> start_opener(const std::string& url) {
  core::LaunchOptions options;
  options.argv = {kLinkOpener, url};
  auto started = core::launch(options);
  if (!started) {
    auto error = core::errno_error(started.error(), std::strerror(started.error()));
    return core::fail(error.code, "failed to open " + url + ": " + error.message);
  }
  return std::move(*started);
}

// The opener hands the address to a browser and ends; a non-zero end means no browser showed it.
// Nothing waits for it: the reaper tells us when it ends, and the report goes to the task pool,
// off the reaper's thread.
void watch_for_late_failure(const core::Child& opener, const LateOpenFailure& failed_later) {
  if (!failed_later) return;
  const auto watch_ends = std::chrono::steady_clock::now() + kOpenerWatch;
  opener.on_exit([failed_later, watch_ends](const core::ChildExit& exit) {
    if (ended_well(exit) || std::chrono::steady_clock::now() > watch_ends) return;
    core::runtime::spawn([failed_later, message = describe_opener_exit(exit)] { failed_later(message); });
  });
}

}  // namespace

core::Expected<void> open_link(const std::string& url, const LateOpenFailure& failed_later) {
  HALVON_TRY(opener, start_opener(url));
  watch_for_late_failure(opener, failed_later);
  return {};
}

void open_link_answered(const std::string& url, std::chrono::milliseconds wait, const OpenAnswer& answered,
                        const LateOpenFailure& failed_later) {
  auto started = start_opener(url);
  if (!started) return answered(core::fail(std::move(started.error())));
  // The wait runs on the task pool, which grows while its threads wait; the caller (the page's
  // bridge on the main thread) goes on at once.
  auto opener = std::make_shared<core::Child>(std::move(*started));
  auto answer = [opener, url, wait, answered, failed_later] {
    auto end = opener->wait_for(wait);
    if (!end) {
      watch_for_late_failure(*opener, failed_later);
      return answered({});
    }
    if (ended_well(*end)) return answered({});
    answered(
        core::fail(core::ErrorCode::failed, "failed to open " + url + ": " + describe_opener_exit(*end)));
  };
  // Shutting down: the opener started, which is all that can be said now.
  if (!core::runtime::spawn(answer)) answered({});
}

}  // namespace platform
