#pragma once
// Child processes: the one way this program starts, waits for and stops them.
//
// Programs are started without a shell: arguments are passed as a list, so nothing in them is
// ever interpreted as shell syntax. Every descriptor the launcher creates is close-on-exec, so no
// child inherits another child's pipes. Each child is reaped by one reaper thread (a pidfd per
// child), so none lingers as a zombie and a signal never reaches a recycled pid.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace core {

enum class Stdio {
  Inherit,  // the program's own stream
  Null,     // /dev/null
  Pipe,     // a pipe whose other end the Child hands out
};

struct LaunchOptions {
  // The arguments, argv[0] included.
  std::vector<std::string> argv;
  // The file to run. Empty: argv[0], looked up on PATH when it holds no "/".
  std::string program;
  // An open descriptor of the file to run, in place of any path: what the caller checked is
  // exactly what runs.
  int program_fd = -1;
  // An open descriptor handed to the child as its descriptor 3 (no other is), for the child to
  // report back on; -1: none.
  int pass_fd = -1;
  // The whole environment ("NAME=value"); unset: the program's own.
  std::optional<std::vector<std::string>> env;
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
  // The child gets SIGKILL when the thread that launched it ends (the kernel ties the parent-death
  // signal to that thread), and so at the latest when the program ends, however it ends.
  bool dies_with_launching_thread = false;
  // Asks for a deeper stdout pipe; failure leaves the default size.
  int stdout_pipe_bytes = 0;
  // The child leads a process group of its own, so that it can be stopped with everything it
  // started (`signal_group`).
  bool own_process_group = false;
  // The largest file the child and what it starts may write (RLIMIT_FSIZE; 0: no limit). A write
  // past it fails and the writer gets SIGXFSZ.
  std::uint64_t max_file_bytes = 0;
  // The most address space the child and each process it starts may take (RLIMIT_AS; 0: no
  // limit). An allocation past it fails in that process, which then ends however it handles that.
  std::uint64_t max_memory_bytes = 0;
  // Added to the child's nice value (0: the program's own priority), so that work nobody is
  // waiting for yields the processor to work someone is.
  int niceness = 0;
};

struct ChildExit {
  bool exited = false;  // true: ended with `code`; false: killed by signal `code`
  int code = 0;
};

// Told how a child ended; see Child::on_exit.
using ExitCallback = std::function<void(const ChildExit& end)>;

struct ChildState;

// A started child. Dropping it closes our ends of its pipes and neither waits for nor stops the
// process: the reaper collects it when it ends. Methods are thread-safe.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  explicit operator bool() const { return state_ != nullptr; }
  int pid() const;
  // Our ends of the child's piped streams; each is handed over once (then -1 here).
  int take_stdin();
  int take_stdout();
  int take_stderr();

  // Sends `sig` while the child has not been reaped; false once it has (or on failure).
  bool signal(int sig) const;
  // Sends `sig` to the child's own process group (`own_process_group`) while the child has not
  // been reaped, which keeps the group id from being taken by another process.
  bool signal_group(int sig) const;
  // Runs `fn` with the child's pid while the child has not been reaped, so that the pid names the
  // child throughout (it may have ended; it is not collected until `fn` returns). False once it
  // has been reaped. Other children's ends are noted meanwhile; waits on this one end after `fn`.
  bool while_unreaped(const std::function<void(int pid)>& fn) const;
  // How the child ended, without waiting: nullopt while it runs; the system error code when it
  // cannot be asked.
  std::expected<std::optional<ChildExit>, int> exit_status() const;
  // Waits for the end of the child.
  ChildExit wait() const;
  std::optional<ChildExit> wait_for(std::chrono::milliseconds limit) const;
  // Calls `done` once with how the child ended, so that nobody has to wait for it: on the reaper's
  // thread (or a waiter's) when it ends later, at once on the caller's thread when it has ended
  // already. `done` must return promptly, since other children are reaped only after it; hand
  // longer work to a pool. Dropping the Child keeps the call. Never called once stop_reaping()
  // has run, nor for an empty Child.
  void on_exit(ExitCallback done) const;

 private:
  friend std::expected<Child, int> launch(const LaunchOptions& options);
  friend Child adopt_child(int pid);
  std::shared_ptr<ChildState> state_;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

// Starts a child. Fails with the system's error code (errno) when it cannot be started, a failed
// exec included.
std::expected<Child, int> launch(const LaunchOptions& options);

// Takes over the reaping of a child that something else (GLib) started.
Child adopt_child(int pid);

// Sends `sig` to a process that is not held as a Child (found by pid). Pids outside
// 1..2147483647 are refused with EINVAL: the system would read them as process groups or "every
// process". Fails with the system's error code.
std::expected<void, int> signal_process(uint32_t pid, int sig);

struct CapturedRun {
  int exit_status = -1;  // exit code, or -1 when the child was killed by a signal
  std::string out;
  std::string err;
  bool timed_out = false;  // stopped at the time limit
};

// Bounds for a captured run of a program that may never end or may write without end.
struct CaptureLimits {
  // After this long the whole process group is killed (0: no limit).
  std::chrono::milliseconds time_limit{0};
  // What is kept of each output stream; the rest is read and dropped (0: all).
  std::size_t max_output_bytes = 0;
  // As LaunchOptions::max_file_bytes.
  std::uint64_t max_file_bytes = 0;
  // As LaunchOptions::max_memory_bytes.
  std::uint64_t max_memory_bytes = 0;
  // As LaunchOptions::niceness; what the program starts inherits it.
  int niceness = 0;
  // Under the containment helper: how long the helper gets to end the tree once told to (at the
  // time limit, or past it when the program ended but the helper did not). A helper that has not
  // ended by then (its program stopped it, say) is ended from here with the tree it holds.
  std::chrono::milliseconds end_grace{std::chrono::seconds(15)};
  // Under the containment helper: the program runs in a PID namespace of its own where the system
  // allows one (the helper's `--pid-namespace`), where it sees no other process and, for a user
  // who is not root, other users' files as `nobody` and set-user-ID programs gaining nothing. By
  // default it sees the system as the user's own terminal does.
  bool pid_namespace = false;
};

// The containment helper (`halvon-reaper`) beside this program's executable, when it is there:
// a program started through it cannot leave its tree, and its whole tree ends with its stop.
std::optional<std::string> containment_helper();

// Runs `argv[0]` (looked up on PATH) with the rest as arguments, waits for it and captures both
// output streams. Standard input is /dev/null. Fails with the system's error text when the tool
// cannot be started.
Expected<CapturedRun> run_capture(const std::vector<std::string>& argv);
// The same in a process group of its own, within `limits`, through the containment helper when
// it is there. The whole tree (the group alone without the helper) is killed at the time limit
// and by `kill_limited_runs` at exit, and also when the thread that runs it ends.
Expected<CapturedRun> run_capture(const std::vector<std::string>& argv, const CaptureLimits& limits);

// Kills every limited run still going with its tree (its process group without the helper). Called by
// runtime::shutdown.
void kill_limited_runs();

// Starts a program without waiting for it, inheriting the standard streams; the reaper collects
// it. Answers its pid, or fails with the system's error text.
Expected<int> spawn_detached(const std::vector<std::string>& argv);

// Stops the reaper thread (children that end later are left to the system). Called by
// runtime::shutdown.
void stop_reaping();

}  // namespace core
