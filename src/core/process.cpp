#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/paths.hpp"
#include "core/process_reaper.hpp"
#include "core/subtree.hpp"

extern char** environ;

namespace core {
namespace {

// How often a waiter looks at the child itself, in case the reaper has stopped.
constexpr std::chrono::milliseconds kWaitRecheck{50};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<char*> pointers(const std::vector<std::string>& list) {
  std::vector<char*> out;
  out.reserve(list.size() + 1);
  for (const auto& s : list) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// The descriptors of one launch: for each standard stream, the child's end (dup'ed onto 0, 1 or 2
// in the child) and ours. All close-on-exec.
struct Pipes {
  int child_end[3] = {-1, -1, -1};
  int our_end[3] = {-1, -1, -1};

  ~Pipes() {
    for (int i = 0; i < 3; ++i) {
      close_fd(child_end[i]);
      close_fd(our_end[i]);
    }
  }

  int make(const LaunchOptions& o) {
    const Stdio modes[3] = {o.in, o.out, o.err};
    for (int i = 0; i < 3; ++i) {
      if (modes[i] != Stdio::Pipe) continue;
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) return errno;
      // Reading end for stdin goes to the child; for stdout and stderr the writing end does.
      child_end[i] = i == 0 ? p[0] : p[1];
      our_end[i] = i == 0 ? p[1] : p[0];
      // A pipe end that landed on 0, 1 or 2 (because the program's own stream was closed) would
      // be clobbered by the child's dup2 of another stream.
      for (int* fd : {&child_end[i], &our_end[i]}) {
        if (*fd > 2) continue;
        int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return errno;
        ::close(*fd);
        *fd = moved;
      }
    }
    if (o.out == Stdio::Pipe && o.stdout_pipe_bytes > 0)
      (void)::fcntl(our_end[1], F_SETPIPE_SZ, o.stdout_pipe_bytes);
    return 0;
  }
};

// A view, not a string: the child side of a fork calls it, where nothing may allocate.
bool has_slash(std::string_view s) { return s.find('/') != std::string_view::npos; }

// The child side of a fork: only async-signal-safe calls until exec. Reports a failure's errno
// through `report` (close-on-exec, so a successful exec closes it unwritten).
[[noreturn]] void exec_in_child(const LaunchOptions& o, const Pipes& pipes, pid_t parent, const char* file,
                                char* const* argv, char* const* envp, int report) {
  auto fail = [&report](int err) {
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
  };
  if (o.dies_with_launching_thread) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent is already gone
  }
  if (o.own_process_group) ::setpgid(0, 0);
  // A failure only leaves the child at the program's priority.
  if (o.niceness > 0) (void)::nice(o.niceness);
  if (o.max_file_bytes > 0) {
    struct rlimit limit {
      static_cast<rlim_t>(o.max_file_bytes), static_cast<rlim_t>(o.max_file_bytes)
    };
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) fail(errno);
  }
  if (o.max_memory_bytes > 0) {
    struct rlimit limit {
      static_cast<rlim_t>(o.max_memory_bytes), static_cast<rlim_t>(o.max_memory_bytes)
    };
    if (::setrlimit(RLIMIT_AS, &limit) != 0) fail(errno);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  ::sigaction(SIGXFSZ, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const Stdio modes[3] = {o.in, o.out, o.err};
  for (int i = 0; i < 3; ++i) {
    int fd = -1;
    if (modes[i] == Stdio::Pipe) fd = pipes.child_end[i];
    if (modes[i] == Stdio::Null) fd = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
    if (modes[i] != Stdio::Inherit && (fd < 0 || ::dup2(fd, i) < 0)) fail(errno);
  }
  unsigned first_closed = 3;
  if (o.pass_fd >= 0) {
    // The report descriptor moves out of the way first; dup2 leaves the copy open across exec.
    if (report == 3) {
      report = ::fcntl(3, F_DUPFD_CLOEXEC, 4);
      if (report < 0) ::_exit(127);
    }
    if (o.pass_fd == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(o.pass_fd, 3) < 0) fail(errno);
    first_closed = 4;
  }
  // Whatever else this process had open (descriptors it inherited included) stays out of the child.
  ::syscall(SYS_close_range, first_closed, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
  if (o.program_fd >= 0)
    ::fexecve(o.program_fd, argv, envp);
  else if (has_slash(file))
    ::execve(file, argv, envp);
  else
    ::execvpe(file, argv, envp);
  fail(errno);
  ::_exit(127);
}

std::expected<pid_t, int> fork_exec(const LaunchOptions& o, const Pipes& pipes, const char* file,
                                    char* const* argv, char* const* envp) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) exec_in_child(o, pipes, parent, file, argv, envp, report[1]);
  int fork_errno = errno;
  // Set on both sides, so that the group exists before either goes on.
  if (pid > 0 && o.own_process_group) ::setpgid(pid, pid);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(fork_errno);
  }
  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(child_errno);
  }
  return pid;
}

