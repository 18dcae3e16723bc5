#include "platform/process_control.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace platform
