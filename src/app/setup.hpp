#pragma once
// The setup hook that wires the running application together, the abort-shortcut handler and the
// exit handler.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace core {
class AppHandle;
class Dispatcher;
}  // namespace core

namespace app {

using core::AppHandle;
using core::Dispatcher;

inline constexpr std::string_view kAbortShortcut = "CommandOrControl+Shift+2";

struct SetupHooks {
  // Registers a system-wide shortcut on the main thread and waits for the outcome. Absent where
  // no window shell runs (the test driver); registration then fails with a clear reason.
  std::function<core::Expected<void>(std::string_view accelerator)> register_shortcut;
};

// Sends what escapes a guarded callback to the runtime log (and standard error), as
// "app.callback_failed". Called first thing in each program.
void report_failures_to_log();

// Lets the allocator keep freed memory for the next large answer instead of giving it back to
// the system at once. Called first thing in each program, before any thread starts.
void keep_freed_memory_for_reuse();

// Gives the memory that start-up used and freed in the main heap back to the system (glibc trims
// only that one on request). The limits above keep it otherwise, though nothing may need it again
// while the program sits idle.
// Called once start-up has settled (the page loaded, the screen capture prepared).
void give_back_start_up_memory();

// Where processors are few (two or fewer for this process), the engine launched at setup is held
// stopped until it is first asked for something (the page's start-up sync, which runs once its
// views have first rendered; an earlier history request), or for at most 5 s, so that its start
// does not compete with the window's first paint; with more processors it runs at once. A test
// build's HALVON_TEST_ENGINE_START_HOLD decides instead: "off", or the longest hold in
// milliseconds. With `by_processors` false (the test driver) only that switch holds the engine.
// Called once, before the setup hook.
void hold_engine_for_window(bool by_processors);

// Runs once, on the main thread, when the event loop is ready and the main window exists.
void run_app_setup(AppHandle& app, Dispatcher& dispatcher, const SetupHooks& hooks);

// Called by the shortcut layer for every press and release of a registered shortcut.
// `shortcut` is a readable rendering of the shortcut (modifiers, key and id).
void on_global_shortcut(AppHandle& app, std::string_view shortcut, bool pressed);

// The exit handler: stops the running engine with SIGTERM.
void on_app_exit(Dispatcher& dispatcher);

// The last step before the process ends, after the exit handler: stops the engine host and the
// task runtime and joins their threads. Commands still running get a short while to finish.
void stop_background_work();

}  // namespace app
