#include "child_process.hpp"

#include <fcntl.h>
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

// The errno the keeper wrote for an engine it could not start; 0 when the engine runs (the keeper
// closed the pipe unwritten) or the keeper ended first.
int read_exec_report(int fd) {
  int err = 0;
  ssize_t n;
  while ((n = ::read(fd, &err, sizeof err)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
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
  // The keeper tells of an engine it could not start on a pipe of its own, so that such a node
  // fails here as it would have without the keeper, and the next one is tried.
  int report[2] = {-1, -1};
  if (keeper) {
    if (::pipe2(report, O_CLOEXEC) != 0) return spawn_failure(errno);
    // The keeper runs exactly the file checked above.
    options.argv = {*keeper, "--keeper", "--exec-report=3", "--", *resolved};
    options.program = *keeper;
    options.pass_fd = report[1];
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
  if (report[1] >= 0) ::close(report[1]);
  if (!child) {
    if (report[0] >= 0) ::close(report[0]);
    return spawn_failure(child.error());
  }
  if (keeper) {
    int exec_errno = read_exec_report(report[0]);
    ::close(report[0]);
    if (exec_errno != 0) {
      (void)child->wait_for(kKillWait);
      return spawn_failure(exec_errno);
    }
  }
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
