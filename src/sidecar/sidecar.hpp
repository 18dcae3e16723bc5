#pragma once
// The engine host: finds, launches, feeds and supervises the agent engine process.
#include <memory>

namespace app {
class AppHandle;
class Dispatcher;
struct AppState;
}  // namespace app

namespace sidecar {

// Starts the engine supervisor as a task on the async runtime. It owns the receiving end of the
// engine request queue in `state` and runs until it gives up (then it closes the queue).
void start_supervisor(app::AppHandle& app, std::shared_ptr<app::AppState> state);

// Binds the engine host's commands (configuration, reply-waiting requests, API-key test, ...).
void register_commands(app::Dispatcher& dispatcher);

}  // namespace sidecar
