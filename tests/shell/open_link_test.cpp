// Links from the page go to the desktop's opener, the one the sign-in uses, so they open where it
// does: also on a desktop that registered no default browser with GIO.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shell/shell_state.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using halvon_test::ScopedEnv;

// What the next opener was given: it writes its argument into the FIFO `pipe`.
std::string read_all(const fs::path& pipe) {
  int fd = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);  // waits for the opener to start writing
  std::string text;
  char buf[4096];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  if (fd >= 0) ::close(fd);
  return text;
}

TEST(OpenLink, a_link_goes_to_the_openers_on_path_and_a_missing_opener_is_said) {
  halvon_test::TempDir dir;
  const fs::path bin = dir.path() / "bin", pipe = dir.path() / "opened";
  fs::create_directories(bin);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // No desktop settings at all: GIO knows no default browser here.
  ScopedEnv home("HOME", dir.path().c_str());
  ScopedEnv data_home("XDG_DATA_HOME", (dir.path() / "data").c_str());
  ScopedEnv data_dirs("XDG_DATA_DIRS", (dir.path() / "data").c_str());
  ScopedEnv config_home("XDG_CONFIG_HOME", (dir.path() / "config").c_str());
  ScopedEnv config_dirs("XDG_CONFIG_DIRS", (dir.path() / "config").c_str());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  ScopedEnv path("PATH", bin.c_str());

  const std::string url = "https://example.test/account/plan?from=app&x='a b'";
  auto open = [](const std::string& link) {
    std::optional<core::Expected<void>> answer;
    shell::open_default_for_uri(link, [&](core::Expected<void> r) { answer = std::move(r); });
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    return std::move(*answer);
  };

  auto missing = open(url);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to open " + url + ": No such file or directory");

  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << pipe.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  auto opened = open(url);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(read_all(pipe), url);
}

}  // namespace
