#pragma once
// The engine child process: launched through core's launcher with three pipes, dying with the
// thread that launched it (parent-death signal), reaped by core's reaper, and when killed,
// collected before the kill returns.
#include <expected>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/result.hpp"

namespace sidecar {

class EngineChild {
 public:
  // Starts `program` (a path, or a bare name looked up on PATH) with `args` and the environment
  // `env` ("NAME=value" entries). Fails with the system's error text when it cannot be started.
  static core::Expected<EngineChild> spawn(const std::string& program, const std::vector<std::string>& args,
                                           const std::vector<std::string>& env);

  // Dropping the handle neither kills nor waits: the reaper collects the process when it ends.
  EngineChild(EngineChild&&) noexcept = default;
  EngineChild& operator=(EngineChild&&) noexcept = default;

  int pid() const { return child_.pid(); }
  // Our ends of the child's standard streams; each is handed over once (then -1 here).
  int take_stdin() { return child_.take_stdin(); }
  int take_stdout() { return child_.take_stdout(); }
  int take_stderr() { return child_.take_stderr(); }

  // SIGKILL, then waits up to 2 s for the end; errors (an already-ended child) are ignored.
  void kill();
  // "still_running", "exitCode=<n|null> signal=<n|null>" or "try_wait_error=<text>".
  std::string exit_status_snapshot() const;

 private:
  explicit EngineChild(core::Child child) : child_(std::move(child)) {}
  core::Child child_;
};

}  // namespace sidecar
