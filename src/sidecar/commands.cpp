// The engine host's commands: configuration and runtime requests for the engine, the requests
// that wait for the engine's answer, and the developer settings.
#include <chrono>
#include <future>

#include "api_test.hpp"
#include "core/args.hpp"
#include "core/dispatcher.hpp"
#include "core/engine_forward.hpp"
#include "core/generated/host_methods.hpp"
#include "dev_settings.hpp"
#include "reply_slots.hpp"
#include "sidecar.hpp"

namespace sidecar {
namespace {

using core::CallContext;
using core::Result;
using nlohmann::json;
namespace args = core::args;

struct ReplyTexts {
  std::string_view closed;
  std::string_view timed_out;
};

// Parks a waiter in the kind's slot, sends the request and waits for the engine's answer. The
// time-out runs from the call: a full request queue uses up the same time.
Result request_with_reply(const CallContext& ctx, ReplyKind kind, std::string_view method, json params,
                          std::chrono::seconds timeout, ReplyTexts texts) {
  using Clock = std::chrono::steady_clock;
  if (Clock::now() >= ctx.called_at + timeout)
    return core::fail(core::ErrorCode::timeout, std::string(texts.timed_out));
  const auto deadline = ctx.called_at + timeout;
  HALVON_TRY(state, core::require_state(ctx));
  std::string id = next_reply_request_id();
  params["requestId"] = id;
  // Parked before sending, so that no answer can come too early to be caught.
  std::future<json> answer = reply_slot(kind).park(id);
  if (auto sent = core::send_engine_request(ctx, core::engine_request_text(method, params), deadline);
      !sent) {
    reply_slot(kind).abandon(id);
    if (sent.error().code == core::ErrorCode::timeout && Clock::now() >= deadline)
      return core::fail(core::ErrorCode::timeout, std::string(texts.timed_out));
    return std::unexpected(std::move(sent.error()));
  }
  if (answer.wait_until(deadline) != std::future_status::ready) {
    reply_slot(kind).abandon(id);
    return core::fail(core::ErrorCode::timeout, std::string(texts.timed_out));
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // A newer request of the same kind displaced this one. The page reads the code as it reads
    // a closed engine queue: the call is over and has no result.
    return core::fail(core::ErrorCode::channel_closed, std::string(texts.closed));
  }
}

constexpr auto kEngineBound = core::Dispatcher::Order::EngineRequests;

void register_reply_commands(core::Dispatcher& d) {
  using std::chrono::seconds;
  d.bind(
      "get_config",
      [](const json&, const CallContext& ctx) -> Result {
        return request_with_reply(
            ctx, ReplyKind::Config, core::host_method::kGetConfig, json::object(), seconds(3),
            {"sidecar config response channel closed", "timed out waiting for sidecar config"});
      },
      kEngineBound);
  d.bind(
      "python_runtime_status",
      [](const json&, const CallContext& ctx) -> Result {
        return request_with_reply(
            ctx, ReplyKind::PythonRuntimeStatus, core::host_method::kPythonRuntimeStatus, json::object(),
            seconds(5),
            {"python runtime status response channel closed", "timed out waiting for python runtime status"});
      },
      kEngineBound);
  d.bind(
      "runtime_deps_status",
      [](const json& a, const CallContext& ctx) -> Result {
        HALVON_TRY(lane, args::optional<std::string>(a, "lane", ctx.command));
        return request_with_reply(
            ctx, ReplyKind::RuntimeDeps, core::host_method::kRuntimeDepsStatus,
            json{{"lane", lane.value_or("")}}, seconds(10),
            {"runtime deps status response channel closed", "timed out waiting for runtime deps status"});
      },
      kEngineBound);
  d.bind(
      "runtime_deps_gc",
      [](const json& a, const CallContext& ctx) -> Result {
        HALVON_TRY(lane, args::optional<std::string>(a, "lane", ctx.command));
        HALVON_TRY(max_age, args::optional<uint64_t>(a, "maxAgeHours", ctx.command));
        HALVON_TRY(max_entries, args::optional<uint64_t>(a, "maxEntries", ctx.command));
        json params{{"lane", lane.value_or("")},
                    {"maxAgeHours", max_age.value_or(0)},
                    {"maxEntries", max_entries.value_or(0)}};
        return request_with_reply(
            ctx, ReplyKind::RuntimeDeps, core::host_method::kRuntimeDepsGC, std::move(params), seconds(30),
            {"runtime deps gc response channel closed", "timed out waiting for runtime deps gc"});
      },
      kEngineBound);
  d.bind(
      "runtime_deps_ensure",
      [](const json& a, const CallContext& ctx) -> Result {
        HALVON_TRY(lane, args::required<std::string>(a, "lane", ctx.command));
        HALVON_TRY(deps, args::present(a, "deps", ctx.command));
        HALVON_TRY(trace_id, args::optional<std::string>(a, "traceId", ctx.command));
        HALVON_TRY(bootstrap_only, args::optional<bool>(a, "bootstrapOnly", ctx.command));
        json params{{"bootstrapOnly", bootstrap_only.value_or(false)},
                    {"deps", std::move(deps)},
                    {"lane", lane},
                    {"traceId", trace_id.value_or("")}};
        return request_with_reply(
            ctx, ReplyKind::RuntimeDeps, core::host_method::kRuntimeDepsEnsure, std::move(params),
            seconds(300),
            {"runtime deps ensure response channel closed", "timed out waiting for runtime deps ensure"});
      },
      kEngineBound);
  d.bind(
      "run_script",
      [](const json& a, const CallContext& ctx) -> Result {
        HALVON_TRY(lane, args::required<std::string>(a, "lane", ctx.command));
        HALVON_TRY(script, args::optional<std::string>(a, "script", ctx.command));
        HALVON_TRY(file_path, args::optional<std::string>(a, "filePath", ctx.command));
        HALVON_TRY(script_args, args::optional<std::vector<std::string>>(a, "args", ctx.command));
        HALVON_TRY(deps, args::optional<json>(a, "deps", ctx.command));
        HALVON_TRY(timeout, args::optional<uint64_t>(a, "timeout", ctx.command));
        HALVON_TRY(env, args::optional<json>(a, "env", ctx.command));
        HALVON_TRY(trace_id, args::optional<std::string>(a, "traceId", ctx.command));
        json params{{"args", script_args.value_or(std::vector<std::string>{})},
                    {"deps", deps.value_or(json::array())},
                    {"env", env.value_or(json::object())},
                    {"file_path", file_path.value_or("")},
                    {"lane", lane},
                    {"script", script.value_or("")},
                    {"timeout", timeout.value_or(0)},
                    {"traceId", trace_id.value_or("")}};
        return request_with_reply(
            ctx, ReplyKind::RunScript, core::host_method::kRunScript, std::move(params), seconds(600),
            {"run script response channel closed", "timed out waiting for run script response"});
      },
      kEngineBound);
}

void register_forwarding_commands(core::Dispatcher& d) {
  d.bind(
      "set_config",
      [](const json& a, const CallContext& ctx) -> Result {
        HALVON_TRY(key, args::required<std::string>(a, "key", ctx.command));
        HALVON_TRY(value, args::present(a, "value", ctx.command));
        HALVON_TRY(trace_id, args::optional<std::string>(a, "traceId", ctx.command));
        HALVON_TRY(managed, args::optional<bool>(a, "managed", ctx.command));
        json params{{"key", key},
                    {"managed", managed.value_or(false)},
                    {"traceId", nullptr},
                    {"value", std::move(value)}};
        if (trace_id) params["traceId"] = *trace_id;
        return core::forward_to_engine(ctx, core::host_method::kSetConfig, std::move(params));
      },
      kEngineBound);
  d.bind(
      "python_runtime_warmup",
      [](const json&, const CallContext& ctx) -> Result {
        return core::forward_to_engine(ctx, core::host_method::kPythonRuntimeWarmup, json::object());
      },
      kEngineBound);
  // Git is installed by the engine itself; the native side only asks for it.
  d.bind(
      "install_git",
      [](const json&, const CallContext& ctx) -> Result {
        return core::forward_to_engine(ctx, core::host_method::kInstallGit, json::object());
      },
      kEngineBound);
}

}  // namespace

void register_commands(core::Dispatcher& d) {
  register_reply_commands(d);
  register_forwarding_commands(d);
  d.bind("test_api", [](const json& a, const CallContext& ctx) -> Result {
    HALVON_TRY(api_key, args::required<std::string>(a, "apiKey", ctx.command));
    HALVON_TRY(base_url, args::required<std::string>(a, "baseUrl", ctx.command));
    HALVON_TRY(model, args::optional<std::string>(a, "model", ctx.command));
    HALVON_TRY(language, args::optional<std::string>(a, "language", ctx.command));
    return test_api(api_key, base_url, model, language);
  });
  d.bind("load_dev_settings", [](const json&, const CallContext&) -> Result { return load_dev_settings(); });
  d.bind("save_dev_settings", [](const json& a, const CallContext& ctx) -> Result {
    HALVON_TRY(text, args::required<std::string>(a, "json", ctx.command));
    auto saved = save_dev_settings(text);
    if (!saved) return core::fail(saved.error());
    return nullptr;
  });
}

}  // namespace sidecar
