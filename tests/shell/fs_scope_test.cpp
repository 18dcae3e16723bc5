/*
 * Checks that paths and folder operations stay within scope patterns rooted at the home folder,
 * even when links lead out of it. The first tests judge path text and links through normalize and
 * check. The later ones build a Sandbox on disk and go through place or the scoped_fs operations,
 * which act on the files. For the race tests a Swapper thread keeps exchanging a folder for a link
 * to the outside while the same operation is tried over and over; it refers to the Sandbox, so it
 * has to end first.
 */
#include "shell/fs_scope.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "permissions.hpp"
#include "shell/scoped_fs.hpp"

namespace {

namespace fs = std::filesystem;
using shell::fs_scope::check;
using shell::fs_scope::normalize;

TEST(FsScope, normalizes_absolute_paths_and_refuses_parent_segments_and_relative_paths) {
  EXPECT_EQ(normalize("/home/u//.halvon/./a/"), "/home/u/.halvon/a");
  EXPECT_EQ(normalize("/"), "/");
  // A parent segment is refused outright, not folded away, even at the end of the path as in the
  // next line.
  EXPECT_FALSE(normalize("/home/u/.halvon/../.ssh/id_rsa"));
  EXPECT_FALSE(normalize("/home/u/.halvon/.."));
  EXPECT_FALSE(normalize("relative/path"));
  EXPECT_FALSE(normalize(""));
  EXPECT_EQ(normalize("/a/..b/c"), "/a/..b/c") << "a name that merely starts with two dots is a name";
}

// One path with the expected verdict of the read scope and of the write scope.
struct Case {
  const char* path;
  bool read;
  bool write;
};

TEST(FsScope, reads_the_app_folders_and_below_and_writes_only_below) {
  // These are the program's own scopes, not the Sandbox patterns, so a change to the capability
  // shows up in this table.
  auto cap = app_config::main_capability();
  const std::string home = "/nonexistent-home/u";
  // The app folder itself can be read but not written. The .halvonx row shows that a pattern ends
  // at a segment boundary and does not match as a mere prefix.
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
  // Pins the code and the message, which repeats the refused path.
  EXPECT_EQ(check(cap.read_scope, home, "/etc/passwd").error(),
            core::Error(core::ErrorCode::not_allowed, "forbidden path: /etc/passwd"));
}

TEST(FsScope, refuses_a_link_inside_an_app_folder_that_leads_out_of_it) {
  auto cap = app_config::main_capability();
  // The process id keeps test programs running at the same time out of each other's folders.
  fs::path home = fs::temp_directory_path() / ("fs-scope-" + std::to_string(::getpid()));
  fs::create_directories(home / ".halvon");
  fs::create_directories(home / "secret");
  fs::create_symlink(home / "secret", home / ".halvon" / "out");
  // This link leads back to the app folder, so loop/x resolves to .halvon/x, which is inside,
  // while out/key resolves to secret/key, which is not. Neither key nor x exists: the verdict has
  // to come from the part of the path that does.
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
    // mkdtemp writes the final name into the template, so it has to be a writable array.
    char tmpl[] = "/tmp/halvon-fs-place-XXXXXX";
    root = ::mkdtemp(tmpl);
    home = root / "home";
    app = home / ".halvon";
    outside = root / "outside";
    fs::create_directories(app);
    fs::create_directories(outside);
    std::ofstream(outside / "secret") << "SECRET";
  }
  // The error_code overload keeps the destructor from throwing when something cannot be removed.
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Reading covers the app folder and what is below it; writing covers just what is below, so the
  // folder itself is no target for a write.
  std::vector<std::string> read_scope() const { return {"$HOME/.halvon", "$HOME/.halvon/**"}; }
  std::vector<std::string> write_scope() const { return {"$HOME/.halvon/**"}; }
  fs::path root, home, app, outside;
};

