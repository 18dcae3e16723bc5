#pragma once
// The async runtime: where work that must not run on the caller's thread goes.
//
// Two kinds of work, kept apart so that neither can starve the other:
//  - tasks (`spawn`): command bodies and other work that may wait (for room in the engine queue,
//    for a reply slot). They run on an elastic pool that grows while every thread is busy.
//  - blocking work (`spawn_blocking`): desktop actions and slow system calls, on a small fixed pool.
// The engine host runs its supervisor and stream readers on threads of its own.
#include <functional>

namespace core::runtime {

// Runs `task` on the task pool. Callable from any thread; never blocks.
void spawn(std::function<void()> task);

// Runs `task` on the blocking pool. Callable from any thread; never blocks.
void spawn_blocking(std::function<void()> task);

}  // namespace core::runtime
