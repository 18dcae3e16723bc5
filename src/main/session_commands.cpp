/*
 * Binds one handler for each row of the forward table; the handler passes its row, the arguments
 * and the context to run_forward.
 */
#include "session_commands.hpp"

#include "dispatcher.hpp"
#include "session/forward_spec.hpp"

namespace app {

void register_session_commands(Dispatcher& dispatcher) {
  // Must stay a reference: the handlers capture it, and a per-iteration copy would dangle.
  for (const auto& spec : session::forward_specs())
    dispatcher.bind(spec.command, [&spec](const json& args, const CallContext& ctx) {
      return session::run_forward(spec, args, ctx);
    });
}

}  // namespace app
