#pragma once
// The engine host: finds, launches, feeds and supervises the agent engine process.
#include <memory>

namespace core {
class AppHandle;
class Dispatcher;
struct AppState;
}  // namespace core

namespace sidecar {

// Starts the engine supervisor on a thread of its own (once per program). It owns the receiving
// end of the engine request queue in `state` and runs until it gives up (then it closes the
// queue) or stop_supervisor() is called.
void start_supervisor(core::AppHandle& app, std::shared_ptr<core::AppState> state);

// The program is ending: an engine that ends from now on is neither reported as crashed nor
// restarted. Its streams are still read until stop_supervisor(), so that an engine finishing its
// work on SIGTERM is not held up by a full pipe.
void begin_shutdown();

// Stops the engine host: closes the engine request queue (waiting commands answer "channel
// closed"), kills the engine, ends every wait for an engine reply, and joins the supervisor and
// every stream thread. Called once, at exit.
void stop_supervisor();

// Binds the engine host's commands (configuration, reply-waiting requests, API-key test, ...).
void register_commands(core::Dispatcher& dispatcher);

}  // namespace sidecar
