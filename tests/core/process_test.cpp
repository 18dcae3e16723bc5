// The launcher and the reaper: children get only their own descriptors, end up reaped without
// anyone waiting, are never signalled once gone, and die with the thread that asked for it.
#include "core/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/escaper.hpp"

namespace core {
namespace {

using namespace std::chrono_literals;

// The process's state letter from /proc, or 0 once the process is gone altogether.
char proc_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
}

bool gone_within(int pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (proc_state(pid) == 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(RunCapture, captures_both_streams_and_the_exit_status) {
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"sh", "-c", "printf out; printf err >&2; exit 3"}, 3, "out", "err"},
      {{"sh", "-c", "kill -KILL $$"}, -1, "", ""},
      {{"sh", "-c", "read x; echo \"[$x]\""}, 0, "[]\n", ""},  // stdin is /dev/null
      {{"sh", "-c", "head -c 300000 /dev/zero"}, 0, std::string(300000, '\0'), ""},
  };
  // A limited run goes through the containment helper, and ends as its program did all the same.
  for (bool limited : {false, true}) {
    auto capture = [&](const std::vector<std::string>& argv) {
      return limited ? run_capture(argv, {.time_limit = 60s}) : run_capture(argv);
    };
    for (const auto& c : cases) {
      auto run = capture(c.argv);
      ASSERT_TRUE(run) << c.argv[2] << (limited ? " (limited)" : "");
      EXPECT_EQ(run->exit_status, c.status) << c.argv[2] << (limited ? " (limited)" : "");
      EXPECT_EQ(run->out, c.out) << c.argv[2] << (limited ? " (limited)" : "");
      EXPECT_EQ(run->err, c.err) << c.argv[2] << (limited ? " (limited)" : "");
    }
    EXPECT_EQ(capture({"halvon-no-such-tool"}).error(), "No such file or directory");
    EXPECT_EQ(capture({}).error(), "no program given");
  }
}

// A limited run kills its whole group at the time limit, keeps only the first bytes of its
// output, and is stopped by kill_limited_runs (as at exit) with no limit at all.
TEST(RunCapture, limited_runs_stop_with_everything_they_started) {
  auto dir = std::filesystem::temp_directory_path() / ("halvon-limited-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The sleeping shell names its pid file on its command line, which is how it is found from here:
  // the pid it writes is the one its parent sees, in the helper's PID namespace where there is one.
  auto script = [&](const std::string& pid_file) {
    return std::vector<std::string>{"sh", "-c",
                                    "head -c 100000 /dev/zero; sh -c 'sleep 1000; :' '" + pid_file +
                                        "' & echo $! > '" + pid_file + "'; wait"};
  };
  auto sleeper = [&](const std::string& pid_file) {
    int pid = 0;
    std::ifstream(pid_file) >> pid;
    return pid;
  };

  auto run = run_capture(script((dir / "a").string()), {.time_limit = 200ms, .max_output_bytes = 10});
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->exit_status, -1);
  EXPECT_EQ(run->out, std::string(10, '\0'));
  ASSERT_GT(sleeper((dir / "a").string()), 0);
  EXPECT_TRUE(halvon_test::none_survive((dir / "a").string()));

  std::atomic<bool> done{false};
  std::thread runner([&] {
    auto r = run_capture(script((dir / "b").string()), CaptureLimits{});
    EXPECT_TRUE(r && !r->timed_out && r->exit_status == -1);
    done = true;
  });
  // Until the run has been registered, there is nothing to kill yet.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       !done && std::chrono::steady_clock::now() < deadline;) {
    kill_limited_runs();
    std::this_thread::sleep_for(10ms);
  }
  runner.join();
  EXPECT_TRUE(done);
  std::filesystem::remove_all(dir);
}

TEST(Launch, a_child_sees_only_its_three_streams_whatever_else_is_open) {
  int stray[2];
  ASSERT_EQ(pipe2(stray, O_CLOEXEC), 0);
  // Another child's pipes are open meanwhile too.
  LaunchOptions piped;
  piped.argv = {"sleep", "5"};
  piped.in = piped.out = piped.err = Stdio::Pipe;
  auto other = launch(piped);
  ASSERT_TRUE(other);
  for (bool fork_path : {false, true}) {
    LaunchOptions options;
    options.argv = {"sh", "-c", "ls /proc/$$/fd"};
    options.out = Stdio::Pipe;
    options.in = Stdio::Null;
    options.dies_with_launching_thread = fork_path;
    auto child = launch(options);
    ASSERT_TRUE(child);
    int fd = child->take_stdout();
    std::string listed;
    char buf[256];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) listed.append(buf, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(listed, "0\n1\n2\n") << (fork_path ? "fork" : "posix_spawn");
    EXPECT_TRUE(child->wait().exited);
  }
  other->signal(SIGKILL);
  close(stray[0]);
  close(stray[1]);
}

