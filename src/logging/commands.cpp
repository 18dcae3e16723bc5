// The page's log commands. All run synchronously inside the dispatcher's call.
#include "commands.hpp"

#include "core/args.hpp"
#include "core/dispatcher.hpp"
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

core::Expected<LogInput> entry_arg(const json& a, std::string_view cmd) {
  HALVON_TRY(entry, args::required<json>(a, "entry", cmd));
  // Page input has passed a bounded decoder already; a record built elsewhere might not have.
  if (core::json_depth(entry) > core::kMaxJsonDepth)
    return std::unexpected(args::arg_error(
        cmd, "entry", "JSON nesting is deeper than " + std::to_string(core::kMaxJsonDepth) + " levels"));
  auto decoded = decode_log_input(entry);
  if (!decoded) return std::unexpected(args::arg_error(cmd, "entry", decoded.error().message));
  return decoded;
}

core::Expected<std::uint64_t> limit_arg(const json& a, std::string_view cmd) {
  auto limit = args::optional<std::uint64_t>(a, "limit", cmd);
  if (!limit) return std::unexpected(limit.error());
  return limit->value_or(kDefaultRecentLogFiles);
}

}  // namespace

void register_commands(core::Dispatcher& d) {
  d.bind("append_log", [](const json& a, const CallContext& ctx) -> Result {
    HALVON_TRY(entry, entry_arg(a, ctx.command));
    if (auto written = write_log(std::move(entry)); !written) return core::fail(written.error());
    return nullptr;
  });

  d.bind("get_runtime_log_config",
         [](const json&, const CallContext&) -> Result { return to_json(get_runtime_log_config()); });

  d.bind("set_runtime_log_config", [](const json& a, const CallContext& ctx) -> Result {
    HALVON_TRY(log_to_file, args::required<bool>(a, "logToFile", ctx.command));
    HALVON_TRY(levels, args::required<std::vector<std::string>>(a, "logLevels", ctx.command));
    return to_json(set_runtime_log_config(log_to_file, levels));
  });

  d.bind("get_log_paths", [](const json&, const CallContext&) -> Result {
    auto paths = get_log_paths();
    if (!paths) return core::fail(core::ErrorCode::not_available, "failed to resolve log paths");
    return to_json(*paths);
  });

  d.bind("get_recent_runtime_logs", [](const json& a, const CallContext& ctx) -> Result {
    HALVON_TRY(limit, limit_arg(a, ctx.command));
    HALVON_TRY(files, get_recent_runtime_logs(limit));
    core::Json out = core::Json::array();
    // The answer takes each file's bytes over: they are never held twice.
    for (auto& f : files) out.push_back(to_json(std::move(f)));
    return out;
  });

  d.bind("create_recent_logs_zip", [](const json& a, const CallContext& ctx) -> Result {
    HALVON_TRY(limit, limit_arg(a, ctx.command));
    HALVON_TRY(zip, create_recent_logs_zip(limit));
    return to_json(zip);
  });

  d.bind("open_log_folder", [](const json&, const CallContext&) -> Result {
    if (auto opened = open_log_folder(); !opened) return core::fail(opened.error());
    return nullptr;
  });
}

}  // namespace logging
