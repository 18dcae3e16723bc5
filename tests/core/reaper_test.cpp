// The containment helper (halvon-reaper) itself: what the program sees of the system in each of its
// ways of holding a tree, and that its callers see what they would see without it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "support/namespaces.hpp"
#include "support/scoped_env.hpp"

namespace core {
namespace {

struct HelperRun {
  ChildExit end;
  std::string out;
};

// Runs `prefix` + the helper + `args`, reading its standard output to the end; `on_output` is
// called with the child and what was read so far after each read.
HelperRun run_helper(const std::string& helper, const std::vector<std::string>& prefix,
                     const std::vector<std::string>& args,
                     const std::function<void(const Child&, const std::string&)>& on_output = {}) {
  LaunchOptions options;
  options.argv = prefix;
  options.argv.push_back(helper);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.in = Stdio::Null;
  options.out = Stdio::Pipe;
  options.err = Stdio::Null;
  auto child = launch(options);
  EXPECT_TRUE(child) << options.argv[0];
  if (!child) return {};
  HelperRun run;
  int fd = child->take_stdout();
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    run.out.append(buf, static_cast<std::size_t>(n));
    if (on_output) on_output(*child, run.out);
  }
  ::close(fd);
  run.end = child->wait();
  return run;
}

// A process outside every helper, of the user `as_user` runs as (a command prefix), for a program
// inside one to find.
Child outside_process(const std::vector<std::string>& as_user) {
  LaunchOptions options;
  options.argv = as_user;
  options.argv.insert(options.argv.end(), {"/bin/sh", "-c", "read -r _"});
  options.in = Stdio::Pipe;
  options.out = options.err = Stdio::Null;
  auto child = launch(options);
  EXPECT_TRUE(child);
  return child ? std::move(*child) : Child{};
}

TEST(ReaperHelper, by_default_the_program_sees_the_system_as_the_users_terminal_does) {
  auto helper = containment_helper();
  ASSERT_TRUE(helper) << "halvon-reaper is built beside the tests";
  // A copy every user may run, for the case of an unprivileged user.
  halvon_test::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  std::string copy = (dir.path() / "halvon-reaper").string();
  std::filesystem::copy_file(*helper, copy);
  std::filesystem::permissions(copy, std::filesystem::perms(0755));

  struct User {
    std::string who;
    std::vector<std::string> as_user;  // a prefix that runs the helper as that user
    std::string uid;
  };
  std::vector<User> users = {{"this user", {}, std::to_string(::getuid())}};
  if (::geteuid() == 0 && paths::find_in_path("setpriv"))
    users.push_back({"an unprivileged user",
                     {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"},
                     "65534"});
  struct Mode {
    std::string what;
    std::vector<std::string> args;
    const char* env_mode;  // HALVON_REAPER_MODE in the environment the program gets
  };
  const Mode modes[] = {
      {"by default", {}, nullptr},
      // The environment is the program's own: whatever it says, the helper does not read it.
      {"by default, the environment asking for a namespace", {}, "namespace"},
      {"the namespace chosen", {"--pid-namespace"}, nullptr},
      {"the namespace chosen, the environment asking for a subreaper", {"--pid-namespace"}, "subreaper"},
  };
  for (const auto& user : users) {
    Child outside = outside_process(user.as_user);
    ASSERT_TRUE(outside) << user.who;
    std::string outside_pid = std::to_string(outside.pid());
    for (const auto& mode : modes) {
      std::string label = user.who + ", " + mode.what;
      halvon_test::ScopedEnv env("HALVON_REAPER_MODE", mode.env_mode);
      bool in_namespace = !mode.args.empty() && halvon_test::pid_namespaces_allowed(user.as_user);
      std::vector<std::string> args = mode.args;
      // Its pid and parent, its user, the owner of a file of root's, and whether a process of the
      // same user outside can be signalled.
      args.insert(args.end(), {"--", "/bin/sh", "-c",
                               "echo $$ $PPID $(id -u) $(stat -c %u /etc/passwd) "
                               "$(kill -0 " +
                                   outside_pid + " 2>/dev/null && echo seen || echo unseen)"});
      int helper_pid = 0;
      auto run = run_helper(copy, user.as_user, args,
                            [&](const Child& child, const std::string&) { helper_pid = child.pid(); });
      ASSERT_TRUE(run.end.exited && run.end.code == 0) << label;
      if (in_namespace) {
        // Its second process, below the helper's own init; nothing outside can be seen.
        EXPECT_TRUE(run.out.starts_with("2 1 " + user.uid + " ")) << label << ": " << run.out;
        EXPECT_TRUE(run.out.ends_with(" unseen\n")) << label << ": " << run.out;
      } else {
        // The pid it prints is the one the user sees: its parent is the helper.
        EXPECT_NE(run.out.find(" " + std::to_string(helper_pid) + " " + user.uid + " 0 seen\n"),
                  std::string::npos)
            << label << ": " << run.out;
      }
    }
    outside.signal(SIGKILL);
    outside.wait();
  }
}

TEST(ReaperHelper, the_helper_ends_as_its_program_ended_and_passes_stops_on_in_both_modes) {
  auto helper = containment_helper();
  ASSERT_TRUE(helper);
  struct Case {
    std::string what;
    std::vector<std::string> args;
    ChildExit end;
    std::string out;
    bool stop_once_ready = false;  // SIGTERM to the helper once the program printed "ready"
  };
  const Case cases[] = {
      {"an exit code", {"/bin/sh", "-c", "exit 3"}, {true, 3}, ""},
      {"a signal", {"/bin/sh", "-c", "kill -TERM $$"}, {false, SIGTERM}, ""},
      {"a stop passed on to the tree",
       {"/bin/sh", "-c", "trap 'exit 5' TERM; echo ready; sleep 30 & wait"},
       {true, 5},
       "ready\n",
       true},
      // A descendant in a session of its own, which no signal to the program's group reaches: it
      // answers the stop, and the program waits for it. Without the stop it gives up by itself.
      {"a stop passed on to a descendant that left the program's session",
       {"/bin/sh", "-c",
        R"(trap 'wait; exit 5' TERM; setsid /bin/sh -c 'trap "echo stopped; exit 0" TERM; echo ready; )"
        R"(n=0; while [ $n -lt 1000 ]; do sleep 0.01; n=$((n + 1)); done' & wait)"},
       {true, 5},
       "ready\nstopped\n",
       true},
      {"a program not found", {"/nonexistent/program"}, {true, 127}, ""},
      {"a program that cannot run", {"/etc/passwd"}, {true, 126}, ""},
      // The entry reaches the program; its parent (the helper, or the helper's init, a copy of it)
      // does not carry it.
      {"an entry for the program's environment alone",
       {"--env=HALVON_TEST_MARK=on", "/bin/sh", "-c",
        "echo \"$HALVON_TEST_MARK $(tr '\\0' '\\n' < /proc/$PPID/environ | grep -c '^HALVON_TEST_MARK=')\""},
       {true, 0},
       "on 0\n"},
  };
  for (const auto& mode : halvon_test::kReaperModes) {
    for (const auto& c : cases) {
      std::vector<std::string> args = c.args;
      if (!args[0].starts_with("--")) args.insert(args.begin(), "--");
      if (mode.pid_namespace) args.insert(args.begin(), "--pid-namespace");
      bool stopped = false;
      auto run = run_helper(*helper, {}, args, [&](const Child& child, const std::string& out) {
        if (c.stop_once_ready && !stopped && out.find("ready") != std::string::npos)
          stopped = child.signal(SIGTERM);
      });
      std::string label = c.what + ", " + mode.name;
      EXPECT_EQ(run.end.exited, c.end.exited) << label;
      EXPECT_EQ(run.end.code, c.end.code) << label;
      EXPECT_EQ(run.out, c.out) << label;
    }
  }
}

}  // namespace
}  // namespace core
