#include "core/args.hpp"
#include "core/dispatcher.hpp"
#include "core/json_bytes.hpp"
#include "logging/logging.hpp"
#include "update/artifacts.hpp"
#include "update/install.hpp"
#include "update/jobs.hpp"
#include "update/progress.hpp"
#include "update/sources.hpp"
#include "update/update.hpp"

namespace update {
namespace {

// The installer the page names; absent or null means the latest release (empty text).
core::Expected<std::string> artifact_path_arg(const core::json& args, std::string_view cmd) {
  const core::json* v = core::args::find(args, "artifactPath");
  if (!v || v->is_null()) return std::string();
  if (!v->is_string())
    return std::unexpected(core::args::arg_error(cmd, "artifactPath", core::args::wrong_type("string", *v)));
  return v->get<std::string>();
}

}  // namespace

void register_commands(core::Dispatcher& d) {
  d.bind("check_for_update",
         [](const core::json&, const core::CallContext&) -> core::Result { return check_for_update(); });
  // The page polls this while a download runs: a copy of the record under its lock.
  d.bind(
      "get_update_download_progress",
      [](const core::json&, const core::CallContext&) -> core::Result {
        return to_json(get_update_download_progress());
      },
      core::Dispatcher::Order::Free, core::Dispatcher::Cost::Instant);
  d.bind("consume_update_failure_notice", [](const core::json&, const core::CallContext&) -> core::Result {
    return consume_update_failure_notice();
  });
  d.bind("prefetch_update_artifact", [](const core::json&, const core::CallContext&) -> core::Result {
    auto r = prefetch_update_artifact_impl();
    if (!r) return core::fail(r.error());
    return nullptr;
  });
  d.bind("prefetch_update_artifact_async", [](const core::json&, const core::CallContext&) -> core::Result {
    return prefetch_update_artifact_async();
  });
  d.bind("install_update_and_restart",
         [](const core::json& args, const core::CallContext& ctx) -> core::Result {
           HALVON_TRY(path, artifact_path_arg(args, ctx.command));
           auto r = install_update_and_restart(ctx.app, path);
           if (!r) return core::fail(r.error());
           return nullptr;
         });
  d.bind("install_update_and_restart_async",
         [](const core::json& args, const core::CallContext& ctx) -> core::Result {
           HALVON_TRY(path, artifact_path_arg(args, ctx.command));
           return install_update_and_restart_async(ctx.app, path);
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
