#pragma once
// The engine host: finds, launches, feeds and supervises the agent engine process.
#include <memory>

namespace core {
class AppHandle;
class Dispatcher;
struct AppState;
}  // namespace core

namespace sidecar {

// Starts the engine supervisor as a task on the async runtime. It owns the receiving end of the
// engine request queue in `state` and runs until it gives up (then it closes the queue).
void start_supervisor(core::AppHandle& app, std::shared_ptr<core::AppState> state);

// Binds the engine host's commands (configuration, reply-waiting requests, API-key test, ...).
void register_commands(core::Dispatcher& dispatcher);

}  // namespace sidecar
