// The commands whose behaviour lives in the application core itself.
#include "args.hpp"
#include "dispatcher.hpp"
#include "process_control.hpp"

namespace app {

void register_core_commands(Dispatcher& d) {
  d.bind("ping", [](const json&, const CallContext&) -> Result { return "pong"; });

  d.bind("stop_process", [](const json& a, const CallContext& ctx) -> Result {
    HALVON_TRY(pid, args::required<uint32_t>(a, "pid", ctx.command));
    kill_pid(pid);
    return nullptr;
  });

  d.bind("restart_app", [](const json&, const CallContext& ctx) -> Result {
    // restart_app takes a reference, so the handle is checked first; a call made without an
    // application gets an error text instead of a null dereference.
    if (!ctx.app) return fail("application handle is not available");
    auto restarted = restart_app(*ctx.app);
    // A failed restart is answered with restart_app's own error text.
    if (!restarted) return fail(restarted.error());
    return nullptr;
  });
}

}  // namespace app