TEST(Launch, children_nobody_waits_for_are_reaped_and_never_signalled_once_gone) {
  LaunchOptions options;
  options.argv = {"true"};
  auto child = launch(options);
  ASSERT_TRUE(child);
  int pid = child->pid();
  auto end = child->wait_for(5s);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->exited);
  EXPECT_EQ(end->code, 0);
  // Reaped, so its pid is free for others: a signal must not go out under it.
  EXPECT_FALSE(child->signal(SIGTERM));
  EXPECT_TRUE(gone_within(pid, 2s));

  // Dropped without a wait: no zombie stays behind.
  auto dropped = launch(options);
  ASSERT_TRUE(dropped);
  int dropped_pid = dropped->pid();
  *dropped = Child();
  EXPECT_TRUE(gone_within(dropped_pid, 2s)) << "state " << proc_state(dropped_pid);

  auto detached = spawn_detached({"true"});
  ASSERT_TRUE(detached);
  EXPECT_TRUE(gone_within(*detached, 2s)) << "state " << proc_state(*detached);
}

TEST(Launch, waits_time_out_and_signals_reach_a_running_child) {
  LaunchOptions options;
  options.argv = {"sleep", "30"};
  auto child = launch(options);
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->wait_for(50ms));
  auto status = child->exit_status();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->has_value());
  EXPECT_TRUE(child->signal(SIGTERM));
  auto end = child->wait_for(5s);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->exited);
  EXPECT_EQ(end->code, SIGTERM);
  status = child->exit_status();
  ASSERT_TRUE(status && status->has_value());
  EXPECT_EQ((*status)->code, SIGTERM);
}

TEST(Launch, a_child_tied_to_its_launching_thread_dies_when_that_thread_ends) {
  std::optional<Child> child;
  std::thread([&] {
    LaunchOptions options;
    options.argv = {"sleep", "30"};
    options.dies_with_launching_thread = true;
    auto launched = launch(options);
    if (launched) child.emplace(std::move(*launched));
  }).join();
  ASSERT_TRUE(child);
  auto end = child->wait_for(5s);
  ASSERT_TRUE(end) << "the child outlived the thread that launched it";
  EXPECT_FALSE(end->exited);
  EXPECT_EQ(end->code, SIGKILL);
}

TEST(Launch, runs_an_open_descriptor_with_the_given_environment_and_reports_exec_failures) {
  int fd = open("/bin/sh", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  LaunchOptions options;
  options.argv = {"sh", "-c", "printf '%s' \"$GREETING\""};
  options.program_fd = fd;
  options.env = std::vector<std::string>{"GREETING=hello"};
  options.out = Stdio::Pipe;
  auto child = launch(options);
  close(fd);
  ASSERT_TRUE(child);
  int out = child->take_stdout();
  char buf[64];
  ssize_t n = read(out, buf, sizeof buf);
  close(out);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "hello");
  child->wait();

  for (bool fork_path : {false, true}) {
    LaunchOptions missing;
    missing.argv = {"halvon-no-such-tool"};
    missing.dies_with_launching_thread = fork_path;
    EXPECT_EQ(launch(missing).error(), ENOENT);
    missing.program = "/nonexistent/tool";
    EXPECT_EQ(launch(missing).error(), ENOENT);
  }
}

// A shell that ends with `code` once its standard input closes, so the test decides when.
std::expected<Child, int> ends_when_stdin_closes(int code) {
  LaunchOptions options;
  options.argv = {"sh", "-c", "read line; exit " + std::to_string(code)};
  options.in = Stdio::Pipe;
  return launch(options);
}