std::expected<pid_t, int> spawn(const LaunchOptions& o, const Pipes& pipes, const char* file,
                                char* const* argv, char* const* envp) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const Stdio modes[3] = {o.in, o.out, o.err};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Pipe) posix_spawn_file_actions_adddup2(&actions, pipes.child_end[i], i);
    if (modes[i] == Stdio::Null)
      posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Whatever else this process had open (descriptors it inherited included) stays out of the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with no signal blocked and SIGPIPE at its default, whatever this process set.
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe_only);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = has_slash(file) ? ::posix_spawn(&pid, file, &actions, &attr, argv, envp)
                           : ::posix_spawnp(&pid, file, &actions, &attr, argv, envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace

std::expected<Child, int> launch(const LaunchOptions& options) {
  if (options.argv.empty()) return std::unexpected(EINVAL);
  const std::string& file = options.program.empty() ? options.argv[0] : options.program;
  if (file.empty() && options.program_fd < 0) return std::unexpected(ENOENT);
  auto argv = pointers(options.argv);
  std::vector<char*> own_env;
  if (options.env) own_env = pointers(*options.env);
  char* const* envp = options.env ? own_env.data() : environ;

  Pipes pipes;
  if (int err = pipes.make(options)) return std::unexpected(err);
  // Only fork can set a parent-death signal, a group, a limit, or run or pass an open descriptor; the rest
  // takes the cheaper posix_spawn.
  bool needs_fork = options.dies_with_launching_thread || options.program_fd >= 0 || options.pass_fd >= 0 ||
                    options.own_process_group || options.max_file_bytes > 0 || options.max_memory_bytes > 0 ||
                    options.niceness > 0;
  auto pid = needs_fork ? fork_exec(options, pipes, file.c_str(), argv.data(), envp)
                        : spawn(options, pipes, file.c_str(), argv.data(), envp);
  if (!pid) return std::unexpected(pid.error());

  Child child;
  child.state_ = watch_child(*pid);
  child.stdin_fd_ = std::exchange(pipes.our_end[0], -1);
  child.stdout_fd_ = std::exchange(pipes.our_end[1], -1);
  child.stderr_fd_ = std::exchange(pipes.our_end[2], -1);
  return child;
}

Child adopt_child(int pid) {
  Child child;
  if (pid > 0) child.state_ = watch_child(pid);
  return child;
}

Child::Child(Child&& other) noexcept
    : state_(std::move(other.state_)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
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

Child::~Child() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

int Child::pid() const { return state_ ? state_->pid : 0; }
int Child::take_stdin() { return std::exchange(stdin_fd_, -1); }
int Child::take_stdout() { return std::exchange(stdout_fd_, -1); }
int Child::take_stderr() { return std::exchange(stderr_fd_, -1); }

bool Child::signal(int sig) const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->end) return false;
  if (state_->pidfd >= 0) return ::syscall(SYS_pidfd_send_signal, state_->pidfd, sig, nullptr, 0U) == 0;
  // Without a pidfd the pid is safe to use only because it is not reaped while we hold the lock.
  return ::kill(state_->pid, sig) == 0;
}

bool Child::signal_group(int sig) const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->end) return false;
  return ::kill(-state_->pid, sig) == 0;
}

