// The home directory and PATH lookup.
#include "core/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "../support/scoped_env.hpp"

namespace core::paths {
namespace {

namespace fs = std::filesystem;
using halvon_test::ScopedEnv;
using halvon_test::TempDir;

// Both variables are set in every case, null standing for an absent one, so the caller's real
// environment cannot decide the result.
TEST(Paths, home_is_home_else_userprofile_and_invalid_text_is_passed_over) {
  struct Case {
    const char* label;
    const char* home;
    const char* profile;
    std::optional<std::string> expected;
  } cases[] = {
      {"HOME wins", "/h", "/p", "/h"},
      {"an empty HOME still counts", "", "/p", ""},
      {"USERPROFILE without HOME", nullptr, "/p", "/p"},
      {"HOME that is not UTF-8", "/h\xff", "/p", "/p"},
      {"neither", nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv profile("USERPROFILE", c.profile);
    auto found = home_dir();
    // Stops the test when only one side holds a value, so the dereference of the expected value
    // below is reached only when there is one.
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.label;
    if (found) {
      EXPECT_EQ(found->string(), *c.expected) << c.label;
    }
  }
}

// chmod sets the exact mode whatever the umask is. The ASSERT returns from this helper only, so
// the calling test goes on after a failure.
void make_file(const fs::path& p, mode_t mode) {
  std::ofstream(p) << "#!/bin/sh\n";
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

TEST(Paths, path_lookup_finds_the_first_executable_file_in_order) {
  TempDir tmp;
  fs::path a = tmp.path() / "a", b = tmp.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  make_file(a / "plain", 0644);
  make_file(b / "plain", 0755);
  make_file(a / "tool", 0755);
  make_file(b / "tool", 0755);
  fs::create_directories(a / "folder");
  make_file(b / "folder", 0755);
  // The lookup must answer with a/linked, the path where the name was found, not the b/tool it
  // points to.
  fs::create_symlink(b / "tool", a / "linked");
  // Its target is never created, so the link exists but leads to no file.
  fs::create_symlink(a / "nowhere", a / "dangling");

  std::string both = a.string() + ":" + b.string();
  struct Case {
    const char* name;
    std::string search;
    std::optional<fs::path> expected;
  } cases[] = {
      {"tool", both, a / "tool"},
      {"tool", b.string() + ":" + a.string(), b / "tool"},
      {"plain", both, b / "plain"},    // not executable in a
      {"folder", both, b / "folder"},  // a folder is no program
      {"linked", both, a / "linked"},  // links are followed
      {"dangling", both, std::nullopt},
      {"tool", "::" + b.string() + ":", b / "tool"},
      {"missing", both, std::nullopt},
      {"a/tool", tmp.path().string(), std::nullopt},  // a name with a slash is not looked up
      {"", both, std::nullopt},
      {"tool", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_in_path(c.name, c.search), c.expected) << c.name << " in " << c.search;
}

TEST(Paths, empty_path_entries_never_mean_the_current_folder) {
  TempDir tmp;
  make_file(tmp.path() / "here", 0755);
  fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  // ":" splits into two empty entries. The current folder holds an executable "here", so reading
  // an empty entry as "." would find it.
  auto found = find_in_path("here", ":");
  {
    ScopedEnv path("PATH", "");
    EXPECT_FALSE(find_in_path("here"));
  }
  // Put back before the result is checked, so that later tests do not run inside the temporary
  // folder.
  fs::current_path(before);
  EXPECT_FALSE(found);

  // Without a second argument the lookup searches PATH itself: the folder is found through it, and
  // nothing once PATH is unset.
  ScopedEnv path("PATH", tmp.path().c_str());
  EXPECT_EQ(find_in_path("here"), tmp.path() / "here");
  ScopedEnv unset("PATH", nullptr);
  EXPECT_FALSE(find_in_path("here"));
}

}  // namespace
}  // namespace core::paths
