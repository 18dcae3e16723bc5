// halvon-reaper: runs one program so that nothing it starts can outlive its stop.
//
//   halvon-reaper [--parent=PID] [--] PROGRAM [ARG...]
//
// It makes itself a child subreaper, so every orphan of the program's tree comes back to it
// however it left (setsid, a double fork, an emptied environment), and starts the program in a
// process group of its own with the same streams and environment. Then:
//   - SIGTERM, SIGINT, SIGHUP, SIGQUIT: passed on to the program's group and to every descendant;
//   - SIGUSR1, or the end of its parent: the whole tree is frozen and killed;
//   - the program's end: whatever it left running is frozen and killed;
//   - its own death by SIGKILL: the program gets SIGKILL too (its parent-death signal).
// It then ends as the program did (the same exit code, or the same signal), so a caller sees
// what it would have seen without it. Its own failures: 125; a program that cannot be found:
// 127, or run: 126 (as shells answer), with the reason on standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/subtree.hpp"

namespace {

constexpr int kOwnFailure = 125;
constexpr int kEndTree = core::subtree::kEndTreeSignal;

[[noreturn]] void fail(const char* what, int err) {
  std::fprintf(stderr, "halvon-reaper: %s: %s\n", what, std::strerror(err));
  std::exit(kOwnFailure);
}

// Ends this process the way the program ended.
[[noreturn]] void end_as(int status) {
  if (WIFEXITED(status)) std::_Exit(WEXITSTATUS(status));
  int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  // The program's own core dump, if any, was written; this process must not write another.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  std::_Exit(128 + sig);
}

[[noreturn]] void exec_program(char** argv, const sigset_t& original_mask, pid_t helper, int report) {
  ::setpgid(0, 0);
  // Should this helper be killed outright (SIGKILL reaches only it), the program goes with it, as
  // it would have gone itself had it been killed in its place.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != helper) ::_exit(127);
  ::signal(SIGPIPE, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, &original_mask, nullptr);
  ::execvp(argv[0], argv);
  int err = errno;
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

// The program gets our standard streams; we keep none of them open, so that whoever reads its
// output sees the end of it when the program's tree ends, not later.
void let_go_of_streams() {
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  if (null > STDERR_FILENO) ::close(null);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  long parent = 0;
  for (; first < argc; ++first) {
    std::string_view arg = argv[first];
    if (arg == "--") {
      ++first;
      break;
    }
    if (!arg.starts_with("--parent=")) break;
    auto digits = arg.substr(9);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parent);
    if (ec != std::errc() || end != digits.data() + digits.size() || parent <= 0) {
      std::fprintf(stderr, "halvon-reaper: not a process id: %s\n", argv[first]);
      return kOwnFailure;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: halvon-reaper [--parent=PID] [--] PROGRAM [ARG...]\n");
    return kOwnFailure;
  }

  sigset_t handled, original_mask;
  sigemptyset(&handled);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT, kEndTree}) sigaddset(&handled, sig);
  ::sigprocmask(SIG_BLOCK, &handled, &original_mask);
  ::signal(SIGPIPE, SIG_IGN);

  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail("cannot become a subreaper", errno);
  if (::prctl(PR_SET_PDEATHSIG, kEndTree) != 0) fail("cannot follow its parent", errno);
  // A parent that ended before the line above sends nothing: the program is then not started.
  if (parent > 0 && ::getppid() != parent) return kOwnFailure;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) fail("cannot start", errno);
  pid_t self = ::getpid();
  pid_t program = ::fork();
  if (program < 0) fail("cannot start", errno);
  if (program == 0) exec_program(argv + first, original_mask, self, report[1]);
  ::setpgid(program, program);
  ::close(report[1]);
  int exec_errno = 0;
  ssize_t n;
  while ((n = ::read(report[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n > 0) {
    while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
    }
    std::fprintf(stderr, "halvon-reaper: %s: %s\n", argv[first], std::strerror(exec_errno));
    return exec_errno == ENOENT ? 127 : 126;
  }
  let_go_of_streams();

  // Without an end of the program, it was killed with the tree.
  int program_status = -1;
  auto note = [&](int pid, int status) {
    if (pid == program) program_status = status;
  };
  for (bool ending = false; !ending;) {
    siginfo_t info{};
    if (::sigwaitinfo(&handled, &info) < 0) continue;
    switch (info.si_signo) {
      case SIGCHLD:
        core::subtree::reap_ended(note);
        ending = program_status != -1;
        break;
      case kEndTree:
        ending = true;
        break;
      default:
        ::kill(-program, info.si_signo);
        core::subtree::signal_descendants(info.si_signo);
        break;
    }
  }
  core::subtree::end_descendants(note);
  end_as(program_status == -1 ? (SIGKILL & 0x7f) : program_status);
}