// Turns a folder into a link to the outside folder and back, as fast as it can, while it lives.
class Swapper {
 public:
  Swapper(const Sandbox& box, fs::path dir)
      : thread_([&box, dir = std::move(dir), this] {
          // The parking place is in the app folder too, so the renames stay within one filesystem
          // and the real folder stays inside the scope while the link stands in for it.
          fs::path parked = box.app / "parked";
          std::error_code ec;
          while (!stop_) {
            // One round: move the folder aside, put the link in its place, remove the link, move
            // the folder back. Between steps the path names nothing, so an operation may also fail
            // as not found. Errors are ignored and the next step is tried regardless.
            fs::rename(dir, parked, ec);
            fs::create_directory_symlink(box.outside, dir, ec);
            fs::remove(dir, ec);
            fs::rename(parked, dir, ec);
          }
        }) {}
  // The flag is read between rounds, so the thread finishes its current round before join returns;
  // after that nothing moves the folder any more.
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared before the thread, and so initialized before it: the thread reads the flag as soon as
  // it starts.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads a file the way place is meant to be used. "<refused>" means the scope check said no;
// "<failed>" means the path was accepted but the open or the read did not work.
std::string read_placed(const std::vector<std::string>& scope, const std::string& home,
                        const std::string& path) {
  auto placed = shell::fs_scope::place(scope, home, path);
  if (!placed) return "<refused>";
  // Opening by folder descriptor and name leaves no path to walk again, so a folder swapped after
  // the check cannot redirect it. O_NOFOLLOW makes the open fail if the name itself has become a
  // link.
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
  // read_placed does not follow a link in the last segment, so reading "note" here shows that
  // place had already resolved the link to its target.
  EXPECT_EQ(read_placed(scope, box.home, (box.app / "inside-link").string()), "note");
  EXPECT_EQ(read_placed(scope, box.home, (box.app / "out-link").string()), "<refused>");
  EXPECT_EQ(read_placed(scope, box.home, (box.app / "out-dir" / "secret").string()), "<refused>");
  // Writing through a dangling link would create the file outside.
  EXPECT_FALSE(shell::fs_scope::place(box.write_scope(), box.home.string(), (box.app / "dangling").string()));
  // A last segment that does not exist yet is accepted, so that a new file can be created under
  // that name.
  auto placed = shell::fs_scope::place(box.write_scope(), box.home.string(), (box.app / "new-file").string());
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->name, "new-file");
  EXPECT_FALSE(fs::exists(box.outside / "not-yet"));
}

TEST(FsScopePlace, a_folder_swapped_for_a_link_out_while_reading_never_yields_the_outside_file) {
  Sandbox box;
  // Both folders hold a file called "secret", so the text read tells which one was opened:
  // "inside" or "SECRET".
  fs::path dir = box.app / "dir";
  fs::create_directories(dir);
  std::ofstream(dir / "secret") << "inside";
  Swapper swapper(box, dir);
  int inside = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string got = read_placed(box.read_scope(), box.home, (dir / "secret").string());
    // A refused or failed read is fine here, since the swap can land at any moment; the outside
    // text is not.
    ASSERT_NE(got, "SECRET") << "read the outside file on attempt " << i;
    if (got == "inside") ++inside;
  }
  // Without this, a place that refused everything would pass the loop above.
  EXPECT_GT(inside, 0);
}

namespace scoped_fs = shell::scoped_fs;

