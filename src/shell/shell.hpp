#pragma once
// The window shell on GTK 3 and WebKitGTK 4.1: the main window hosting the embedded front end,
// the page bridge (commands and events), built-in commands with their permissions, dialogs,
// the opener, global shortcuts and file drops.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/thread_affinity.hpp"

namespace core {
class AppHandle;
class Dispatcher;
}  // namespace core
namespace app_config {
struct Context;
}

namespace shell {

enum class RunEvent { Ready, ExitRequested, Exit };

struct Callbacks {
  // The setup hook: called once on the main thread when the loop is ready and the main window
  // exists.
  std::function<void(core::AppHandle&)> setup;
  // Every run event; the exit event comes last, before run() returns.
  std::function<void(core::AppHandle&, RunEvent)> on_run_event;
  // Every press and release of a registered global shortcut.
  std::function<void(core::AppHandle&, std::string_view shortcut, bool pressed)> on_global_shortcut;
  // Called once on the main thread when the program's own page (its origin, not a WebDriver's
  // "about:blank") has first finished loading, or failed to: warm-ups the first paint does not
  // need start here, so that they do not compete with it.
  std::function<void(core::AppHandle&)> after_first_load;
};

// Builds the application from the generated context and runs its event loop on the calling (main)
// thread until the application exits: the last window closed, an exit request through the
// application handle, or SIGINT/SIGTERM/SIGHUP. Creates the window "main" (under WebDriver, the
// view the driver asks for), then calls the setup hook once. Returns the exit code that was asked
// for, or an error when the application cannot be built (no display). The calling thread becomes
// the main thread.
HALVON_MAIN_THREAD core::Expected<int> run(const app_config::Context& context, core::Dispatcher& dispatcher,
                                           const Callbacks& callbacks);

// The windowed program's application handle. It exists before run() starts, so that it can be
// handed to the dispatcher before any page can invoke a command.
HALVON_ANY_THREAD core::AppHandle& app_handle();

// Registers a system-wide shortcut ("CommandOrControl+Shift+2") on X11 while run() is active;
// presses and releases reach Callbacks::on_global_shortcut.
HALVON_MAIN_THREAD core::Expected<void> register_global_shortcut(std::string_view accelerator);

}  // namespace shell