bool Child::while_unreaped(const std::function<void(int pid)>& fn) const {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->end) return false;
    ++state_->holds;
  }
  // Released however `fn` ends; the reaper, which skips a held child, looks again.
  struct Release {
    ChildState& state;
    ~Release() {
      {
        std::lock_guard lock(state.mutex);
        --state.holds;
      }
      wake_reaper();
    }
  } release{*state_};
  fn(state_->pid);
  return true;
}

std::expected<std::optional<ChildExit>, int> Child::exit_status() const {
  if (!state_) return std::unexpected(ECHILD);
  std::lock_guard lock(state_->mutex);
  return state_->peek_locked();
}

std::optional<ChildExit> Child::wait_for(std::chrono::milliseconds limit) const {
  if (!state_) return ChildExit{};
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(state_->mutex);
  for (;;) {
    auto due = state_->try_reap_locked();
    if (state_->end) {
      ChildExit end = *state_->end;
      lock.unlock();
      run_exit_callbacks(due, end);
      return end;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    state_->ended.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kWaitRecheck, deadline - now));
  }
}

void Child::on_exit(ExitCallback done) const {
  if (!state_ || !done) return;
  std::unique_lock lock(state_->mutex);
  auto due = state_->try_reap_locked();
  if (!state_->end) {
    state_->on_end.push_back(std::move(done));
    return;
  }
  due.push_back(std::move(done));
  ChildExit end = *state_->end;
  lock.unlock();
  run_exit_callbacks(due, end);
}

ChildExit Child::wait() const {
  for (;;)
    if (auto end = wait_for(std::chrono::hours(1))) return *end;
}

std::expected<void, int> signal_process(uint32_t pid, int sig) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return std::unexpected(EINVAL);
  if (::kill(static_cast<pid_t>(pid), sig) != 0) return std::unexpected(errno);
  return {};
}

namespace {

// The limited runs still going; a contained one is ended through its helper.
struct LimitedChild {
  const Child* child;
  bool contained;
};
std::mutex g_limited_mutex;
std::vector<LimitedChild> g_limited_runs;

// Ends a limited run with everything it started: the helper freezes and kills the whole tree;
// without it, the process group is what can be reached.
void end_limited(const LimitedChild& run) {
  if (run.contained) {
    // A helper its program stopped (SIGSTOP) would never hear the order otherwise.
    run.child->signal(SIGCONT);
    run.child->signal(subtree::kEndTreeSignal);
  } else {
    run.child->signal_group(SIGKILL);
  }
}

// Ends a contained run whose helper did not end in time: the helper is stopped, so that it
// collects nothing and every pid below it stays what it was read as, the whole tree below it is
// frozen and killed from here, and then the helper itself (a SIGKILL ends a stopped process too).
void force_end(const Child& helper, std::chrono::milliseconds limit) {
  helper.signal(SIGSTOP);
  helper.while_unreaped([&](int pid) { subtree::kill_tree_below(pid, {.time = limit}); });
  helper.signal(SIGKILL);
}

// Waits for the helper of a contained run: until the time limit (if the program ended before it)
// and the grace after, ordering the end at the limit, and ending it from here past the grace.
// Notes a run that had to be ended so.
ChildExit wait_for_helper(const Child& helper, const CaptureLimits& limits,
                          std::chrono::steady_clock::time_point deadline, bool told_to_end,
                          CapturedRun& run) {
  if (limits.time_limit.count() <= 0 && !told_to_end) return helper.wait();
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (told_to_end) left = std::chrono::milliseconds(0);
  auto end = helper.wait_for(std::max(left, std::chrono::milliseconds(0)) + limits.end_grace);
  if (!end && !told_to_end) {
    run.timed_out = true;
    end_limited({&helper, true});
    end = helper.wait_for(limits.end_grace);
  }
  if (!end) {
    force_end(helper, limits.end_grace);
    end = helper.wait();
  }
  return *end;
}

struct LimitedRun {
  const Child& child;
  LimitedRun(const Child& c, bool contained) : child(c) {
    std::lock_guard lock(g_limited_mutex);
    g_limited_runs.push_back({&child, contained});
  }
  ~LimitedRun() {
    std::lock_guard lock(g_limited_mutex);
    std::erase_if(g_limited_runs, [&](const LimitedChild& run) { return run.child == &child; });
  }
  LimitedRun(const LimitedRun&) = delete;
  LimitedRun& operator=(const LimitedRun&) = delete;
};

}  // namespace

