/*
 * Fills one dispatcher with the commands of all areas, calling their register functions one after
 * another.
 */
#include "cua_actions/cua_actions.hpp"
#include "dispatcher.hpp"
#include "logging/commands.hpp"
#include "notifications.hpp"
#include "session_commands.hpp"
#include "sidecar/sidecar.hpp"
#include "workspace_scan/workspace_scan.hpp"

namespace app {

// Declared by hand, so it must match the definition in core_commands.cpp; a different parameter
// list would fail only at link time.
void register_core_commands(Dispatcher& d);

void register_all_commands(Dispatcher& d) {
  register_core_commands(d);
  register_desktop_commands(d);
  register_session_commands(d);
  logging::register_commands(d);
  sidecar::register_commands(d);
  workspace_scan::register_commands(d);
  cua_actions::register_commands(d);
}

}  // namespace app
