#pragma once
// One launch of the engine: finds the script and runtimes, starts node with the engine's
// environment and the three stream tasks. Dropping the manager kills the process (SIGKILL,
// without waiting); the stream threads belong to the engine host, which joins them.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "core/threads.hpp"
#include "line_queue.hpp"

namespace sidecar {

class SidecarManager {
 public:
  SidecarManager() = default;
  SidecarManager(const SidecarManager&) = delete;
  SidecarManager& operator=(const SidecarManager&) = delete;
  ~SidecarManager();

  // Only ever called on an empty manager, on the thread the engine must die with. The stream
  // tasks start on `streams`. On failure the manager stays empty.
  core::Expected<void> start(core::AppHandle& app, core::ThreadSet& streams);

  std::string child_exit_status_snapshot() const;
  uint32_t pid() const { return child_ ? static_cast<uint32_t>(child_->pid()) : 0; }

  StdinSender take_stdin_sender() { return std::exchange(stdin_tx_, StdinSender()); }
  std::shared_ptr<ExitSignal> take_exit_signal() { return std::exchange(exit_rx_, nullptr); }

 private:
  std::optional<EngineChild> child_;
  StdinSender stdin_tx_;
  std::shared_ptr<ExitSignal> exit_rx_;
};

// What node is told before the engine's script: V8's young generation capped at 1 MiB a half.
// Node lets it grow to several MiB while the engine starts up and keeps it at that size for a
// long while after; an idle engine never needs it, and a busy one collects its short-lived
// objects (stream chunks, parsed lines) as well in the smaller space.
inline const std::vector<std::string> kEngineNodeOptions = {"--max-semi-space-size=1"};

// The allocator setting the engine's node starts with when the user has none of their own, and
// the variable that tells the engine it was set for it alone.
inline constexpr const char* kTunablesVariable = "GLIBC_TUNABLES";
inline constexpr const char* kEngineTunables = "glibc.malloc.mmap_threshold=131072";
inline constexpr const char* kEngineTunablesMarker = "HALVON_ENGINE_OWN_TUNABLES";

// The environment entries the engine gets on top of the program's own, in the order they are set.
std::vector<std::pair<std::string, std::string>> engine_environment_overrides(
    const std::string& node_candidate, const std::optional<std::string>& pyodide,
    const std::optional<std::string>& python);

}  // namespace sidecar