TEST(Launch, exit_callbacks_are_told_once_how_the_child_ended_however_it_was_reaped) {
  struct Told {
    std::promise<ChildExit> end;
    std::atomic<int> calls{0};
    std::thread::id thread;
    std::future<ChildExit> watch(const Child& child) {
      auto told = end.get_future();
      child.on_exit([this](const ChildExit& e) {
        thread = std::this_thread::get_id();
        if (++calls == 1) end.set_value(e);
      });
      return told;
    }
  };
  auto told_within_bound = [](std::future<ChildExit>& end) {
    return end.wait_for(30s) == std::future_status::ready;  // the bound only keeps a failure from hanging
  };

  // Ends later while nobody waits, its Child even dropped: the reaper tells.
  for (bool dropped : {false, true}) {
    auto child = ends_when_stdin_closes(3);
    ASSERT_TRUE(child);
    Told told;
    auto end = told.watch(*child);
    int in = child->take_stdin();
    EXPECT_EQ(told.calls.load(), 0) << "told before the child could end";
    if (dropped) *child = Child();
    close(in);
    ASSERT_TRUE(told_within_bound(end)) << dropped;
    auto e = end.get();
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.code, 3);
    EXPECT_NE(told.thread, std::this_thread::get_id());
  }

  // Reaped by a waiter first: told all the same, and only once.
  {
    auto child = ends_when_stdin_closes(4);
    ASSERT_TRUE(child);
    Told told;
    auto end = told.watch(*child);
    close(child->take_stdin());
    EXPECT_EQ(child->wait().code, 4);
    ASSERT_TRUE(told_within_bound(end));
    EXPECT_EQ(end.get().code, 4);
    EXPECT_EQ(child->wait_for(0ms)->code, 4);
    EXPECT_EQ(told.calls.load(), 1);
  }

  // Already ended and reaped: told at once, on the caller's thread.
  {
    LaunchOptions options;
    options.argv = {"sh", "-c", "kill -TERM $$"};
    auto child = launch(options);
    ASSERT_TRUE(child);
    child->wait();
    Told told;
    auto end = told.watch(*child);
    ASSERT_EQ(told.calls.load(), 1);
    EXPECT_EQ(told.thread, std::this_thread::get_id());
    auto e = end.get();
    EXPECT_FALSE(e.exited);
    EXPECT_EQ(e.code, SIGTERM);
  }

  // A callback that throws is reported; the next child is still reaped and told.
  {
    auto child = ends_when_stdin_closes(0);
    ASSERT_TRUE(child);
    child->on_exit([](const ChildExit&) { throw std::runtime_error("callback failed"); });
    close(child->take_stdin());
    auto next = ends_when_stdin_closes(6);
    ASSERT_TRUE(next);
    Told told;
    auto end = told.watch(*next);
    close(next->take_stdin());
    ASSERT_TRUE(told_within_bound(end));
    EXPECT_EQ(end.get().code, 6);
  }
}

// A caller may work with a child's pid for a long time (the end of a stuck run freezes and kills
// the tree below its helper): the pid stays that child's, ended or not, and every other child's
// end is still noted and told meanwhile.
TEST(Launch, a_held_pid_stays_its_childs_while_other_children_are_reaped) {
  auto held = ends_when_stdin_closes(5);
  ASSERT_TRUE(held);
  auto other = ends_when_stdin_closes(7);
  ASSERT_TRUE(other);
  std::promise<int> other_told;
  auto told = other_told.get_future();
  other->on_exit([&other_told](const ChildExit& e) { other_told.set_value(e.code); });

  bool ran = held->while_unreaped([&](int pid) {
    EXPECT_EQ(pid, held->pid());
    close(held->take_stdin());
    close(other->take_stdin());
    // The bound only keeps a failure from hanging.
    ASSERT_EQ(told.wait_for(30s), std::future_status::ready) << "the reaper waited for the hold";
    EXPECT_EQ(told.get(), 7);
    // Ended, but not collected: the pid still names it.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (proc_state(pid) != 'Z' && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(proc_state(pid), 'Z');
    EXPECT_FALSE(held->wait_for(100ms)) << "reaped while held";
  });
  EXPECT_TRUE(ran);
  // Released: collected and told as usual.
  auto end = held->wait_for(30s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 5);
  EXPECT_TRUE(gone_within(held->pid(), 30s));
  EXPECT_FALSE(held->while_unreaped([](int) { ADD_FAILURE() << "ran for a reaped child"; }));
}

TEST(SignalProcess, refuses_pids_the_system_would_read_as_groups) {
  for (uint32_t pid : {0u, 2147483648u, 4294967295u})
    EXPECT_EQ(signal_process(pid, 0).error(), EINVAL) << pid;
  EXPECT_TRUE(signal_process(static_cast<uint32_t>(getpid()), 0));
}

}  // namespace
}  // namespace core