namespace {

// Runs a child with /dev/null in and both streams captured, until both streams close or the time
// limit (if any) passes, then waits for it.
Expected<CapturedRun> capture(LaunchOptions options, const CaptureLimits& limits, bool contained = false) {
  if (options.argv.empty()) return fail(ErrorCode::invalid_argument, "no program given");
  options.in = Stdio::Null;
  options.out = Stdio::Pipe;
  options.err = Stdio::Pipe;
  auto child = launch(options);
  if (!child) return fail(errno_error(child.error(), std::strerror(child.error())));
  CapturedRun run;
  std::optional<LimitedRun> registered;
  if (options.own_process_group) registered.emplace(*child, contained);
  auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
  pollfd fds[2] = {{child->take_stdout(), POLLIN, 0}, {child->take_stderr(), POLLIN, 0}};
  int open_fds = 2;
  char buf[8192];
  while (open_fds > 0) {
    int wait_ms = -1;
    if (limits.time_limit.count() > 0) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        run.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX));
    }
    if (::poll(fds, 2, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        std::string& kept = i == 0 ? run.out : run.err;
        std::size_t room = limits.max_output_bytes == 0
                               ? static_cast<std::size_t>(n)
                               : limits.max_output_bytes - std::min(limits.max_output_bytes, kept.size());
        kept.append(buf, std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        close_fd(fds[i].fd);
        --open_fds;
      }
    }
  }
  // Stopped early (the time limit): nothing of the group is left running.
  bool told_to_end = open_fds > 0 && options.own_process_group;
  if (told_to_end) end_limited({&*child, contained});
  for (auto& f : fds) close_fd(f.fd);
  ChildExit end = contained ? wait_for_helper(*child, limits, deadline, told_to_end, run) : child->wait();
  run.exit_status = end.exited ? end.code : -1;
  return run;
}

}  // namespace

Expected<CapturedRun> run_capture(const std::vector<std::string>& argv) {
  LaunchOptions options;
  options.argv = argv;
  return capture(std::move(options), {});
}

std::optional<std::string> containment_helper() {
  static const std::optional<std::string> found = []() -> std::optional<std::string> {
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return std::nullopt;
    std::string path(exe, static_cast<std::size_t>(n));
    path.erase(path.rfind('/') + 1);
    path += "halvon-reaper";
    if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
    return path;
  }();
  return found;
}

Expected<CapturedRun> run_capture(const std::vector<std::string>& argv, const CaptureLimits& limits) {
  LaunchOptions options;
  options.argv = argv;
  options.own_process_group = true;
  options.dies_with_launching_thread = true;
  options.max_file_bytes = limits.max_file_bytes;
  options.max_memory_bytes = limits.max_memory_bytes;
  options.niceness = limits.niceness;
  auto helper = containment_helper();
  if (!helper || argv.empty()) return capture(std::move(options), limits);
  // The helper looks the program up itself; one that is not there fails here as it would have
  // failed to start, rather than as the helper's exit status.
  int missing = 0;
  if (has_slash(argv[0]))
    missing = ::access(argv[0].c_str(), X_OK) == 0 ? 0 : errno;
  else if (!paths::find_in_path(argv[0]))
    missing = ENOENT;
  if (missing) return fail(errno_error(missing, std::strerror(missing)));
  options.argv = {*helper, "--parent=" + std::to_string(::getpid())};
  if (limits.pid_namespace) options.argv.emplace_back("--pid-namespace");
  options.argv.emplace_back("--");
  options.argv.insert(options.argv.end(), argv.begin(), argv.end());
  return capture(std::move(options), limits, true);
}

void kill_limited_runs() {
  std::lock_guard lock(g_limited_mutex);
  for (const auto& run : g_limited_runs) end_limited(run);
}

Expected<int> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail(ErrorCode::invalid_argument, "no program given");

  LaunchOptions options;
  options.argv = argv;
  auto child = launch(options);
  if (!child) return fail(errno_error(child.error(), std::strerror(child.error())));
  return child->pid();
}

}  // namespace core
