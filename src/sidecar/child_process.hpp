#pragma once
// The engine child process: spawned with three pipes, dying with the program (parent-death
// signal), reaped by a thread of its own, killed without waiting.
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sidecar {

struct ChildState;

class EngineChild {
 public:
  // Starts `program` (a path, or a bare name looked up on PATH) with `args` and the environment
  // `env` ("NAME=value" entries). Fails with the system's error text when it cannot be started.
  static std::expected<EngineChild, std::string> spawn(const std::string& program,
                                                       const std::vector<std::string>& args,
                                                       const std::vector<std::string>& env);

  EngineChild(EngineChild&& other) noexcept;
  EngineChild& operator=(EngineChild&& other) noexcept;
  EngineChild(const EngineChild&) = delete;
  EngineChild& operator=(const EngineChild&) = delete;
  // Dropping the handle neither kills nor waits: the reaper collects the process when it ends.
  ~EngineChild();

  int pid() const;
  // Our ends of the child's standard streams; each is handed over once (then -1 here).
  int take_stdin();
  int take_stdout();
  int take_stderr();

  // SIGKILL without waiting; errors (an already-ended child) are ignored.
  void kill();
  // "still_running", "exitCode=<n|null> signal=<n|null>" or "try_wait_error=<text>".
  std::string exit_status_snapshot() const;

 private:
  EngineChild() = default;
  std::shared_ptr<ChildState> state_;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

}  // namespace sidecar
