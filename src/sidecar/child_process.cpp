#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "runtime_location.hpp"

namespace sidecar {

struct ChildState {
  pid_t pid = 0;
  std::mutex mutex;
  bool reaped = false;          // once true the pid may belong to someone else: never signal it
  std::optional<siginfo_t> end;  // how it ended, recorded just before reaping
};

namespace {

constexpr int kStdoutPipeBytes = 1 << 20;

std::string errno_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Resolves a bare program name against PATH in the parent: the child may only make
// async-signal-safe calls between fork and exec.
std::expected<std::string, int> resolve_program(const std::string& program) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  if (auto found = which(program)) return *found;
  return std::unexpected(ENOENT);
}

void reap(std::shared_ptr<ChildState> state) {
  siginfo_t info{};
  // Wait without reaping first, so that kill() never races a recycled pid.
  while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(state->mutex);
  state->end = info;
  int status = 0;
  while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
  }
  state->reaped = true;
}

std::string describe_end(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return "exitCode=" + std::to_string(info.si_status) + " signal=null";
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
    return "exitCode=null signal=" + std::to_string(info.si_status);
  return "exitCode=null signal=null";
}

}  // namespace

std::expected<EngineChild, std::string> EngineChild::spawn(const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           const std::vector<std::string>& env) {
  auto resolved = resolve_program(program);
  if (!resolved) return std::unexpected(errno_text(resolved.error()));
  if (::access(resolved->c_str(), X_OK) != 0) return std::unexpected(errno_text(errno));

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // Every descriptor is close-on-exec so that no other child the program starts inherits the
  // engine's pipes (which would hide the end of the engine's streams).
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err, report}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(report, O_CLOEXEC)) {
    int e = errno;
    close_all();
    return std::unexpected(errno_text(e));
  }
  // A deeper stdout pipe lets a streaming engine run ahead of the reader instead of stalling on
  // every 64 KiB; failure just leaves the default size.
  (void)::fcntl(out[0], F_SETPIPE_SZ, kStdoutPipeBytes);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    close_all();
    return std::unexpected(errno_text(e));
  }
  if (pid == 0) {
    // The engine must not outlive the program, however the program ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) {
      int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
    ::execve(resolved->c_str(), argv.data(), envp.data());
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(report[1]);
  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  close_fd(report[0]);

  EngineChild child;
  child.state_ = std::make_shared<ChildState>();
  child.state_->pid = pid;
  std::thread(reap, child.state_).detach();
  if (n > 0) {
    close_all();
    return std::unexpected(errno_text(child_errno));
  }
  child.stdin_fd_ = in[1];
  child.stdout_fd_ = out[0];
  child.stderr_fd_ = err[0];
  return child;
}

EngineChild::EngineChild(EngineChild&& other) noexcept
    : state_(std::move(other.state_)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)) {}

EngineChild& EngineChild::operator=(EngineChild&& other) noexcept {
  if (this != &other) {
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
    close_fd(stderr_fd_);
    state_ = std::move(other.state_);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
  }
  return *this;
}

EngineChild::~EngineChild() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

int EngineChild::pid() const { return state_ ? state_->pid : 0; }

int EngineChild::take_stdin() { return std::exchange(stdin_fd_, -1); }
int EngineChild::take_stdout() { return std::exchange(stdout_fd_, -1); }
int EngineChild::take_stderr() { return std::exchange(stderr_fd_, -1); }

void EngineChild::kill() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (!state_->reaped) ::kill(state_->pid, SIGKILL);
}

std::string EngineChild::exit_status_snapshot() const {
  if (!state_) return "missing_child";
  std::lock_guard lock(state_->mutex);
  if (state_->end) return describe_end(*state_->end);
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0)
    return "try_wait_error=" + errno_text(errno);
  if (info.si_pid == 0) return "still_running";
  return describe_end(info);
}

}  // namespace sidecar
