#include "child_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/subtree.hpp"
#include "runtime_location.hpp"

namespace sidecar {
namespace {

constexpr int kStdoutPipeBytes = 1 << 20;
constexpr std::chrono::milliseconds kKillWait{2000};

std::string errno_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Resolves a bare program name against PATH before launching, so that a missing or unusable
// node reads as the system's error for that file.
std::expected<std::string, int> resolve_program(const std::string& program) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  if (auto found = which(program)) return *found;
  return std::unexpected(ENOENT);
}

}  // namespace

// A failed system call as an error, in the engine host's words.
std::unexpected<core::Error> spawn_failure(int err) {
  return core::fail(core::errno_error(err, errno_text(err)));
}

core::Expected<EngineChild> EngineChild::spawn(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::vector<std::string>& env,
                                               const std::optional<std::string>& keeper) {
  auto resolved = resolve_program(program);
  if (!resolved) return spawn_failure(resolved.error());
  if (::access(resolved->c_str(), X_OK) != 0) return spawn_failure(errno);

  core::LaunchOptions options;
  if (keeper) {
    // The keeper runs exactly the file checked above.
    options.argv = {*keeper, "--keeper", "--", *resolved};
    options.program = *keeper;
  } else {
    options.argv = {program};
    options.program = *resolved;
  }
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = env;
  options.in = options.out = options.err = core::Stdio::Pipe;
  // The engine must not outlive the program, however the program ends.
  options.dies_with_launching_thread = true;
  // A deeper stdout pipe lets a streaming engine run ahead of the reader instead of stalling on
  // every 64 KiB.
  options.stdout_pipe_bytes = kStdoutPipeBytes;
  auto child = core::launch(options);
  if (!child) return spawn_failure(child.error());
  return EngineChild(std::move(*child), keeper.has_value());
}

// Waits (briefly) for the end it forces: an engine told to die but not yet scheduled to do so
// would otherwise still be running when the program has gone. A keeper killed outright would let
// go of what it has not ended yet, so it is first told to end everything itself.
void EngineChild::kill() {
  if (kept_ && child_.signal(core::subtree::kEndTreeSignal) && child_.wait_for(kKillWait)) return;
  if (child_.signal(SIGKILL)) (void)child_.wait_for(kKillWait);
}

std::string EngineChild::exit_status_snapshot() const {
  if (!child_) return "missing_child";
  auto status = child_.exit_status();
  if (!status) return "try_wait_error=" + errno_text(status.error());
  if (!*status) return "still_running";
  const core::ChildExit& end = **status;
  if (end.exited) return "exitCode=" + std::to_string(end.code) + " signal=null";
  if (end.code != 0) return "exitCode=null signal=" + std::to_string(end.code);
  return "exitCode=null signal=null";
}

}  // namespace sidecar
