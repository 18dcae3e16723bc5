#include "core/bind.hpp"
#include "core/json_bytes.hpp"
#include "logging/logging.hpp"
#include "update/artifacts.hpp"
#include "update/install.hpp"
#include "update/jobs.hpp"
#include "update/progress.hpp"
#include "update/sources.hpp"
#include "update/update.hpp"

namespace update {
namespace cmd = core::cmd;

void register_commands(core::Dispatcher& d) {
  core::bind<cmd::CheckForUpdate>(
      d, [](cmd::CheckForUpdate, const core::CallContext&) -> core::Result { return check_for_update(); });
  // The page polls this while a download runs: a copy of the record under its lock.
  core::bind<cmd::GetUpdateDownloadProgress>(
      d, [](cmd::GetUpdateDownloadProgress, const core::CallContext&) -> core::Result {
        return to_json(get_update_download_progress());
      });
  core::bind<cmd::ConsumeUpdateFailureNotice>(
      d, [](cmd::ConsumeUpdateFailureNotice, const core::CallContext&) -> core::Result {
        return consume_update_failure_notice();
      });
  core::bind<cmd::PrefetchUpdateArtifact>(
      d, [](cmd::PrefetchUpdateArtifact, const core::CallContext&) -> core::Result {
        auto r = prefetch_update_artifact_impl();
        if (!r) return core::fail(r.error());
        return nullptr;
      });
  core::bind<cmd::PrefetchUpdateArtifactAsync>(
      d, [](cmd::PrefetchUpdateArtifactAsync, const core::CallContext&) -> core::Result {
        return prefetch_update_artifact_async();
      });
  // Without an installer named, the latest release is installed (an empty path).
  core::bind<cmd::InstallUpdateAndRestart>(
      d, [](cmd::InstallUpdateAndRestart in, const core::CallContext& ctx) -> core::Result {
        auto r = install_update_and_restart(ctx.app, in.artifact_path.value_or(""));
        if (!r) return core::fail(r.error());
        return nullptr;
      });
  core::bind<cmd::InstallUpdateAndRestartAsync>(
      d, [](cmd::InstallUpdateAndRestartAsync in, const core::CallContext& ctx) -> core::Result {
        return install_update_and_restart_async(ctx.app, in.artifact_path.value_or(""));
      });
}

bool stop_background_work(std::chrono::milliseconds limit) {
  if (stop_update_jobs(limit)) return true;
  // The job is left to the process's end: whatever it was writing may be cut off, so say so.
  logging::log_with_level(logging::kWarn, "updater", "update.stop_timeout",
                          "An update job was still running " + std::to_string(limit.count()) +
                              " ms after it was asked to stop; it ends with the app");
  return false;
}

}  // namespace update
