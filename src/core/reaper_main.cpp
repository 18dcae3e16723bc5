// halvon-reaper: runs one program so that nothing it starts can outlive its stop.
//
//   halvon-reaper [--parent=PID] [--pid-namespace] [--env=NAME=VALUE]... [--] PROGRAM [ARG...]
//   halvon-reaper --keeper [--look-every-ms=MS] [--exec-report=FD] [--] ENGINE [ARG...]
//
// It starts the program in a process group of its own with the same streams and environment
// (plus each `--env` entry, which the helper itself does not carry), and holds the program's
// whole tree however it tries to leave (setsid, a double fork, an emptied environment) as a
// child subreaper (reaper_subreaper.cpp): the program sees the same users, files, processes and
// set-user-ID behaviour as in the user's own terminal. Only `--pid-namespace`, the user's own
// choice, puts it in a PID namespace of its own (reaper_namespace.cpp) where the system allows
// one, which also hides every other process from it. Nothing in the environment chooses the
// mode: the environment is the program's, and the program must not pick its own containment.
// Then:
//   - SIGTERM, SIGINT, SIGHUP, SIGQUIT: passed on to every process of the tree;
//   - SIGUSR1, or the end of its parent: the whole tree is ended;
//   - the program's end: whatever it left running is ended;
//   - its own death by SIGKILL: the program gets SIGKILL too (a parent-death signal).
// It then ends as the program did (the same exit code, or the same signal), so a caller sees
// what it would have seen without it. Its own failures: 125; a program that cannot be found:
// 127, or run: 126 (as shells answer), with the reason on standard error.
//
// With `--keeper` it is the engine's keeper instead (reaper_keeper.cpp), between this program and
// the engine: the engine runs in the keeper's own process group with its streams, and whatever
// else reaches the keeper (a process that escaped a helper that was killed) is ended with its
// tree, found on SIGCHLD and by a look every MS milliseconds (250 by default). Stop signals go to
// the engine alone, SIGUSR1 ends the engine with everything below the keeper, and the keeper keeps
// the parent-death signal its starter gave it. ENGINE is run as it is (no PATH search, no shell for
// a file the system cannot run); an exec that failed is written to FD as its errno (an int), which
// is closed unwritten once the engine runs, so the starter knows the engine could not start, as it
// would have without the keeper.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/reaper.hpp"
#include "core/subtree.hpp"

namespace {

using core::reaper::kOwnFailure;

[[noreturn]] void usage_error(const char* what, const char* arg) {
  std::fprintf(stderr, "halvon-reaper: %s: %s\n", what, arg);
  std::exit(kOwnFailure);
}

// How often the keeper looks for what reached it, unless told otherwise.
constexpr std::chrono::milliseconds kKeeperLook{250};
// The longest look a keeper may be told to wait between two looks.
constexpr long kLongestLookMs = 3'600'000;

bool is_env_entry(std::string_view entry) {
  auto eq = entry.find('=');
  return eq != std::string_view::npos && eq > 0;
}

}  // namespace

int main(int argc, char** argv) {
  core::reaper::Program program;
  int first = 1;
  long parent = 0;
  bool pid_namespace = false;
  bool keeper = false;
  std::chrono::milliseconds look = kKeeperLook;
  int exec_report = -1;
  for (; first < argc; ++first) {
    std::string_view arg = argv[first];
    if (arg == "--") {
      ++first;
      break;
    }
    if (arg == "--pid-namespace") {
      pid_namespace = true;
      continue;
    }
    if (arg == "--keeper") {
      keeper = true;
      continue;
    }
    if (arg.starts_with("--look-every-ms=")) {
      auto digits = arg.substr(16);
      long ms = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
      if (ec != std::errc() || end != digits.data() + digits.size() || ms <= 0 || ms > kLongestLookMs)
        usage_error("not a number of milliseconds", argv[first]);
      look = std::chrono::milliseconds(ms);
      continue;
    }
    if (arg.starts_with("--exec-report=")) {
      auto digits = arg.substr(14);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), exec_report);
      // Only a descriptor it was given, never one of the engine's streams.
      if (ec != std::errc() || end != digits.data() + digits.size() || exec_report <= STDERR_FILENO ||
          ::fcntl(exec_report, F_SETFD, FD_CLOEXEC) != 0)
        usage_error("not an open descriptor", argv[first]);
      continue;
    }
    if (arg.starts_with("--env=")) {
      if (!is_env_entry(arg.substr(6))) usage_error("not NAME=VALUE", argv[first]);
      program.env.push_back(argv[first] + 6);
      continue;
    }
    if (!arg.starts_with("--parent=")) break;
    auto digits = arg.substr(9);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parent);
    if (ec != std::errc() || end != digits.data() + digits.size() || parent <= 0)
      usage_error("not a process id", argv[first]);
  }
  if (first >= argc) {
    std::fprintf(stderr,
                 "usage: halvon-reaper [--parent=PID] [--pid-namespace] [--env=NAME=VALUE]... [--] PROGRAM "
                 "[ARG...]\n       halvon-reaper --keeper [--look-every-ms=MS] [--exec-report=FD] [--] "
                 "ENGINE [ARG...]\n");
    return kOwnFailure;
  }
  if (!keeper && (exec_report >= 0 || look != kKeeperLook))
    usage_error("only the keeper takes --exec-report and --look-every-ms", argv[first]);
  // The keeper holds the engine as it is: its environment and its process group unchanged.
  if (keeper && (pid_namespace || !program.env.empty() || parent > 0))
    usage_error("--keeper takes no other choice", argv[first]);
  program.argv = argv + first;

  sigset_t handled = core::reaper::handled_signals();
  ::sigprocmask(SIG_BLOCK, &handled, &program.original_mask);
  ::signal(SIGPIPE, SIG_IGN);

  std::optional<core::reaper::Outcome> outcome;
  if (keeper) {
    // The keeper keeps the parent-death signal (SIGKILL) its starter gave it: nothing of the
    // engine's may outlive the program, even when the keeper itself could not act.
    program.own_group = false;
    program.shell_fallback = false;
    outcome = core::reaper::run_as_keeper(program, look, exec_report);
  } else {
    if (::prctl(PR_SET_PDEATHSIG, core::subtree::kEndTreeSignal) != 0)
      core::reaper::fail("cannot follow its parent", errno);
    // A parent that ended before the line above sends nothing: the program is then not started.
    if (parent > 0 && ::getppid() != parent) return kOwnFailure;
    if (pid_namespace) outcome = core::reaper::run_in_pid_namespace(program);
    if (!outcome) outcome = core::reaper::run_under_subreaper(program);
  }
  if (outcome->exec_errno != 0) {
    // The keeper's starter has the reason already, and the keeper writes nothing on the engine's
    // streams.
    if (exec_report < 0)
      std::fprintf(stderr, "halvon-reaper: %s: %s\n", program.argv[0], std::strerror(outcome->exec_errno));
    return outcome->exec_errno == ENOENT ? 127 : 126;
  }
  core::reaper::end_as(outcome->status);
}
