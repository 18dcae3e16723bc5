/*
 * Binds each row of the forwarding table to the dispatcher under its command name, with
 * run_forward as the shared handler.
 */
#include "core/dispatcher.hpp"
#include "session/forward_command.hpp"
#include "session/session.hpp"

namespace session {

using namespace core;

void register_commands(Dispatcher& dispatcher) {
  // Handlers keep a reference to their row, so the table must outlive the bindings.
  for (const auto& entry : session::forward_commands())
    dispatcher.bind(
        entry.command,
        [&entry](const json& args, const CallContext& ctx) { return session::run_forward(entry, args, ctx); },
        Dispatcher::Order::EngineRequests);
}

}  // namespace session
