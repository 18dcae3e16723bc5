// Holding the program's tree as a child subreaper: where the system gives no PID namespace, every
// orphan of the tree still comes back to the helper however it left (setsid, a double fork, an
// emptied environment), and the helper freezes and kills all of them at the end. What this cannot
// hold is a program that kills the helper itself (same user): what it left running then goes up
// to the nearest subreaper above, for the engine's programs its keeper (reaper_keeper.cpp).
#include "core/reaper.hpp"

#include <signal.h>
#include <unistd.h>

#include "core/subtree.hpp"

namespace core::reaper {

Outcome run_under_subreaper(const Program& program) {
  Started started = start_as_subreaper(program);
  const pid_t child = started.pid;
  const int exec_errno = started.exec_errno;
  if (exec_errno != 0) return {0, exec_errno};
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
