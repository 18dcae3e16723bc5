// What both ways of running the program share: starting it, and ending as it ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/reaper.hpp"
#include "core/subtree.hpp"

namespace core::reaper {

// Forks a child that execs the program, while the parent learns through a close-on-exec pipe
// whether that worked: a successful exec closes the pipe unwritten, a failed one leaves its errno
// there. Waiting relies on the handled signals having been blocked beforehand, so an early SIGCHLD
// stays pending. The wait status collected at the end becomes this process's own exit code or
// death by signal.
void fail(const char* what, int err) {
  std::fprintf(stderr, "halvon-reaper: %s: %s\n", what, std::strerror(err));
  std::exit(kOwnFailure);
}

sigset_t handled_signals() {
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT, subtree::kEndTreeSignal})
    sigaddset(&handled, sig);
  return handled;
}

void exec_program(const Program& program, pid_t expected_parent, int report) {
  if (program.own_group) ::setpgid(0, 0);
  // Should its parent be killed outright (SIGKILL reaches only it), the program goes with it, as it
  // would have gone itself had it been killed in its place.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that died before the prctl above sends no signal, so the changed parent pid is the
  // only sign of it.
  if (::getppid() != expected_parent) ::_exit(127);
  // putenv keeps the pointer itself, so each entry must stay valid until the exec.
  for (const char* entry : program.env) ::putenv(const_cast<char*>(entry));
  ::signal(SIGPIPE, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, &program.original_mask, nullptr);
  if (program.shell_fallback)
    ::execvp(program.argv[0], program.argv);
  else
    ::execv(program.argv[0], program.argv);
  int err = errno;
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

Started start_as_subreaper(const Program& program) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail("cannot become a subreaper", errno);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) fail("cannot start", errno);
  pid_t self = ::getpid();
  pid_t child = ::fork();
  if (child < 0) fail("cannot start", errno);
  if (child == 0) exec_program(program, self, report[1]);
  // Set here as well as in the child, so the group exists whichever of the two runs first.
  if (program.own_group) ::setpgid(child, child);
  ::close(report[1]);
  // Blocks until the child execs or fails; with our own write end still open, it would never see
  // the end of the pipe.
  int exec_errno = read_exec_error(report[0]);
  ::close(report[0]);
  if (exec_errno != 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return {child, exec_errno};
}

int read_exec_error(int report) {
  int exec_errno = 0;
  ssize_t n;
  while ((n = ::read(report, &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof exec_errno) ? exec_errno : 0;
}

void let_go_of_streams(bool errors_too) {
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  if (errors_too) ::dup2(null, STDERR_FILENO);
  // If a standard stream was closed at the start, `null` may itself be one of 0 to 2 and must stay
  // open.
  if (null > STDERR_FILENO) ::close(null);
}

std::optional<int> collect_within(pid_t pid, int limit_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  for (;;) {
    int status = 0;
    // Tried before the deadline is checked, so a limit of 0 still polls once.
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return std::nullopt;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    // 1500 ms left becomes 1 s and 500000000 ns.
    timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    ::sigtimedwait(&child, nullptr, &wait);
  }
}

void end_as(int status) {
  if (WIFEXITED(status)) std::_Exit(WEXITSTATUS(status));
  int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  // The program's own core dump, if any, was written; this process must not write another.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(sig, SIG_DFL);
  // The signal may still be blocked here, and raise would then only leave it pending.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  // Reached only if the signal did not end us: SIGTERM (15) would give 143.
  std::_Exit(128 + sig);
}

}  // namespace core::reaper
