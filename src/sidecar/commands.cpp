// The engine host's commands: configuration and runtime requests for the engine, the requests
// that wait for the engine's answer, and the developer settings.
#include <chrono>
#include <future>

#include "api_test.hpp"
#include "core/bind.hpp"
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
namespace cmd = core::cmd;

// Error texts for the two ways a wait ends without an answer. They are views, so the text must
// outlive the wait; the callers pass string literals.
struct ReplyTexts {
  std::string_view closed;
  std::string_view timed_out;
};

// Parks a waiter in the kind's slot, sends the request and waits for the engine's answer. The
// time-out runs from the call: a full request queue uses up the same time.
Result request_with_reply(const CallContext& ctx, ReplyKind kind, std::string_view method, json params,
                          std::chrono::seconds timeout, ReplyTexts texts) {
  using Clock = std::chrono::steady_clock;
  // Checked before anything is parked, so a call whose time is already used up does not displace a
  // waiter that may still get its answer. With a 3 s time-out, a call made at 0 s that first runs
  // at 3 s ends here.
  if (Clock::now() >= ctx.called_at + timeout)
    return core::fail(core::ErrorCode::timeout, std::string(texts.timed_out));
  const auto deadline = ctx.called_at + timeout;
  HALVON_TRY(state, core::require_state(ctx));
  std::string id = next_reply_request_id();
  // Set after the caller's fields, so this id wins over any "requestId" among them.
  // ReplySlot::resolve compares the id the engine echoes with the parked one. `params` has to be
  // an object for this.
  params["requestId"] = id;
  // Parked before sending, so that no answer can come too early to be caught.
  std::future<json> answer = reply_slot(kind).park(id);
  // The send shares the deadline with the wait below, so time spent getting into the queue
  // shortens the time left for the answer.
  if (auto sent = core::send_engine_request(ctx, core::engine_request_text(method, params), deadline);
      !sent) {
    // The request did not go out, so the waiter is taken back. If a newer request already holds
    // the slot, the ids differ and abandon leaves that one alone.
    reply_slot(kind).abandon(id);
    // A time-out is given this command's own text once the deadline has really passed; any other
    // failure of the send goes to the caller unchanged.
    if (sent.error().code == core::ErrorCode::timeout && Clock::now() >= deadline)
      return core::fail(core::ErrorCode::timeout, std::string(texts.timed_out));
    return std::unexpected(std::move(sent.error()));
  }
  if (answer.wait_until(deadline) != std::future_status::ready) {
    // An answer that comes after this finds no waiter, or one with another id, and is dropped by
    // resolve.
    reply_slot(kind).abandon(id);
    return core::fail(core::ErrorCode::timeout, std::string(texts.timed_out));
  }
  // The future also becomes ready when its promise is destroyed without a value, by a newer park
  // or by cancel_pending_responses. get() then throws, which the handler turns into the "closed"
  // error.
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // A newer request of the same kind displaced this one. The page reads the code as it reads
    // a closed engine queue: the call is over and has no result.
    return core::fail(core::ErrorCode::channel_closed, std::string(texts.closed));
  }
}

// Passed to each bind whose command sends to the engine; the commands answered in the host itself
// are bound without it.
constexpr auto kEngineBound = core::Dispatcher::Order::EngineRequests;