// Sorted, because a directory listing comes in no fixed order. A failed listing gives an empty
// list.
std::vector<std::string> names_of(const core::Result& listing) {
  std::vector<std::string> names;
  if (listing)
    for (const auto& entry : *listing) names.push_back(entry["name"].get<std::string>());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ScopedFs, folder_operations_work_inside_and_never_through_a_link_out) {
  Sandbox box;
  std::ofstream(box.outside / "outside-only") << "x";
  fs::create_directories(box.app / "sub");
  std::ofstream(box.app / "sub" / "note") << "note!";
  fs::create_symlink(box.app / "sub" / "note", box.app / "link-in");
  fs::create_symlink(box.outside, box.app / "link-out");
  fs::create_symlink(box.outside / "not-yet", box.app / "dangling-out");
  const std::string home = box.home.string();
  const auto read = box.read_scope();
  const auto write = box.write_scope();
  auto at = [&](const char* rel) { return (box.app / rel).string(); };

  // Listing: a link's kind is told only when it stays inside.
  auto listing = scoped_fs::list_dir(read, home, box.app.string());
  ASSERT_TRUE(listing);
  // Links that lead out, dangling or not, are still listed by name.
  EXPECT_EQ(names_of(listing), (std::vector<std::string>{"dangling-out", "link-in", "link-out", "sub"}));
  for (const auto& entry : *listing) {
    std::string name = entry["name"];
    bool file = entry["isFile"], dir = entry["isDirectory"], link = entry["isSymlink"];
    // The triple is file, directory, link. A link to a file inside reports both file and link; one
    // that leads out reports link alone.
    EXPECT_EQ(std::tuple(file, dir, link), name == "sub"       ? std::tuple(false, true, false)
                                           : name == "link-in" ? std::tuple(true, false, true)
                                                               : std::tuple(false, false, true))
        << name;
  }
  EXPECT_EQ(scoped_fs::list_dir(read, home, at("link-out")).error().code, core::ErrorCode::not_allowed);
  EXPECT_EQ(scoped_fs::list_dir(read, home, at("none")).error().code, core::ErrorCode::not_found);

  struct Case {
    const char* what;
    core::Result got;
    std::string expected;  // the answer as JSON, or "error:<code>"
  };
  // A success is shown as its JSON text, so an operation with nothing to tell shows "null"; a
  // failure looks like "error:not_found".
  auto show = [](const core::Result& r) {
    return r ? r->dump() : "error:" + std::string(core::error_code_name(r.error().code));
  };
  // The calls run while this array is built, from top to bottom, and each works on the disk the
  // ones above left behind. So "a/b" fails for want of a parent before the recursive call makes
  // "a/b/c", and "a" is removed as a tree after the plain removal fails. Moving a row can change
  // its answer.
  Case cases[] = {
      {"exists: a file", scoped_fs::exists(read, home, at("sub/note")), "true"},
      {"exists: through a link inside", scoped_fs::exists(read, home, at("link-in")), "true"},
      {"exists: nothing there", scoped_fs::exists(read, home, at("none/deeper")), "false"},
      {"exists: a link out", scoped_fs::exists(read, home, at("link-out/outside-only")), "error:not_allowed"},
      {"exists: a dangling link out", scoped_fs::exists(read, home, at("dangling-out")), "error:not_allowed"},
      {"stat: a link out", scoped_fs::stat(read, home, at("link-out/outside-only")), "error:not_allowed"},
      {"stat: nothing there", scoped_fs::stat(read, home, at("none")), "error:not_found"},
      {"mkdir: through a dangling link out", scoped_fs::make_dir(write, home, at("dangling-out"), false),
       "error:not_allowed"},
      {"mkdir: below a link out", scoped_fs::make_dir(write, home, at("link-out/made"), true),
       "error:not_allowed"},
      {"mkdir: a missing parent", scoped_fs::make_dir(write, home, at("a/b"), false), "error:not_found"},
      {"mkdir: a whole chain", scoped_fs::make_dir(write, home, at("a/b/c"), true), "null"},
      {"mkdir: once more, recursive", scoped_fs::make_dir(write, home, at("a/b/c"), true), "null"},
      {"mkdir: over a file", scoped_fs::make_dir(write, home, at("sub/note"), false), "error:io"},
      {"remove: the link itself, not its target", scoped_fs::remove(write, home, at("link-in"), false),
       "null"},
      {"remove: below a link out", scoped_fs::remove(write, home, at("link-out/outside-only"), true),
       "error:not_allowed"},
      {"remove: nothing there", scoped_fs::remove(write, home, at("none"), false), "error:not_found"},
      {"remove: nothing there, recursive", scoped_fs::remove(write, home, at("none"), true), "null"},
      {"remove: a folder with things in it", scoped_fs::remove(write, home, at("a"), false), "error:io"},
      {"remove: a tree", scoped_fs::remove(write, home, at("a"), true), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.got), c.expected) << c.what;
  EXPECT_TRUE(fs::exists(box.app / "sub" / "note")) << "the link's target stays";
  // The answers alone do not show what happened on disk, so the effects are checked there too,
  // both inside and outside.
  EXPECT_FALSE(fs::exists(box.app / "a"));
  EXPECT_FALSE(fs::exists(box.outside / "not-yet"));
  EXPECT_FALSE(fs::exists(box.outside / "made"));
  EXPECT_TRUE(fs::exists(box.outside / "outside-only"));

  auto info = scoped_fs::stat(read, home, at("sub/note"));
  ASSERT_TRUE(info);
  // The file holds "note!", five bytes.
  EXPECT_EQ((*info)["size"], 5);
  EXPECT_EQ((*info)["isSymlink"], false);

  // A fresh home: the app folder itself is made on the way to a folder inside it.
  fs::remove_all(box.app);
  // The write scope does not cover the app folder itself, yet a recursive make_dir has to create
  // it as a parent of a folder that is covered.
  EXPECT_EQ(show(scoped_fs::make_dir(write, home, at("skills/one"), true)), "null");
  EXPECT_TRUE(fs::is_directory(box.app / "skills" / "one"));
}

TEST(ScopedFs, a_tree_removed_with_links_in_it_removes_the_links_and_not_what_they_point_to) {
  Sandbox box;
  fs::create_directories(box.app / "tree" / "deep");
  std::ofstream(box.app / "tree" / "deep" / "f") << "f";
  // A link to a folder in the middle of the tree: a removal that went through it would delete the
  // outside secret checked at the end.
  fs::create_directory_symlink(box.outside, box.app / "tree" / "deep" / "to-outside");
  fs::create_symlink(box.outside / "secret", box.app / "tree" / "secret-link");
  ASSERT_TRUE(scoped_fs::remove(box.write_scope(), box.home.string(), (box.app / "tree").string(), true));
  EXPECT_FALSE(fs::exists(box.app / "tree"));
  EXPECT_TRUE(fs::exists(box.outside / "secret"));
}

