// Holding the program's tree as a child subreaper: where the system gives no PID namespace, every
// orphan of the tree still comes back to the helper however it left (setsid, a double fork, an
// emptied environment), and the helper freezes and kills all of them at the end. What this cannot
// hold is a program that kills the helper itself (same user): what it left running then escapes.
#include "core/reaper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/subtree.hpp"

namespace core::reaper {

Outcome run_under_subreaper(const Program& program) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail("cannot become a subreaper", errno);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) fail("cannot start", errno);
  pid_t self = ::getpid();
  pid_t child = ::fork();
  if (child < 0) fail("cannot start", errno);
  if (child == 0) exec_program(program, self, report[1]);
  ::setpgid(child, child);
  ::close(report[1]);
  int exec_errno = read_exec_error(report[0]);
  ::close(report[0]);
  if (exec_errno != 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {0, exec_errno};
  }
  let_go_of_streams();

  // Without an end of the program, it was killed with the tree.
  int program_status = -1;
  auto note = [&](int pid, int status) {
    if (pid == child) program_status = status;
  };
  sigset_t handled = handled_signals();
  for (bool ending = false; !ending;) {
    siginfo_t info{};
    if (::sigwaitinfo(&handled, &info) < 0) continue;
    switch (info.si_signo) {
      case SIGCHLD:
        subtree::reap_ended(note);
        ending = program_status != -1;
        break;
      case subtree::kEndTreeSignal:
        ending = true;
        break;
      default:
        ::kill(-child, info.si_signo);
        subtree::signal_descendants(info.si_signo);
        break;
    }
  }
  subtree::end_descendants(note);
  return {program_status == -1 ? (SIGKILL & 0x7f) : program_status, 0};
}

}  // namespace core::reaper
