// The engine's keeper: the child subreaper of last resort for everything the engine starts. Every
// program the engine starts runs under a helper of its own, which holds that program's tree; a
// program of the same user can still kill its helper outright (SIGKILL), and whatever it hid away
// then goes up to the nearest subreaper above. The keeper is that subreaper: it starts the engine
// as its only child, so anything else that reaches it escaped a helper that was killed, and it is
// ended with its whole tree. Nothing the engine or its programs see changes: no namespace, the
// same environment, process group and session, the same streams.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "core/reaper.hpp"
#include "core/subtree.hpp"

namespace core::reaper {
namespace {

timespec as_timespec(std::chrono::milliseconds span) {
  auto ms = span.count() > 0 ? span.count() : 1;
  return {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
}

// Ends every child of ours but `engine`, each with its whole tree: stopped first, so that it forks
// nothing more, then its tree frozen and killed, then itself. A child's pid stays its own until it
// is collected, and nothing is collected between the listing and the kill.
void end_strangers(pid_t engine) {
  for (int pid : subtree::children_of(::getpid())) {
    if (pid == engine) continue;
    ::kill(pid, SIGSTOP);
    subtree::kill_tree_below(pid);
    ::kill(pid, SIGKILL);
  }
}

}  // namespace

Outcome run_as_keeper(const Program& program, std::chrono::milliseconds look_every, int exec_report) {
  Started started = start_as_subreaper(program);
  const pid_t engine = started.pid;
  const int exec_errno = started.exec_errno;
  if (exec_errno != 0) {
    if (exec_report >= 0) (void)!::write(exec_report, &exec_errno, sizeof exec_errno);
    return {0, exec_errno};
  }
  if (exec_report >= 0) ::close(exec_report);
  // The engine's streams are its own: whoever reads them sees their end when it ends. From here on
  // the keeper writes nothing anywhere.
  let_go_of_streams(true);

  // Without an end of the engine, it was killed with the tree.
  int engine_status = -1;
  auto note = [&](int pid, int status) {
    if (pid == engine) engine_status = status;
  };
  sigset_t handled = handled_signals();
  const timespec look = as_timespec(look_every);
  for (bool ending = false; !ending;) {
    siginfo_t info{};
    // An orphan that still runs raises no SIGCHLD where it lands: it is found by the look that a
    // quiet wait ends with.
    int sig = ::sigtimedwait(&handled, &info, &look);
    if (sig < 0 && errno != EAGAIN) continue;
    switch (sig < 0 ? SIGCHLD : sig) {
      case SIGCHLD:
        subtree::reap_ended(note);
        ending = engine_status != -1;
        if (!ending) end_strangers(engine);
        break;
      case subtree::kEndTreeSignal:
        ending = true;
        break;
      default:
        // A stop is the engine's to act on; it ends its own programs' trees.
        ::kill(engine, sig);
        break;
    }
  }
  // What is left (programs whose helpers are ending their trees as the engine goes, and whatever
  // escaped meanwhile) is ended at once, the engine with it when it is still there.
  subtree::end_descendants(note);
  return {engine_status == -1 ? (SIGKILL & 0x7f) : engine_status, 0};
}

}  // namespace core::reaper
