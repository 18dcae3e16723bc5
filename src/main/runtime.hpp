#pragma once
// The async runtime, behind a facade with no Asio types in it (Asio dominates build time).
//
// Three kinds of work, kept apart so that none can starve another:
//  - tasks (`spawn`): command bodies and other work that may wait (for room in the engine queue,
//    for a reply slot). They run on an elastic pool that grows while every thread is busy.
//  - coroutines: the engine host's supervisor and stream tasks run on the io_context of
//    runtime_asio.hpp, whose few threads never run a command body.
//  - blocking work (`spawn_blocking`): desktop actions and slow system calls.
#include <functional>

namespace app::runtime {

// Runs `task` on the task pool. Callable from any thread; never blocks.
void spawn(std::function<void()> task);

// Runs `task` on the blocking pool. Callable from any thread; never blocks.
void spawn_blocking(std::function<void()> task);

// Stops the io_context and joins its threads. Pools' threads are left to end with the process.
void shutdown();

}  // namespace app::runtime
