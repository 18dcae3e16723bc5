#include "platform/process_control.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scoped_env.hpp"

extern char** environ;

namespace platform {

using namespace core;
namespace {

TEST(ProcessControl, pid_lines_parse_like_pgrep_output) {
  struct Case {
    const char* line;
    std::optional<uint32_t> pid;
  };
  const Case cases[] = {
      {"123", 123u},      {"  42 \r", 42u}, {"+7", 7u}, {"4294967295", 4294967295u},
      {"4294967296", {}}, {"", {}},         {"-5", {}}, {"++5", {}},
      {"12a", {}},        {"1 2", {}},      {"+", {}},  {"0", 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pid_line(c.line), c.pid) << '"' << c.line << '"';
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

// An engine whose parent (this test) is alive is left running, and no `ps` is started for it or for
// a pid that is gone: the fake `ps` here would answer "1" and have them stopped if it were asked.
TEST(ProcessControl, orphan_cleanup_leaves_engines_with_a_live_parent_without_asking_ps) {
  halvon_test::TempDir dir;
  pid_t child = 0;
  const char* argv[] = {"sleep", "30", nullptr};
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  const auto calls = dir.path() / "ps.calls";
  // 2147483646 is a pid no process has.
  write_script(dir.path() / "pgrep", "echo " + std::to_string(child) + "\necho 2147483646\n");
  write_script(dir.path() / "ps", "echo \"$@\" >> '" + calls.string() + "'\necho 1\n");
  {
    std::string path = dir.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    halvon_test::ScopedEnv env("PATH", path.c_str());
    kill_orphaned_engines();
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the engine with a live parent was stopped";
  EXPECT_FALSE(std::filesystem::exists(calls)) << "ps was asked about an engine /proc had already ruled out";
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
}

// The parent of `pid` as /proc/<pid>/stat gives it; nothing once the process is gone.
std::optional<pid_t> parent_pid(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  auto paren = line.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(paren + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  if (state == 'Z') return std::nullopt;
  return parent;
}

// A `sleep` whose parent has already ended, as an engine left behind by an earlier run.
pid_t start_orphan() {
  FILE* out = ::popen("setsid sh -c 'sleep 60 >/dev/null 2>&1 & echo $!'", "r");
  if (!out) return -1;
  char buf[32] = {};
  bool read = std::fgets(buf, sizeof buf, out) != nullptr;
  ::pclose(out);
  return read ? static_cast<pid_t>(std::atol(buf)) : -1;
}

// The sweep acts only on what a `pgrep` that ended printed, whole lines only; one that does not
// end is stopped at the sweep's limit. The first case checks that the orphan here is one the
// sweep stops (its parent is process 1, not a subreaper around the test).
TEST(ProcessControl, orphan_cleanup_acts_only_on_whole_lines_of_a_pgrep_that_ended_in_time) {
  struct Case {
    const char* name;
    const char* pgrep_after_pid;  // what the fake pgrep does once it has printed the orphan's pid
    bool newline;
    bool stopped;
  };
  const Case cases[] = {
      {"a pgrep that ends", "", true, true},
      {"a pgrep that never ends", "exec sleep 60\n", true, false},
      {"a line cut short", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    halvon_test::TempDir dir;
    pid_t orphan = start_orphan();
    ASSERT_GT(orphan, 0);
    for (int i = 0; i < 200 && parent_pid(orphan) != std::optional<pid_t>(1); ++i) ::usleep(10000);
    if (parent_pid(orphan) != std::optional<pid_t>(1)) {
      ::kill(orphan, SIGKILL);
      GTEST_SKIP() << "an orphan here is not re-parented to process 1";
    }
    const auto calls = dir.path() / "ps.calls";
    write_script(dir.path() / "pgrep", std::string("printf '%s") + (c.newline ? "\\n" : "") + "' " +
                                           std::to_string(orphan) + "\n" + c.pgrep_after_pid);
    write_script(dir.path() / "ps", "echo \"$@\" >> '" + calls.string() + "'\necho 1\n");
    auto started = std::chrono::steady_clock::now();
    {
      std::string path = dir.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
      halvon_test::ScopedEnv env("PATH", path.c_str());
      kill_orphaned_engines(std::chrono::milliseconds(300));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = !parent_pid(orphan).has_value();
      if (!gone && !c.stopped) break;
      if (!gone) ::usleep(10000);
    }
    EXPECT_EQ(gone, c.stopped);
    EXPECT_EQ(std::filesystem::exists(calls), c.stopped);
    ::kill(orphan, SIGKILL);
  }
}

}  // namespace
}  // namespace platform
