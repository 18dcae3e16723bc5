// The page's log commands. All run synchronously inside the dispatcher's call.
#include "commands.hpp"

#include "core/args.hpp"
#include "core/bind.hpp"
#include "core/json_bounded.hpp"
#include "core/json_bytes.hpp"
#include "log_config.hpp"
#include "log_reading.hpp"
#include "logging.hpp"

namespace logging {
namespace {

using core::CallContext;
using core::json;
using core::Result;
namespace args = core::args;
namespace cmd = core::cmd;

// Turns the raw JSON entry into a LogInput. Each failure comes back as an argument error that
// names the command and the "entry" field, whatever wording the decoder used.
core::Expected<LogInput> entry_arg(const json& entry, std::string_view cmd) {
  // Asked first, so that null is reported as a missing entry and not as a value of the wrong type.
  if (entry.is_null()) return std::unexpected(args::arg_error(cmd, "entry", args::kMissing));
  // Page input has passed a bounded decoder already; a record built elsewhere might not have.
  if (core::json_depth(entry) > core::kMaxJsonDepth)
    return std::unexpected(args::arg_error(
        cmd, "entry", "JSON nesting is deeper than " + std::to_string(core::kMaxJsonDepth) + " levels"));
  auto decoded = decode_log_input(entry);
  if (!decoded) return std::unexpected(args::arg_error(cmd, "entry", decoded.error().message));
  return decoded;
}

// Only an absent limit gets the default; an explicit 0 is passed on as 0.
std::uint64_t limit_or_default(const std::optional<std::uint64_t>& limit) {
  return limit.value_or(kDefaultRecentLogFiles);
}

}  // namespace

// The handlers capture nothing, so they hold no reference to the dispatcher or to each other; what
// they change lives behind the logging functions they call.
void register_commands(core::Dispatcher& d) {
  core::bind<cmd::AppendLog>(d, [](cmd::AppendLog in, const CallContext& ctx) -> Result {
    HALVON_TRY(entry, entry_arg(in.entry, ctx.command));
    // A failed write is answered to the page as an error; success answers null.
    if (auto written = write_log(std::move(entry)); !written) return core::fail(written.error());
    return nullptr;
  });

  core::bind<cmd::GetRuntimeLogConfig>(d, [](cmd::GetRuntimeLogConfig, const CallContext&) -> Result {
    return to_json(get_runtime_log_config());
  });

  core::bind<cmd::SetRuntimeLogConfig>(d, [](cmd::SetRuntimeLogConfig in, const CallContext&) -> Result {
    // Answers the configuration now in force, which can differ from the one asked for: false with
    // ["Warn", "bogus"] answers logToFile true and only "warn".
    return to_json(set_runtime_log_config(in.log_to_file, in.log_levels));
  });

  core::bind<cmd::GetLogPaths>(d, [](cmd::GetLogPaths, const CallContext&) -> Result {
    auto paths = get_log_paths();
    // No paths is an answer of its own here, not an empty object.
    if (!paths) return core::fail(core::ErrorCode::not_available, "failed to resolve log paths");
    return to_json(*paths);
  });

  core::bind<cmd::GetRecentRuntimeLogs>(d, [](cmd::GetRecentRuntimeLogs in, const CallContext&) -> Result {
    HALVON_TRY(files, get_recent_runtime_logs(limit_or_default(in.limit)));
    core::Json out = core::Json::array();
    // The answer takes each file's bytes over: they are never held twice.
    for (auto& f : files) out.push_back(to_json(std::move(f)));
    return out;
  });

  core::bind<cmd::CreateRecentLogsZip>(d, [](cmd::CreateRecentLogsZip in, const CallContext&) -> Result {
    HALVON_TRY(zip, create_recent_logs_zip(limit_or_default(in.limit)));
    return to_json(zip);
  });

  core::bind<cmd::OpenLogFolder>(d, [](cmd::OpenLogFolder, const CallContext&) -> Result {
    // Like append_log, this has nothing to tell on success and answers null.
    if (auto opened = open_log_folder(); !opened) return core::fail(opened.error());
    return nullptr;
  });
}

}  // namespace logging
