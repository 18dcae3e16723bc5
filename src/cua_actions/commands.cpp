// The computer-use commands of the page: the two decisions forwarded to the engine, and the
// takeover overlay.
#include "core/args.hpp"
#include "core/dispatcher.hpp"
#include "core/engine_forward.hpp"
#include "core/generated/host_methods.hpp"
#include "cua_actions.hpp"
#include "overlay.hpp"

namespace cua_actions {

using core::CallContext;
using core::Result;
using nlohmann::json;

void register_commands(core::Dispatcher& d) {
  d.bind(
      "cua_wait_decision",
      [](const json& args, const CallContext& ctx) -> Result {
        HALVON_TRY(request_id, core::args::required<std::string>(args, "requestId", ctx.command));
        HALVON_TRY(decision, core::args::required<std::string>(args, "decision", ctx.command));
        // Only the exact word ends the run; anything else the page sends means go on.
        std::string normalised = decision == "end" ? "end" : "continue";
        return core::forward_to_engine(ctx, core::host_method::kCuaWaitDecision,
                                       {{"decision", normalised}, {"requestId", request_id}});
      },
      core::Dispatcher::Order::EngineRequests);

  d.bind(
      "abort_cua",
      [](const json& args, const CallContext& ctx) -> Result {
        HALVON_TRY(session_id, core::args::optional<std::string>(args, "sessionId", ctx.command));
        return core::forward_to_engine(ctx, core::host_method::kAbortCua,
                                       {{"sessionId", session_id ? json(*session_id) : json(nullptr)}});
      },
      core::Dispatcher::Order::EngineRequests);

  d.bind("set_cua_takeover_overlay", [](const json& args, const CallContext& ctx) -> Result {
    HALVON_TRY(enabled, core::args::required<bool>(args, "enabled", ctx.command));
    HALVON_TRY(display_id, core::args::optional<std::string>(args, "displayId", ctx.command));
    auto done = set_cua_takeover_overlay(enabled, display_id);
    if (!done) return core::fail(done.error());
    return nullptr;
  });
}

}  // namespace cua_actions