// These commands differ only in slot, method, parameters, time-out and texts. The three
// runtime-deps commands share one slot: if a status request parks while an ensure is still
// waiting, the ensure ends with channel_closed.
void register_reply_commands(core::Dispatcher& d) {
  using std::chrono::seconds;
  core::bind<cmd::GetConfig>(
      d,
      [](cmd::GetConfig, const CallContext& ctx) -> Result {
        return request_with_reply(
            ctx, ReplyKind::Config, core::host_method::kGetConfig, json::object(), seconds(3),
            {"sidecar config response channel closed", "timed out waiting for sidecar config"});
      },
      kEngineBound);
  core::bind<cmd::PythonRuntimeStatus>(
      d,
      [](cmd::PythonRuntimeStatus, const CallContext& ctx) -> Result {
        return request_with_reply(
            ctx, ReplyKind::PythonRuntimeStatus, core::host_method::kPythonRuntimeStatus, json::object(),
            seconds(5),
            {"python runtime status response channel closed", "timed out waiting for python runtime status"});
      },
      kEngineBound);
  core::bind<cmd::RuntimeDepsStatus>(
      d,
      [](cmd::RuntimeDepsStatus in, const CallContext& ctx) -> Result {
        return request_with_reply(
            ctx, ReplyKind::RuntimeDeps, core::host_method::kRuntimeDepsStatus,
            json{{"lane", in.lane.value_or("")}}, seconds(10),
            {"runtime deps status response channel closed", "timed out waiting for runtime deps status"});
      },
      kEngineBound);
  core::bind<cmd::RuntimeDepsGc>(
      d,
      [](cmd::RuntimeDepsGc in, const CallContext& ctx) -> Result {
        // Absent limits are sent as 0, so the engine cannot tell "not given" from an explicit 0.
        json params{{"lane", in.lane.value_or("")},
                    {"maxAgeHours", in.max_age_hours.value_or(0)},
                    {"maxEntries", in.max_entries.value_or(0)}};
        return request_with_reply(
            ctx, ReplyKind::RuntimeDeps, core::host_method::kRuntimeDepsGC, std::move(params), seconds(30),
            {"runtime deps gc response channel closed", "timed out waiting for runtime deps gc"});
      },
      kEngineBound);
  core::bind<cmd::RuntimeDepsEnsure>(
      d,
      [](cmd::RuntimeDepsEnsure in, const CallContext& ctx) -> Result {
        json params{{"bootstrapOnly", in.bootstrap_only.value_or(false)},
                    {"deps", std::move(in.deps)},
                    {"lane", in.lane},
                    {"traceId", in.trace_id.value_or("")}};
        // At 300 s this waits far longer than the 10 s of the status request, though both use the
        // same slot.
        return request_with_reply(
            ctx, ReplyKind::RuntimeDeps, core::host_method::kRuntimeDepsEnsure, std::move(params),
            seconds(300),
            {"runtime deps ensure response channel closed", "timed out waiting for runtime deps ensure"});
      },
      kEngineBound);
  core::bind<cmd::RunScript>(
      d,
      [](cmd::RunScript in, const CallContext& ctx) -> Result {
        // Every key is sent, with an empty value or 0 for what the caller left out, so the engine
        // sees one fixed shape.
        json params{{"args", in.args.value_or(std::vector<std::string>{})},
                    {"deps", in.deps.value_or(json::array())},
                    {"env", in.env.value_or(json::object())},
                    {"file_path", in.file_path.value_or("")},
                    {"lane", in.lane},
                    {"script", in.script.value_or("")},
                    {"timeout", in.timeout.value_or(0)},
                    {"traceId", in.trace_id.value_or("")}};
        // The 600 s limit the host's wait and do not depend on the script's own "timeout", which
        // is only passed on. A script allowed to run longer can still be running when this call
        // reports a time-out.
        return request_with_reply(
            ctx, ReplyKind::RunScript, core::host_method::kRunScript, std::move(params), seconds(600),
            {"run script response channel closed", "timed out waiting for run script response"});
      },
      kEngineBound);
}

// No waiter is parked for these: the caller gets what forward_to_engine returns, not an answer the
// engine sends later through a reply slot.
void register_forwarding_commands(core::Dispatcher& d) {
  core::bind<cmd::SetConfig>(
      d,
      [](cmd::SetConfig in, const CallContext& ctx) -> Result {
        // "traceId" starts as null and is filled in below when given, so the key is present either
        // way. The reply commands send "" for an absent one instead.
        json params{{"key", in.key},
                    {"managed", in.managed.value_or(false)},
                    {"traceId", nullptr},
                    {"value", std::move(in.value)}};
        if (in.trace_id) params["traceId"] = *in.trace_id;
        return core::forward_to_engine(ctx, core::host_method::kSetConfig, std::move(params));
      },
      kEngineBound);
  core::bind<cmd::PythonRuntimeWarmup>(
      d,
      [](cmd::PythonRuntimeWarmup, const CallContext& ctx) -> Result {
        return core::forward_to_engine(ctx, core::host_method::kPythonRuntimeWarmup, json::object());
      },
      kEngineBound);
  // Git is installed by the engine itself; the native side only asks for it.
  core::bind<cmd::InstallGit>(
      d,
      [](cmd::InstallGit, const CallContext& ctx) -> Result {
        return core::forward_to_engine(ctx, core::host_method::kInstallGit, json::object());
      },
      kEngineBound);
}

}  // namespace

// The commands bound directly here need no running engine: they call the API test or work on the
// settings file in the host.
void register_commands(core::Dispatcher& d) {
  register_reply_commands(d);
  register_forwarding_commands(d);
  core::bind<cmd::TestApi>(d, [](cmd::TestApi in, const CallContext&) -> Result {
    return test_api(in.api_key, in.base_url, in.model, in.language);
  });
  // The result is the file's text as one string, not parsed JSON; a missing file gives "" rather
  // than an error.
  core::bind<cmd::LoadDevSettings>(
      d, [](cmd::LoadDevSettings, const CallContext&) -> Result { return load_dev_settings(); });
  core::bind<cmd::SaveDevSettings>(d, [](cmd::SaveDevSettings in, const CallContext&) -> Result {
    auto saved = save_dev_settings(in.json);
    if (!saved) return core::fail(saved.error());
    return nullptr;
  });
}

}  // namespace sidecar
