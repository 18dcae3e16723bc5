// The computer-use commands of the page: the two decisions forwarded to the engine, and the
// takeover overlay.
#include "core/bind.hpp"
#include "core/engine_forward.hpp"
#include "core/generated/host_methods.hpp"
#include "cua_actions.hpp"
#include "overlay.hpp"

namespace cua_actions {

using core::CallContext;
using core::Result;
using nlohmann::json;
namespace cmd = core::cmd;

void register_commands(core::Dispatcher& d) {
  core::bind<cmd::CuaWaitDecision>(
      d,
      [](cmd::CuaWaitDecision in, const CallContext& ctx) -> Result {
        // Only the exact word ends the run; anything else the page sends means go on.
        std::string normalised = in.decision == "end" ? "end" : "continue";
        return core::forward_to_engine(ctx, core::host_method::kCuaWaitDecision,
                                       {{"decision", normalised}, {"requestId", in.request_id}});
      },
      core::Dispatcher::Order::EngineRequests);

  core::bind<cmd::AbortCua>(
      d,
      [](cmd::AbortCua in, const CallContext& ctx) -> Result {
        return core::forward_to_engine(ctx, core::host_method::kAbortCua,
                                       {{"sessionId", in.session_id ? json(*in.session_id) : json(nullptr)}});
      },
      core::Dispatcher::Order::EngineRequests);

  core::bind<cmd::SetCuaTakeoverOverlay>(d, [](cmd::SetCuaTakeoverOverlay in, const CallContext&) -> Result {
    auto done = set_cua_takeover_overlay(in.enabled, in.display_id);
    if (!done) return core::fail(done.error());
    return nullptr;
  });
}

}  // namespace cua_actions
