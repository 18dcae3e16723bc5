#pragma once
// The engine child process: launched through core's launcher with three pipes, dying with the
// thread that launched it (parent-death signal), reaped by core's reaper, and when killed,
// collected before the kill returns. Where the keeper is there (`halvon-reaper --keeper`), the
// process launched is the keeper, which runs node as its only child with the same streams and
// ends whatever escaped a helper that was killed; signals to it reach node, and it ends as node
// did, so its pid stands for the engine's everywhere here.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/result.hpp"

namespace sidecar {

class EngineChild {
 public:
  // Starts `program` (a path, or a bare name looked up on PATH) with `args` and the environment
  // `env` ("NAME=value" entries), under the keeper `keeper` when given. Fails with the system's
  // error text when it cannot be started.
  static core::Expected<EngineChild> spawn(const std::string& program, const std::vector<std::string>& args,
                                           const std::vector<std::string>& env,
                                           const std::optional<std::string>& keeper = std::nullopt);

  // Dropping the handle neither kills nor waits: the reaper collects the process when it ends.
  EngineChild(EngineChild&&) noexcept = default;
  EngineChild& operator=(EngineChild&&) noexcept = default;

  int pid() const { return child_.pid(); }
  // Our ends of the child's standard streams; each is handed over once (then -1 here).
  int take_stdin() { return child_.take_stdin(); }
  int take_stdout() { return child_.take_stdout(); }
  int take_stderr() { return child_.take_stderr(); }

  // SIGKILL, then waits up to 2 s for the end; errors (an already-ended child) are ignored. Under
  // the keeper, the keeper is told to end the engine with everything below it (SIGUSR1), which it
  // does before it ends; it is killed outright only when it has not ended within those 2 s.
  void kill();
  // "still_running", "exitCode=<n|null> signal=<n|null>" or "try_wait_error=<text>".
  std::string exit_status_snapshot() const;

 private:
  EngineChild(core::Child child, bool kept) : child_(std::move(child)), kept_(kept) {}
  core::Child child_;
  bool kept_ = false;
};

}  // namespace sidecar
