// The engine's keeper (`halvon-reaper --keeper`): the engine keeps its streams, its stop signals
// and its way of ending, and whatever escapes a helper its program killed is ended.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/process.hpp"
#include "support/escaper.hpp"
#include "support/scoped_env.hpp"
#include "support/wait_until.hpp"

namespace core {
namespace {

using namespace std::chrono_literals;
using halvon_test::none_survive;
using halvon_test::survivors;
using halvon_test::wait_until;

// An engine under the keeper, with our ends of its standard input and output.
struct Kept {
  Child child;
  int in = -1;
  int out = -1;
};

Kept keep(const std::vector<std::string>& engine, const std::vector<std::string>& choices = {}) {
  auto helper = containment_helper();
  EXPECT_TRUE(helper) << "halvon-reaper is built beside the tests";
  LaunchOptions options;
  options.argv = {helper.value_or("halvon-reaper"), "--keeper"};
  options.argv.insert(options.argv.end(), choices.begin(), choices.end());
  options.argv.emplace_back("--");
  options.argv.insert(options.argv.end(), engine.begin(), engine.end());
  options.in = options.out = options.err = Stdio::Pipe;
  auto child = launch(options);
  EXPECT_TRUE(child);
  if (!child) return {};
  Kept kept;
  kept.in = child->take_stdin();
  kept.out = child->take_stdout();
  kept.child = std::move(*child);
  return kept;
}

// Reads `fd` until what was read holds `want` (empty: until its end), for at most 30 s.
std::string read_until(int fd, std::string_view want = {}) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (want.empty() || text.find(want) == std::string::npos) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

std::string link_of(int pid, int fd) {
  std::error_code ec;
  auto target =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  return ec ? "" : target.string();
}

TEST(EngineKeeper, the_engine_keeps_its_streams_its_stop_signals_and_its_way_of_ending) {
  struct Case {
    std::string what;
    std::string script;
    std::string input;  // written to the engine once it is ready, then its input is closed
    int sig = 0;        // sent to the keeper once the engine is ready
    std::string out;
    ChildExit end;
  };
  const std::string ready = "echo ready; ";
  const Case cases[] = {
      {"input and output passed through, the exit code kept",
       ready + "read -r line; echo \"got $line\"; exit 3",
       "hello\n",
       0,
       "ready\ngot hello\n",
       {true, 3}},
      {"the engine's own death by a signal",
       ready + "read -r _; kill -TERM $$",
       "\n",
       0,
       "ready\n",
       {false, SIGTERM}},
      // The engine's own handler runs: the signal reached it, not only the keeper.
      {"SIGTERM passed on to the engine",
       "trap 'echo stopping; exit 5' TERM; " + ready + "while :; do sleep 0.01; done",
       "",
       SIGTERM,
       "ready\nstopping\n",
       {true, 5}},
      {"SIGINT passed on to the engine",
       "trap 'exit 6' INT; " + ready + "while :; do sleep 0.01; done",
       "",
       SIGINT,
       "ready\n",
       {true, 6}},
      {"SIGHUP passed on to the engine",
       "trap 'exit 7' HUP; " + ready + "while :; do sleep 0.01; done",
       "",
       SIGHUP,
       "ready\n",
       {true, 7}},
      {"SIGQUIT passed on to the engine",
       "trap 'exit 8' QUIT; " + ready + "while :; do sleep 0.01; done",
       "",
       SIGQUIT,
       "ready\n",
       {true, 8}},
      {"SIGTERM ending the engine", ready + "exec sleep 30", "", SIGTERM, "ready\n", {false, SIGTERM}},
      {"SIGINT ending the engine", ready + "exec sleep 30", "", SIGINT, "ready\n", {false, SIGINT}},
      {"an engine that cannot be found", "/nonexistent/engine", "", 0, "", {true, 127}},
  };
  for (const auto& c : cases) {
    auto kept = keep(c.script.starts_with("/") ? std::vector<std::string>{c.script}
                                               : std::vector<std::string>{"/bin/sh", "-c", c.script});
    ASSERT_TRUE(kept.child) << c.what;
    std::string out = read_until(kept.out, c.out.empty() ? "" : "ready\n");
    if (out == "ready\n") {
      if (!c.input.empty()) (void)!::write(kept.in, c.input.data(), c.input.size());
      if (c.sig) kept.child.signal(c.sig);
    }
    ::close(kept.in);
    out += read_until(kept.out);
    ::close(kept.out);
    auto end = kept.child.wait_for(30s);
    ASSERT_TRUE(end) << c.what;
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(end->exited, c.end.exited) << c.what;
    EXPECT_EQ(end->code, c.end.code) << c.what;
  }
}

TEST(EngineKeeper, the_keeper_holds_none_of_the_engines_streams) {
  // Whoever reads the engine's output sees its end when the engine ends, not when the keeper does.
  auto kept = keep({"/bin/sh", "-c", "echo ready; read -r _; exit 0"});
  ASSERT_TRUE(kept.child);
  ASSERT_EQ(read_until(kept.out, "ready\n"), "ready\n");
  // The engine may print before the keeper, which lets go once it knows the engine runs, has got
  // that far; the limit only keeps a failure from hanging.
  for (int fd : {0, 1, 2}) {
    halvon_test::wait_until([&] { return link_of(kept.child.pid(), fd) == "/dev/null"; }, 30s);
    EXPECT_EQ(link_of(kept.child.pid(), fd), "/dev/null") << fd;
  }
  ::close(kept.in);
  ::close(kept.out);
  auto end = kept.child.wait_for(30s);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->exited) << end->code;
  EXPECT_EQ(end->code, 0);
}

TEST(EngineKeeper, the_engine_goes_with_the_keeper_when_the_thread_that_started_it_ends) {
  // As the native program starts it: the keeper dies with the launching thread (SIGKILL, which it
  // keeps), and the engine with the keeper.
  Child keeper;
  int engine = 0;
  std::thread starter([&] {
    LaunchOptions options;
    options.argv = {containment_helper().value_or("halvon-reaper"),
                    "--keeper",
                    "--",
                    "/bin/sh",
                    "-c",
                    "echo $$; exec sleep 30"};
    options.in = Stdio::Null;
    options.out = options.err = Stdio::Pipe;
    options.dies_with_launching_thread = true;
    auto child = launch(options);
    if (!child) return;
    int out = child->take_stdout();
    engine = std::atoi(read_until(out, "\n").c_str());
    ::close(out);
    keeper = std::move(*child);
  });
  starter.join();
  ASSERT_TRUE(keeper);
  ASSERT_GT(engine, 0);
  auto end = keeper.wait_for(30s);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->exited);
  EXPECT_EQ(end->code, SIGKILL);
  // Gone, or ended and not yet collected by whoever took it over.
  auto ended = [&] {
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(engine) + "/stat"), stat);
    auto paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z';
  };
  EXPECT_TRUE(wait_until(ended)) << "the engine outlived its keeper";
}

