#pragma once
// The parts of the containment helper (`halvon-reaper`, reaper_main.cpp): how it starts the
// program and ends as the program ended, and its two ways of holding the program's tree. Plain
// system calls only, no threads; nothing else includes this.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <vector>

namespace core::reaper {

// Exit status of the helper's own failures; 126 and 127 are a program that cannot run or be found.
inline constexpr int kOwnFailure = 125;

// Ends the helper with kOwnFailure, saying on standard error what it could not do and why (`err`).
[[noreturn]] void fail(const char* what, int err);

// The program to run and what it gets besides the helper's own environment.
struct Program {
  char** argv = nullptr;
  // The signal mask the helper was started with, which the program gets back.
  sigset_t original_mask{};
  // `NAME=VALUE` entries set in the program's environment only, never in the helper's: a mark that
  // finds the program's processes must not find the helper that ends them.
  std::vector<const char*> env;
  // Whether the program leads a process group of its own (the keeper's engine stays in its
  // starter's, as it would be started without the keeper).
  bool own_group = true;
  // Whether a file the system cannot run is run by /bin/sh instead (execvp's way); the keeper runs
  // exactly the file it is given, or fails as its starter would have.
  bool shell_fallback = true;
};

// How a run went: the program's wait status, or the errno of an exec that failed (nothing ran).
struct Outcome {
  int status = 0;
  int exec_errno = 0;
};

// The signals the helper waits for (all blocked in it): SIGCHLD, the stop signals it passes on and
// the one that ends the tree.
sigset_t handled_signals();

// In a child of the helper (or of its namespace's first process): makes a process group of its own
// (`own_group`), follows its parent by SIGKILL (checking that the parent is still `expected_parent`), and
// runs the program. A failed exec writes its errno to `report` and ends with 127.
[[noreturn]] void exec_program(const Program& program, pid_t expected_parent, int report);

// Reads what the program's child wrote to `report` (its write ends all closed): the errno of a
// failed exec, or 0 when it ran.
int read_exec_error(int report);

// Gives the program our standard input and output alone (and standard error with `errors_too`),
// so that whoever reads them sees their end when the program's tree ends, not when the helper does.
void let_go_of_streams(bool errors_too = false);

// Collects the child `pid`, waiting for it at most `limit_ms` (SIGCHLD must be blocked): its wait
// status, or none when it did not end in time.
std::optional<int> collect_within(pid_t pid, int limit_ms);

// Ends this process the way the program ended.
[[noreturn]] void end_as(int status);

// Runs the program as the second process of a PID namespace of its own, whose first process (a
// small init of ours, the only child of the helper) collects orphans and passes stop signals on:
// nothing in the tree can name the helper, and when the helper or its init goes, the kernel ends
// every process of the namespace. None when the system refuses such a namespace; nothing was
// started then.
std::optional<Outcome> run_in_pid_namespace(const Program& program);

// Makes this process a child subreaper and starts the program as its child (in a process group of
// its own set on both sides, with `own_group`). The child's pid, or the errno of an exec that
// failed, the child collected then.
struct Started {
  pid_t pid = -1;
  int exec_errno = 0;
};
Started start_as_subreaper(const Program& program);

// Runs the program as a child of the helper made a child subreaper, so that every orphan of the
// tree comes back to it, and ends that tree by freezing and killing it.
Outcome run_under_subreaper(const Program& program);

// Runs the engine as the keeper's only child, the keeper made a child subreaper of last resort:
// whatever else reaches it (a process that escaped a helper that was killed) is ended with its
// whole tree, found on SIGCHLD and by a look at its children every `look_every`; the rest of the
// tree is ended when the engine ends. Stop signals go to the engine alone.
// An exec that failed is written to `exec_report` (when not -1) as its errno, which is closed once
// the engine runs; nothing else is written anywhere.
Outcome run_as_keeper(const Program& program, std::chrono::milliseconds look_every, int exec_report);

}  // namespace core::reaper