// One operation run over and over while a swapper turns its folder into a link to the outside
// folder and back; `outside_touched` says whether anything outside was seen or changed.
struct RaceCase {
  const char* what;
  // Runs once, before the swapper starts, to set up what the operation could wrongly reach.
  std::function<void(const Sandbox&, const fs::path& dir)> prepare_outside;
  std::function<bool(const Sandbox&, const fs::path& dir)> attempt;  // true: saw something outside
  // Runs after the swapper has stopped, and judges by what is left on disk.
  std::function<bool(const Sandbox&)> outside_touched;
};

TEST(ScopedFs, a_folder_swapped_for_a_link_out_never_lets_an_operation_reach_outside) {
  const RaceCase cases[] = {
      {"read_dir",
       [](const Sandbox& b, const fs::path&) { std::ofstream(b.outside / "outside-only") << "x"; },
       [](const Sandbox& b, const fs::path& dir) {
         // A refused or failed listing gives no names and so counts as seeing nothing.
         auto names = names_of(scoped_fs::list_dir(b.read_scope(), b.home.string(), dir.string()));
         return std::find(names.begin(), names.end(), "outside-only") != names.end();
       },
       [](const Sandbox&) { return false; }},
      {"exists", [](const Sandbox& b, const fs::path&) { std::ofstream(b.outside / "outside-only") << "x"; },
       [](const Sandbox& b, const fs::path& dir) {
         auto r = scoped_fs::exists(b.read_scope(), b.home.string(), (dir / "outside-only").string());
         return r && *r == true;
       },
       [](const Sandbox&) { return false; }},
      {"stat",
       [](const Sandbox& b, const fs::path&) { std::ofstream(b.outside / "probe") << "outside probe"; },
       [](const Sandbox& b, const fs::path& dir) {
         auto r = scoped_fs::stat(b.read_scope(), b.home.string(), (dir / "probe").string());
         // The outside file holds "outside probe", 13 bytes, and the one inside holds "in", 2
         // bytes, so the size tells which file was examined.
         return r && (*r)["size"] == 13;
       },
       [](const Sandbox&) { return false; }},
      {"mkdir", [](const Sandbox&, const fs::path&) {},
       [](const Sandbox& b, const fs::path& dir) {
         (void)scoped_fs::make_dir(b.write_scope(), b.home.string(), (dir / "made" / "deeper").string(),
                                   true);
         (void)scoped_fs::remove(b.write_scope(), b.home.string(), (dir / "made").string(), true);
         // The results do not tell where the folder was made, so this case relies on
         // outside_touched.
         return false;
       },
       [](const Sandbox& b) { return fs::exists(b.outside / "made"); }},
      {"remove",
       [](const Sandbox& b, const fs::path&) {
         // The folder inside has neither victim nor lone, so a removal that finds either has gone
         // through the link. One is a tree and one a single file, to try both the recursive and
         // the plain removal.
         fs::create_directories(b.outside / "victim");
         std::ofstream(b.outside / "victim" / "keep") << "keep";
         std::ofstream(b.outside / "lone") << "keep";
       },
       [](const Sandbox& b, const fs::path& dir) {
         (void)scoped_fs::remove(b.write_scope(), b.home.string(), (dir / "victim").string(), true);
         (void)scoped_fs::remove(b.write_scope(), b.home.string(), (dir / "lone").string(), false);
         return false;
       },
       [](const Sandbox& b) {
         return !fs::exists(b.outside / "victim" / "keep") || !fs::exists(b.outside / "lone");
       }},
  };
  for (const auto& c : cases) {
    // A new sandbox for each case, so nothing an earlier operation left behind can affect the
    // next.
    Sandbox box;
    fs::path dir = box.app / "dir";
    fs::create_directories(dir);
    std::ofstream(dir / "probe") << "in";
    c.prepare_outside(box, dir);
    int seen_outside = 0;
    {
      // The inner block ends the swapper before the outside is examined and before the sandbox is
      // deleted.
      Swapper swapper(box, dir);
      for (int i = 0; i < 1500; ++i)
        if (c.attempt(box, dir)) ++seen_outside;
    }
    EXPECT_EQ(seen_outside, 0) << c.what;
    EXPECT_FALSE(c.outside_touched(box)) << c.what;
  }
}

}  // namespace
