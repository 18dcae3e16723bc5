// The containment helper (halvon-reaper) itself: where it holds the program's tree, and that its
// callers see what they would see without it, in both of its ways of holding a tree.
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

using halvon_test::kReaperModeVar;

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

TEST(ReaperHelper, the_program_runs_in_a_pid_namespace_of_its_own_where_the_system_allows_one) {
  auto helper = containment_helper();
  ASSERT_TRUE(helper) << "halvon-reaper is built beside the tests";
  // A copy every user may run, for the case of an unprivileged user.
  halvon_test::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  std::string copy = (dir.path() / "halvon-reaper").string();
  std::filesystem::copy_file(*helper, copy);
  std::filesystem::permissions(copy, std::filesystem::perms(0755));

  struct Case {
    std::string who;
    std::vector<std::string> as_user;  // a prefix that runs the helper as that user
    const char* mode;
    std::string uid;
  };
  std::vector<Case> cases = {
      {"this user", {}, nullptr, std::to_string(::getuid())},
      {"this user, the subreaper chosen", {}, "subreaper", std::to_string(::getuid())},
  };
  if (::geteuid() == 0 && paths::find_in_path("setpriv"))
    cases.push_back({"an unprivileged user",
                     {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"},
                     nullptr,
                     "65534"});
  for (const auto& c : cases) {
    halvon_test::ScopedEnv mode(kReaperModeVar, c.mode);
    bool in_namespace = c.mode == nullptr && halvon_test::pid_namespaces_allowed(c.as_user);
    int helper_pid = 0;
    auto run = run_helper(copy, c.as_user, {"--", "/bin/sh", "-c", "echo $$ $PPID $(id -u)"},
                          [&](const Child& child, const std::string&) { helper_pid = child.pid(); });
    ASSERT_TRUE(run.end.exited && run.end.code == 0) << c.who;
    // In a namespace the program is its second process, below the helper's own init; as a
    // subreaper's child, its parent is the helper.
    std::string expected = in_namespace ? "2 1 " + c.uid : "";
    if (in_namespace)
      EXPECT_EQ(run.out, expected + "\n") << c.who;
    else
      EXPECT_NE(run.out.find(" " + std::to_string(helper_pid) + " " + c.uid + "\n"), std::string::npos)
          << c.who << ": " << run.out;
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
    halvon_test::ScopedEnv env(kReaperModeVar, mode.value);
    for (const auto& c : cases) {
      std::vector<std::string> args = c.args;
      if (!args[0].starts_with("--")) args.insert(args.begin(), "--");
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