TEST(EngineKeeper, what_escaped_a_killed_helper_or_the_engine_is_ended) {
  auto helper = containment_helper();
  ASSERT_TRUE(helper);
  enum class Ending { Input, EndTree };
  struct Case {
    std::string what;
    // How the engine hides a process away (DIR is the escaper's folder).
    std::string hide;
    std::string look_every_ms;
    bool gone_while_the_engine_runs;
    Ending ending;
    ChildExit end;
  };
  // A program under the default helper hides a process in a session of its own with an emptied
  // environment, then kills its helper: what it hid goes up to the keeper.
  const std::string kill_helper =
      "'" + *helper +
      "' -- /bin/sh -c '/bin/sh \"$0\" away \"$1\"; while ! [ -e \"$1/hidden\" ]; "
      "do sleep 0.01; done; kill -KILL $PPID; sleep 30' '" +
      halvon_test::escaper() + "' DIR";
  // The engine's own process hides one away: no end of a child of the keeper tells it.
  const std::string hide_away = "/bin/sh '" + halvon_test::escaper() + "' away DIR";
  const Case cases[] = {
      {"a helper killed by its program, while the engine runs",
       kill_helper,
       "20",
       true,
       Ending::Input,
       {true, 4}},
      {"a process hidden away by the engine, at the engine's end",
       hide_away,
       "3600000",
       false,
       Ending::Input,
       {true, 4}},
      {"a process hidden away by the engine, at the end of the whole tree",
       hide_away,
       "3600000",
       false,
       Ending::EndTree,
       {false, SIGKILL}},
  };
  for (const auto& c : cases) {
    halvon_test::TempDir dir, scripts;
    std::string d = dir.path().string();
    std::string hide = c.hide;
    for (auto at = hide.find("DIR"); at != std::string::npos; at = hide.find("DIR", at + d.size()))
      hide.replace(at, 3, "'" + d + "'");
    // The engine names the escaper's folder in its script only, so that it is not one of the
    // survivors looked for.
    std::string engine = (scripts.path() / "engine.sh").string();
    std::ofstream(engine) << hide << "\nwhile ! [ -e '" << d << "/hidden' ]; do sleep 0.01; done\n"
                          << "echo ready\nread -r _\nexit 4\n";
    auto kept = keep({"/bin/sh", engine}, {"--look-every-ms=" + c.look_every_ms});
    ASSERT_TRUE(kept.child) << c.what;
    ASSERT_EQ(read_until(kept.out, "ready\n"), "ready\n") << c.what;
    if (c.gone_while_the_engine_runs) {
      EXPECT_TRUE(none_survive(d)) << c.what << ": " << survivors(d).size();
      auto running = kept.child.exit_status();
      EXPECT_TRUE(running && !*running) << c.what << ": the engine keeps running";
    } else {
      EXPECT_FALSE(survivors(d).empty()) << c.what << ": hidden away until the end";
    }
    if (c.ending == Ending::EndTree)
      kept.child.signal(SIGUSR1);
    else
      ::close(kept.in);
    read_until(kept.out);
    ::close(kept.out);
    auto end = kept.child.wait_for(30s);
    if (c.ending == Ending::EndTree) ::close(kept.in);
    ASSERT_TRUE(end) << c.what;
    EXPECT_EQ(end->exited, c.end.exited) << c.what;
    EXPECT_EQ(end->code, c.end.code) << c.what;
    // Nothing is left once the keeper has ended: no wait past it.
    EXPECT_TRUE(survivors(d).empty()) << c.what << ": " << survivors(d).size();
  }
}

}  // namespace
}  // namespace core
