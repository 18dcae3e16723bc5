// Holding the program's tree in a PID namespace of its own. The helper stays outside; its one
// child is the namespace's first process (pid 1 there), a small init of ours that starts the
// program as pid 2, collects every orphan of the tree and passes stop signals on to all of it.
// Nothing inside can name the helper, and a signal from inside to the init is ignored unless the
// init waits for it (SIGKILL never reaches it from there). When the init ends, the program having
// ended or the helper having killed it, the kernel kills every process left in the namespace and
// lets none start meanwhile; the init dies with the helper by its parent-death signal.
//
// The program is not the first process itself: a namespace's first process ignores every signal
// it has no handler for, and must collect orphans, which a program does not expect to do.
//
// Where the helper may not make a PID namespace on its own (an unprivileged user), it makes a user
// namespace with it that maps only its own user and group, so the program runs with the same ids.
// The namespace gets a /proc of its own where the system allows the mount, so that process ids the
// program reads there are the ones it can signal.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/reaper.hpp"
#include "core/subtree.hpp"

namespace core::reaper {
namespace {

// The init's own exit code when the namespace could not be set up (nothing was started).
constexpr int kSetupFailed = 1;
// How long the helper waits for the namespace to empty once it killed the init: a process stuck
// in the kernel may hold its end up, and the helper's caller must not wait on it without end.
constexpr int kEndLimitMs = 5000;
// Written by the init once the namespace is ready, before the program starts.
constexpr char kReady = 'R';

bool write_file(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

bool write_all(int fd, const void* data, std::size_t size) {
  ssize_t n;
  while ((n = ::write(fd, data, size)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(size);
}

// A child in new PID and mount namespaces, as fork() answers (0 in the child). With `own_users`,
// in a new user namespace too.
pid_t clone_into_namespaces(bool own_users) {
  unsigned long flags = CLONE_NEWPID | CLONE_NEWNS | SIGCHLD;
  if (own_users) flags |= CLONE_NEWUSER;
  // No stack given: the child goes on from here on a copy of ours, as after fork().
  return static_cast<pid_t>(::syscall(SYS_clone, flags, nullptr, nullptr, nullptr, nullptr));
}

struct Ids {
  uid_t uid;
  gid_t gid;
};

// In the init: maps the helper's user and group to themselves (in a user namespace of its own) and
// gives the namespace a /proc of its own. Answers whether the namespace can hold the program.
bool prepare_namespace(bool own_users, Ids outer) {
  if (own_users) {
    if (!write_file("/proc/self/setgroups", "deny")) return false;
    if (!write_file("/proc/self/uid_map", std::to_string(outer.uid) + " " + std::to_string(outer.uid) + " 1"))
      return false;
    if (!write_file("/proc/self/gid_map", std::to_string(outer.gid) + " " + std::to_string(outer.gid) + " 1"))
      return false;
  }
  // Mounts made here must never reach the system's own namespace: only once every mount here
  // follows the outside without passing anything back may /proc be mounted over. Without a /proc
  // of its own the namespace still holds the tree; only what it reads there names outside ids.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0)
    (void)::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
  return true;
}

// The namespace's first process: starts the program, collects every process that ends in the
// namespace and passes stop signals to all of them; ends when the program ends, after telling the
// helper how, and the kernel then ends the rest.
[[noreturn]] void run_init(const Program& program, bool own_users, Ids outer, int to_helper, int report) {
  // Should the helper be killed outright, the init, and with it the namespace, goes too. Set before
  // the helper hears the namespace is ready: a helper already gone cannot read that (EPIPE).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Out of the helper's group, so that a stop sent to that group reaches the tree once, through
  // the helper.
  ::setpgid(0, 0);
  if (!prepare_namespace(own_users, outer)) ::_exit(kSetupFailed);
  if (!write_all(to_helper, &kReady, 1)) ::_exit(kSetupFailed);
  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    (void)!::write(report, &err, sizeof err);
    ::_exit(kSetupFailed);
  }
  if (child == 0) exec_program(program, 1, report);
  ::close(report);
  let_go_of_streams();
  sigset_t handled = handled_signals();
  for (;;) {
    siginfo_t info{};
    if (::sigwaitinfo(&handled, &info) < 0) continue;
    if (info.si_signo == SIGCHLD) {
      for (;;) {
        int status = 0;
        pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid < 0 && errno == EINTR) continue;
        if (pid <= 0) break;
        if (pid != child) continue;
        write_all(to_helper, &status, sizeof status);
        ::_exit(0);
      }
    } else if (info.si_signo != subtree::kEndTreeSignal) {
      // To every process of the namespace but this one. The end of the tree is the helper's to
      // order (by killing this process); from inside, that signal means nothing.
      ::kill(-1, info.si_signo);
    }
  }
}

// Reads the byte the init writes once the namespace is ready: false when it ended without.
bool namespace_ready(int from_init) {
  char byte = 0;
  ssize_t n;
  while ((n = ::read(from_init, &byte, 1)) < 0 && errno == EINTR) {
  }
  return n == 1 && byte == kReady;
}

}  // namespace

std::optional<Outcome> run_in_pid_namespace(const Program& program) {
  int from_init[2], report[2];
  if (::pipe2(from_init, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(from_init[0]);
    ::close(from_init[1]);
    return std::nullopt;
  }
  Ids outer{::geteuid(), ::getegid()};
  // Without the privilege for a PID namespace, a user namespace of its own gives it.
  bool own_users = false;
  pid_t init = clone_into_namespaces(own_users);
  if (init < 0 && errno == EPERM) init = clone_into_namespaces(own_users = true);
  if (init == 0) {
    ::close(from_init[0]);
    ::close(report[0]);
    run_init(program, own_users, outer, from_init[1], report[1]);
  }
  ::close(from_init[1]);
  ::close(report[1]);
  auto give_up = [&]() -> std::optional<Outcome> {
    ::close(from_init[0]);
    ::close(report[0]);
    if (init > 0) collect_within(init, kEndLimitMs);
    return std::nullopt;
  };
  if (init < 0 || !namespace_ready(from_init[0])) return give_up();
  int exec_errno = read_exec_error(report[0]);
  ::close(report[0]);
  if (exec_errno != 0) {
    collect_within(init, kEndLimitMs);
    ::close(from_init[0]);
    return Outcome{0, exec_errno};
  }
  let_go_of_streams();

  sigset_t handled = handled_signals();
  for (bool ended = false; !ended;) {
    siginfo_t info{};
    if (::sigwaitinfo(&handled, &info) < 0) continue;
    if (info.si_signo == SIGCHLD) {
      ended = collect_within(init, 0).has_value();
    } else if (info.si_signo == subtree::kEndTreeSignal) {
      ::kill(init, SIGKILL);
      collect_within(init, kEndLimitMs);
      ended = true;
    } else {
      ::kill(init, info.si_signo);
    }
  }
  // Without an end of the program, it was killed with the namespace. An init stuck past the limit
  // has written nothing and must not hold the helper up.
  ::fcntl(from_init[0], F_SETFL, O_NONBLOCK);
  int status = SIGKILL & 0x7f;
  ssize_t n;
  while ((n = ::read(from_init[0], &status, sizeof status)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof status)) status = SIGKILL & 0x7f;
  ::close(from_init[0]);
  return Outcome{status, 0};
}

}  // namespace core::reaper
