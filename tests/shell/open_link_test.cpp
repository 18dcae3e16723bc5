// Links from the page go to the desktop's opener, the one the sign-in uses, so they open where it
// does: also on a desktop that registered no default browser with GIO.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "shell/shell_state.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
using halvon_test::ScopedEnv;

// Puts `script` on PATH as the opener.
void opener_is(const fs::path& bin, const std::string& script) {
  std::ofstream(bin / "xdg-open", std::ios::trunc) << "#!/bin/sh\n" << script << "\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
}

// The opener's answer, told on whatever thread hears it.
core::Expected<void> open(const std::string& link,
                          std::chrono::milliseconds wait = std::chrono::milliseconds(60000)) {
  auto answer = std::make_shared<std::promise<core::Expected<void>>>();
  auto heard = answer->get_future();
  shell::open_default_for_uri(
      link, [answer](core::Expected<void> r) { answer->set_value(std::move(r)); }, wait);
  return heard.get();
}

TEST(OpenLink, a_link_goes_to_the_openers_on_path_and_a_missing_opener_is_said) {
  halvon_test::TempDir dir;
  const fs::path bin = dir.path() / "bin", given = dir.path() / "opened";
  fs::create_directories(bin);
  // No desktop settings at all: GIO knows no default browser here.
  ScopedEnv home("HOME", dir.path().c_str());
  ScopedEnv data_home("XDG_DATA_HOME", (dir.path() / "data").c_str());
  ScopedEnv data_dirs("XDG_DATA_DIRS", (dir.path() / "data").c_str());
  ScopedEnv config_home("XDG_CONFIG_HOME", (dir.path() / "config").c_str());
  ScopedEnv config_dirs("XDG_CONFIG_DIRS", (dir.path() / "config").c_str());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  ScopedEnv path("PATH", bin.c_str());

  const std::string url = "https://example.test/account/plan?from=app&x='a b'";
  auto missing = open(url);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to open " + url + ": No such file or directory");

  // The answer comes once the opener has ended well, so what it was given is written by then.
  opener_is(bin, "printf '%s' \"$1\" > '" + given.string() + "'");
  auto opened = open(url);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(halvon_test::read_file(given), url);
}

// xdg-open ends with 3 or 4 when no browser will run: the caller hears it, not only the log. One
// still running when the wait ends runs a browser in the foreground, which showed the link.
TEST(OpenLink, the_openers_own_answer_within_the_wait_reaches_the_caller) {
  halvon_test::TempDir dir;
  const fs::path bin = dir.path() / "bin", pid_file = dir.path() / "opener.pid";
  fs::create_directories(bin);
  ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  const std::string url = "https://example.test/account/usage?access_token=t0k";

  for (int status : {3, 4}) {
    opener_is(bin, "exit " + std::to_string(status));
    auto failed = open(url);
    ASSERT_FALSE(failed) << status;
    EXPECT_EQ(failed.error().message,
              "failed to open " + url + ": xdg-open exited with status " + std::to_string(status));
  }
  opener_is(bin, "kill -TERM $$");
  auto killed = open(url);
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().message, "failed to open " + url + ": xdg-open was ended by signal 15");

  opener_is(bin, "exit 0");
  EXPECT_TRUE(open(url));

  // A wait of nothing: the opener still runs when it ends, whatever the machine's speed.
  opener_is(bin, "echo $$ > '" + pid_file.string() + ".tmp' && mv '" + pid_file.string() + ".tmp' '" +
                     pid_file.string() + "' && exec sleep 300");
  auto running = open(url, std::chrono::milliseconds(0));
  EXPECT_TRUE(running) << running.error().message;
  ASSERT_TRUE(halvon_test::wait_until([&] { return fs::exists(pid_file); }));
  ::kill(std::stoi(halvon_test::read_file(pid_file)), SIGKILL);
}

}  // namespace
