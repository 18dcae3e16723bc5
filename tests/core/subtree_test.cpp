// Containment: nothing a limited run's program started outlives the run's time limit, its own
// end, the stop at exit or the death of whoever started the helper (halvon-reaper), however it
// tried to get away.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "core/process.hpp"
#include "support/escaper.hpp"
#include "support/namespaces.hpp"
#include "support/scoped_env.hpp"

namespace core {
namespace {

using namespace std::chrono_literals;
using halvon_test::escaped;
using halvon_test::escaper;
using halvon_test::none_survive;
using halvon_test::survivors;

// Shell lines that wait until the escaper in `dir` is away.
std::string wait_for_escape(const std::string& dir) {
  return "while ! [ -e '" + dir + "/hidden' ] || ! [ -e '" + dir + "/hop' ]; do sleep 0.01; done; ";
}

std::string start_escaper(const std::string& dir) {
  return "/bin/sh '" + escaper() + "' both '" + dir + "' & ";
}

// A shell that starts the escaper (its processes all name `dir`) and, once it is away, does `then`.
std::vector<std::string> escaping(const std::string& dir, const std::string& then = "wait") {
  return {"/bin/sh", "-c", start_escaper(dir) + wait_for_escape(dir) + then, "escaping"};
}

TEST(Containment, nothing_a_limited_run_started_outlives_its_time_limit_or_its_own_end) {
  ASSERT_TRUE(containment_helper()) << "halvon-reaper is built beside the tests";
  struct Case {
    std::string what;
    std::string then;  // what the program does once the escaper is away
    std::chrono::milliseconds limit;
    bool timed_out;
  };
  // The time limit proves something only when the escaper got away before it: a machine loaded
  // far beyond its cores may take longer than the limit to start it. Such a run is taken again
  // with a limit four times as long, up to 48 s; what escaped is then held to the same checks.
  const Case cases[] = {
      {"the time limit", "wait", 3s, true},
      // The program ends at once; what it left holds its output open, which without containment
      // would keep the run going until its limit. The limit is long because the program ends only
      // once the escaper is away, which a machine loaded far beyond its cores may take long to do.
      {"its own end", "exit 0", 120s, false},
  };
  for (const auto& mode : halvon_test::kReaperModes) {
    for (const auto& c : cases) {
      std::string what = c.what + ", " + mode.name;
      auto limit = c.limit;
      for (;;) {
        halvon_test::TempDir dir;
        auto run = run_capture(escaping(dir.path().string(), c.then),
                               {.time_limit = limit, .pid_namespace = mode.pid_namespace});
        ASSERT_TRUE(run) << what;
        if (c.timed_out && !escaped(dir.path().string()) && limit < 48s) {
          EXPECT_TRUE(none_survive(dir.path().string())) << what << ", before the escaper got away";
          limit *= 4;
          continue;
        }
        EXPECT_EQ(run->timed_out, c.timed_out) << what;
        EXPECT_TRUE(escaped(dir.path().string())) << what;
        EXPECT_TRUE(none_survive(dir.path().string()))
            << what << ": " << survivors(dir.path().string()).size();
        break;
      }
    }
  }
}

TEST(Containment, a_program_that_kills_its_own_helper_leaves_nothing_running_in_a_pid_namespace) {
  // Only a PID namespace, asked for, keeps a program of the same user from killing its helper.
  if (!halvon_test::pid_namespaces_allowed()) GTEST_SKIP() << "the system allows no PID namespace here";
  halvon_test::TempDir dir;
  std::string d = dir.path().string();
  // A process hidden away with an emptied environment, then a SIGKILL to the program's parent.
  std::string attack = "/bin/sh '" + escaper() + "' away '" + d + "'; while ! [ -e '" + d +
                       "/hidden' ]; do sleep 0.01; done; kill -KILL $PPID; exit 0";
  auto run = run_capture({"/bin/sh", "-c", attack, "attack"}, {.time_limit = 30s, .pid_namespace = true});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_status, 0) << "the helper ends as its program did";
  EXPECT_TRUE(std::filesystem::exists(d + "/hidden"));
  EXPECT_TRUE(none_survive(d)) << survivors(d).size();
}

TEST(Containment, nothing_a_limited_run_started_outlives_the_stop_at_exit) {
  for (const auto& mode : halvon_test::kReaperModes) {
    halvon_test::TempDir dir;
    std::atomic<bool> ended{false};
    std::thread runner([&] {
      (void)run_capture(escaping(dir.path().string()), {.pid_namespace = mode.pid_namespace});
      ended = true;
    });
    // The limits only keep a failure from hanging: a loaded machine may take long to start the
    // escaper. The run is stopped whatever happened, so that its thread can be joined; a stop
    // before the run was listed finds nothing, so it is given again until the run has ended.
    bool away = halvon_test::wait_until([&] { return escaped(dir.path().string()); }, 60s);
    halvon_test::wait_until(
        [&] {
          kill_limited_runs();
          return ended.load();
        },
        60s);
    runner.join();
    ASSERT_TRUE(away) << mode.name;
    EXPECT_TRUE(none_survive(dir.path().string())) << mode.name;
  }
}

TEST(Containment, the_tree_ends_when_whoever_started_the_helper_dies) {
  auto helper = containment_helper();
  ASSERT_TRUE(helper);
  for (const auto& mode : halvon_test::kReaperModes) {
    halvon_test::TempDir dir;
    std::string d = dir.path().string();
    // A shell starts the helper and dies once the escaper is away, as the program would crash. It
    // runs outside any helper of its own, so that nothing but its death stops the tree.
    LaunchOptions options;
    std::string choice = mode.pid_namespace ? " --pid-namespace" : "";
    options.argv = {"/bin/sh", "-c",
                    "'" + *helper + "'" + choice + " -- " + start_escaper(d) + wait_for_escape(d)};
    options.in = options.out = options.err = Stdio::Null;
    auto starter = launch(options);
    ASSERT_TRUE(starter);
    auto end = starter->wait_for(30s);
    ASSERT_TRUE(end && end->exited && end->code == 0) << mode.name;
    EXPECT_TRUE(escaped(d)) << mode.name;
    EXPECT_TRUE(none_survive(d)) << mode.name << ": " << survivors(d).size();
  }
}

TEST(Containment, the_time_limit_answers_however_the_program_stopped_its_helper) {
  ASSERT_TRUE(containment_helper());
  struct Case {
    std::string what;
    std::string attack;  // shell lines run once the escaper is away; $PPID is the helper
  };
  const Case cases[] = {
      {"stopped once", "kill -STOP $PPID; wait"},
      {"stopped again and again", "while :; do kill -STOP $PPID; done"},
  };
  for (const auto& c : cases) {
    halvon_test::TempDir dir;
    std::string d = dir.path().string();
    auto argv = escaping(d, c.attack);
    // Should the run never answer, the test fails rather than hangs: the runner is let go, and the
    // helper whose pid the program wrote down gets SIGKILL.
    auto answered = std::make_shared<std::promise<Expected<CapturedRun>>>();
    auto answer = answered->get_future();
    std::thread([answered, argv] {
      answered->set_value(run_capture(argv, {.time_limit = 2s, .end_grace = 300ms}));
    }).detach();
    if (answer.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << c.what << ": the run never answered";
      for (int pid : survivors(d)) ::kill(pid, SIGKILL);
      continue;
    }
    auto run = answer.get();
    ASSERT_TRUE(run) << c.what;
    EXPECT_TRUE(run->timed_out) << c.what;
    EXPECT_TRUE(none_survive(d)) << c.what << ": " << survivors(d).size();
  }
}

// 2^10 processes forked twice away with an emptied environment, each beside a `sleep` of its own.
constexpr int kBombDepth = 10;

TEST(Containment,
     nothing_of_a_fork_bomb_of_two_thousand_processes_and_a_hopper_outlives_its_program_by_default) {
  ASSERT_TRUE(containment_helper());
  halvon_test::TempDir dir;
  std::string d = dir.path().string();
  std::string leaves = std::to_string(1 << kBombDepth);
  // The program waits until the bomb has spread and, beside it, a process keeps forking away and
  // ending (a new pid every few milliseconds), then ends: the helper ends what it left.
  std::string program = start_escaper(d) + "/bin/sh '" + escaper() + "' bomb '" + d + "' " +
                        std::to_string(kBombDepth) + "; while [ \"$(wc -l <'" + d +
                        "/leaves' 2>/dev/null || echo 0)\" -lt " + leaves + " ]; do sleep 0.05; done; " +
                        wait_for_escape(d) + "exit 0";
  auto run = run_capture({"/bin/sh", "-c", program, d}, {.time_limit = 300s});
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->exit_status, 0);
  EXPECT_TRUE(none_survive(d)) << survivors(d).size();
}

}  // namespace
}  // namespace core
