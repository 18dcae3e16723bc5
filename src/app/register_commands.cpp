// The one place that knows every module: each binds its own commands on the dispatcher.
#include "app/register_commands.hpp"

#include "account/account.hpp"
#include "attachments/attachments.hpp"
#include "core/bind.hpp"
#include "cua_actions/cua_actions.hpp"
#include "logging/commands.hpp"
#include "notifications/notifications.hpp"
#include "platform/platform.hpp"
#include "session/session.hpp"
#include "sidecar/sidecar.hpp"
#include "update/update.hpp"
#include "workspace_scan/workspace_scan.hpp"

namespace app {

// main calls this before shell::run starts the event loop, so the commands are bound before the
// page can invoke one. A new module needs its call added here, or its commands stay unknown to the
// dispatcher.
void register_all_commands(core::Dispatcher& d) {
  // Bound here directly rather than through a module's register_commands; the answer uses neither
  // the arguments nor the call context.
  core::bind<core::cmd::Ping>(
      d, [](core::cmd::Ping, const core::CallContext&) -> core::Result { return "pong"; });
  platform::register_commands(d);
  notifications::register_commands(d);
  session::register_commands(d);
  logging::register_commands(d);
  sidecar::register_commands(d);
  workspace_scan::register_commands(d);
  cua_actions::register_commands(d);
  account::register_commands(d);
  attachments::register_commands(d);
  update::register_commands(d);
}

}  // namespace app
