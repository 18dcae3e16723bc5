#pragma once
// Process helpers of the application core: stopping orphaned engines at start-up, sending SIGTERM
// to a process, and restarting the program.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace platform {}  // namespace platform

namespace core {
class AppHandle;
}

namespace platform {

inline constexpr std::string_view kEngineScriptName = "halvon-engine.js";

// Sends SIGTERM. Reports only on standard error. Pids outside 1..2147483647 are never
// signalled: the system would read them as process groups or "every process".
void kill_pid(uint32_t pid);

// Sends SIGTERM to `pid` only when it is the engine (`engine_pid`) or a process below it, as
// /proc shows the tree at the moment of signalling; the signal goes through a pidfd, so a pid
// used again is never hit. Fails, with a text naming the pid, when the pid is out of range,
// no engine runs, the process is not the engine's, or the signal fails.
core::Expected<void> stop_engine_process(uint32_t pid, std::optional<uint32_t> engine_pid);

// Finds engines left behind by an earlier run (re-parented to process 1) and stops them. Only the
// current user's processes are touched. Each `pgrep` and `ps` it starts is ended after `limit`,
// and what a stopped one printed is not acted on: the engine's start waits for this sweep.
inline constexpr std::chrono::milliseconds kOrphanSweepToolLimit{10000};
void kill_orphaned_engines(std::chrono::milliseconds limit = kOrphanSweepToolLimit);

// Parses a decimal pid as `pgrep` prints it (optional single "+", digits, fits in 32 bits).
std::optional<uint32_t> parse_pid_line(std::string_view line);

// Starts a fresh instance of the running executable and asks the application to exit with 0.
core::Expected<void> restart_app(core::AppHandle& app);

}  // namespace platform
