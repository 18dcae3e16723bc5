#include "shell/fs_scope.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "permissions.hpp"

namespace {

namespace fs = std::filesystem;
using shell::fs_scope::check;
using shell::fs_scope::normalize;

TEST(FsScope, normalizes_absolute_paths_and_refuses_parent_segments_and_relative_paths) {
  EXPECT_EQ(normalize("/home/u//.halvon/./a/"), "/home/u/.halvon/a");
  EXPECT_EQ(normalize("/"), "/");
  EXPECT_FALSE(normalize("/home/u/.halvon/../.ssh/id_rsa"));
  EXPECT_FALSE(normalize("/home/u/.halvon/.."));
  EXPECT_FALSE(normalize("relative/path"));
  EXPECT_FALSE(normalize(""));
  EXPECT_EQ(normalize("/a/..b/c"), "/a/..b/c") << "a name that merely starts with two dots is a name";
}

struct Case {
  const char* path;
  bool read;
  bool write;
};

TEST(FsScope, reads_the_app_folders_and_below_and_writes_only_below) {
  auto cap = app_config::main_capability();
  const std::string home = "/nonexistent-home/u";
  const Case cases[] = {
      {"/nonexistent-home/u/.halvon", true, false},
      {"/nonexistent-home/u/.halvon/config.json", true, true},
      {"/nonexistent-home/u/.halvon-templates/a/b/c.md", true, true},
      {"/nonexistent-home/u/.halvon-enterprise-test", true, false},
      {"/nonexistent-home/u/.halvon-other/x", false, false},
      {"/nonexistent-home/u/.halvonx", false, false},
      {"/nonexistent-home/u/Documents/a.txt", false, false},
      {"/nonexistent-home/u", false, false},
      {"/etc/passwd", false, false},
      {"/nonexistent-home/u/.halvon/../.bashrc", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bool(check(cap.read_scope, home, c.path)), c.read) << "read " << c.path;
    EXPECT_EQ(bool(check(cap.write_scope, home, c.path)), c.write) << "write " << c.path;
  }
  EXPECT_EQ(check(cap.read_scope, home, "/etc/passwd").error(),
            core::Error(core::ErrorCode::not_allowed, "forbidden path: /etc/passwd"));
}

TEST(FsScope, refuses_a_link_inside_an_app_folder_that_leads_out_of_it) {
  auto cap = app_config::main_capability();
  fs::path home = fs::temp_directory_path() / ("fs-scope-" + std::to_string(::getpid()));
  fs::create_directories(home / ".halvon");
  fs::create_directories(home / "secret");
  fs::create_symlink(home / "secret", home / ".halvon" / "out");
  fs::create_directory_symlink(home / ".halvon", home / ".halvon" / "loop");
  EXPECT_FALSE(check(cap.read_scope, home.string(), (home / ".halvon/out/key").string()));
  EXPECT_TRUE(check(cap.read_scope, home.string(), (home / ".halvon/loop/x").string()));
  fs::remove_all(home);
}

TEST(FsScope, grants_nothing_without_a_home_directory) {
  auto cap = app_config::main_capability();
  EXPECT_FALSE(check(cap.read_scope, "/", "/.halvon/x"));
  EXPECT_FALSE(check(cap.read_scope, "", "/.halvon/x"));
}

}  // namespace
