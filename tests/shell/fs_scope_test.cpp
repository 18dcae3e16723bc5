#include "shell/fs_scope.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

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

// A private folder with a home holding one app folder and, beside the home, an outside secret.
struct Sandbox {
  Sandbox() {
    char tmpl[] = "/tmp/halvon-fs-place-XXXXXX";
    root = ::mkdtemp(tmpl);
    home = root / "home";
    app = home / ".halvon";
    outside = root / "outside";
    fs::create_directories(app);
    fs::create_directories(outside);
    std::ofstream(outside / "secret") << "SECRET";
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::vector<std::string> read_scope() const { return {"$HOME/.halvon", "$HOME/.halvon/**"}; }
  std::vector<std::string> write_scope() const { return {"$HOME/.halvon/**"}; }
  fs::path root, home, app, outside;
};

std::string read_placed(const std::vector<std::string>& scope, const std::string& home,
                        const std::string& path) {
  auto placed = shell::fs_scope::place(scope, home, path);
  if (!placed) return "<refused>";
  int fd = ::openat(placed->folder.get(), placed->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "<failed>";
  char buf[64];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n < 0 ? "<failed>" : std::string(buf, static_cast<std::size_t>(n));
}

TEST(FsScopePlace, links_inside_are_followed_and_links_out_dangling_or_not_are_refused) {
  Sandbox box;
  std::ofstream(box.app / "note") << "note";
  fs::create_symlink(box.app / "note", box.app / "inside-link");
  fs::create_symlink(box.outside / "secret", box.app / "out-link");
  fs::create_symlink(box.outside / "not-yet", box.app / "dangling");
  fs::create_symlink(box.outside, box.app / "out-dir");
  auto scope = box.read_scope();
  EXPECT_EQ(read_placed(scope, box.home, (box.app / "inside-link").string()), "note");
  EXPECT_EQ(read_placed(scope, box.home, (box.app / "out-link").string()), "<refused>");
  EXPECT_EQ(read_placed(scope, box.home, (box.app / "out-dir" / "secret").string()), "<refused>");
  // Writing through a dangling link would create the file outside.
  EXPECT_FALSE(shell::fs_scope::place(box.write_scope(), box.home.string(), (box.app / "dangling").string()));
  auto placed = shell::fs_scope::place(box.write_scope(), box.home.string(), (box.app / "new-file").string());
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->name, "new-file");
  EXPECT_FALSE(fs::exists(box.outside / "not-yet"));
}

TEST(FsScopePlace, a_folder_swapped_for_a_link_out_while_reading_never_yields_the_outside_file) {
  Sandbox box;
  fs::path dir = box.app / "dir";
  fs::create_directories(dir);
  std::ofstream(dir / "secret") << "inside";
  fs::path parked = box.app / "parked";
  std::atomic<bool> stop{false};
  // The swapper turns the folder into a link to the outside folder and back, as fast as it can.
  std::thread swapper([&] {
    std::error_code ec;
    while (!stop) {
      fs::rename(dir, parked, ec);
      fs::create_directory_symlink(box.outside, dir, ec);
      fs::remove(dir, ec);
      fs::rename(parked, dir, ec);
    }
  });
  int inside = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string got = read_placed(box.read_scope(), box.home, (dir / "secret").string());
    ASSERT_NE(got, "SECRET") << "read the outside file on attempt " << i;
    if (got == "inside") ++inside;
  }
  stop = true;
  swapper.join();
  EXPECT_GT(inside, 0);
}

}  // namespace
