/*
 * Checks which folder private_temp_root picks for temporary files: a private one named by TMPDIR,
 * then by XDG_RUNTIME_DIR, else a new folder with a random name inside the shared folder passed
 * in. Each test first sets or clears both variables, because a private folder named in the real
 * environment would be picked before the shared one is tried. The folder made is remembered for
 * the process, so tests that need a fresh one pass a new shared folder or spoil the old one.
 */
#include "core/private_temp.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/scoped_env.hpp"

namespace fs = std::filesystem;

namespace core {
namespace {

using halvon_test::ScopedEnv;
using halvon_test::TempDir;

// A folder standing in for /tmp: open to everyone, with the sticky bit.
struct SharedTmp {
  TempDir temp;
  // Gives mode 01777. The permissions are set explicitly because a temporary folder starts out as
  // 0700.
  SharedTmp() { fs::permissions(temp.path(), fs::perms::all | fs::perms::sticky_bit); }
  const fs::path& dir() const { return temp.path(); }
};

TEST(PrivateTemp, a_variable_counts_only_when_it_names_a_private_folder_of_ours) {
  SharedTmp shared;
  TempDir owner_only;  // made 0700 by mkdtemp
  TempDir holder;
  fs::path group_readable = holder.path() / "group-readable";
  fs::create_directory(group_readable);
  // Mode 0750: access for the group alone is enough for a refusal.
  fs::permissions(group_readable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::path open_to_all = holder.path() / "open";
  fs::create_directory(open_to_all);
  fs::permissions(open_to_all, fs::perms::all);
  fs::path link = holder.path() / "link";
  // Points at the very folder the first case accepts, so only being a link can be the reason for
  // refusing it.
  fs::create_directory_symlink(owner_only.path(), link);
  fs::path missing = holder.path() / "missing";
  fs::path file = holder.path() / "file";
  std::ofstream(file) << "x";
  // Mode 0600 shuts out group and others, which leaves not being a folder as the reason for
  // refusal.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  // Names the same private folder as seen from the current one, so only the form of the path
  // differs from the accepted case.
  std::string relative = fs::relative(owner_only.path(), fs::current_path()).string();

  struct Case {
    const char* what;
    const char* variable;
    std::string value;
    bool used;
  };
  const Case cases[] = {
      {"TMPDIR private", "TMPDIR", owner_only.path().string(), true},
      {"runtime folder private", "XDG_RUNTIME_DIR", owner_only.path().string(), true},
      {"readable by the group", "TMPDIR", group_readable.string(), false},
      {"open to everyone", "XDG_RUNTIME_DIR", open_to_all.string(), false},
      {"a link to a private folder", "TMPDIR", link.string(), false},
      {"missing", "XDG_RUNTIME_DIR", missing.string(), false},
      {"a file", "TMPDIR", file.string(), false},
      {"relative", "XDG_RUNTIME_DIR", relative, false},
      {"empty", "TMPDIR", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv no_tmpdir("TMPDIR", nullptr);
    ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
    // Must come after the two clearing lines, since it sets one of the same variables again.
    ScopedEnv value(c.variable, c.value.c_str());
    auto root = private_temp_root(shared.dir());
    ASSERT_TRUE(root) << root.error();
    if (c.used) {
      EXPECT_EQ(*root, c.value);
    } else {
      // A refused value is no error: the answer falls back to a private folder made directly
      // inside the shared one.
      EXPECT_EQ(root->parent_path(), shared.dir());
      EXPECT_TRUE(is_private_dir(*root));
    }
  }
}

TEST(PrivateTemp, a_private_tmpdir_comes_before_the_runtime_folder) {
  TempDir tmpdir;
  TempDir runtime;
  ScopedEnv t("TMPDIR", tmpdir.path().c_str());
  ScopedEnv r("XDG_RUNTIME_DIR", runtime.path().c_str());
  EXPECT_EQ(private_temp_root().value(), tmpdir.path());
}

TEST(PrivateTemp, without_a_private_variable_a_random_folder_of_ours_is_made_once) {
  ScopedEnv no_tmpdir("TMPDIR", nullptr);
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  // The predictable name, such as halvon-1000 for user 1000, which the result must not use even
  // when it is free.
  const std::string fixed = "halvon-" + std::to_string(::geteuid());
  struct Case {
    const char* what;
    fs::perms squatted;  // none: nobody made the fixed name first
  };
  for (const Case& c : {Case{"nobody was first", fs::perms::none},
                        Case{"a shared folder", fs::perms::all | fs::perms::sticky_bit},
                        Case{"readable by others", fs::perms::owner_all | fs::perms::others_read}}) {
    SCOPED_TRACE(c.what);
    // A new shared folder for each case, so the folder remembered from the case before cannot be
    // the answer.
    SharedTmp shared;
    if (c.squatted != fs::perms::none) {
      fs::create_directory(shared.dir() / fixed);
      fs::permissions(shared.dir() / fixed, c.squatted);
    }
    auto root = private_temp_root(shared.dir());
    ASSERT_TRUE(root) << root.error();
    EXPECT_NE(*root, shared.dir() / fixed) << "a fixed name another user could make first";
    EXPECT_EQ(root->parent_path(), shared.dir());
    // lstat does not follow links, so a link put in the folder's place would show its own mode.
    // The mask keeps the set-id and sticky bits too, so the mode must be 0700 exactly.
    struct stat st {};
    ASSERT_EQ(::lstat(root->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(private_temp_root(shared.dir()).value(), *root)
        << "the same folder for the rest of the process";
  }
}

TEST(PrivateTemp, a_made_folder_that_was_removed_or_opened_is_made_anew) {
  ScopedEnv no_tmpdir("TMPDIR", nullptr);
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  SharedTmp shared;
  fs::path first = private_temp_root(shared.dir()).value();
  // Opens the remembered folder to everyone, so the next call has to check it again instead of
  // trusting what it made earlier.
  fs::permissions(first, fs::perms::all);
  fs::path second = private_temp_root(shared.dir()).value();
  EXPECT_NE(second, first);
  EXPECT_TRUE(is_private_dir(second));
  // The second folder is still empty, which this call needs in order to remove it. The third is
  // not compared with it, as its name is free again.
  fs::remove(second);
  fs::path third = private_temp_root(shared.dir()).value();
  EXPECT_TRUE(is_private_dir(third));
}

TEST(PrivateTemp, a_shared_folder_that_refuses_us_is_an_error) {
  ScopedEnv no_tmpdir("TMPDIR", nullptr);
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  TempDir holder;
  // The shared folder itself does not exist, so nothing can be made inside it and the failure
  // comes back as an io error.
  auto root = private_temp_root(holder.path() / "missing");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().code, ErrorCode::io);
}

}  // namespace
}  // namespace core
