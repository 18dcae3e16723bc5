/*
 * Checks that private_temp_root takes a fixed per-user name when it is free, and another private
 * folder under the same parent when that name already exists with loose permissions. Every case
 * gets its own SharedTmp, so a folder left by one case can't affect the next.
 */
#include "update/temp_root.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/scoped_env.hpp"

namespace fs = std::filesystem;

namespace update {
namespace {

// The shared temporary folder of these tests: a fresh folder standing in for /tmp.
struct SharedTmp {
  fs::path dir;
  SharedTmp() {
    std::string pattern = (fs::temp_directory_path() / "halvon-shared-tmp-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the pattern must be a writable
    // string.
    dir = ::mkdtemp(pattern.data());
  }
  ~SharedTmp() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TEST(TempRoot, a_fixed_name_someone_else_made_first_is_passed_over_for_a_private_one) {
  halvon_test::ScopedEnv no_tmpdir("TMPDIR", nullptr);
  halvon_test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  const std::string fixed = "halvon-" + std::to_string(::geteuid());
  struct Case {
    const char* what;
    mode_t squatted_mode;  // 0: nobody made the fixed name first
  };
  for (const Case& c : {Case{"nobody was first", 0}, Case{"a shared folder", 01777},
                        Case{"an open folder", 0777}, Case{"readable by others", 0755}}) {
    SCOPED_TRACE(c.what);
    SharedTmp tmp;
    if (c.squatted_mode) {
      // chmod sets the mode afterwards because the umask trims the mode at creation: 0777 would
      // become 0755 under a umask of 022.
      fs::create_directory(tmp.dir / fixed);
      ::chmod((tmp.dir / fixed).c_str(), c.squatted_mode);
    }
    auto root = private_temp_root(tmp.dir);
    ASSERT_TRUE(root) << root.error();
    EXPECT_TRUE(is_private_dir(*root));
    EXPECT_EQ(root->parent_path(), tmp.dir);
    if (c.squatted_mode) {
      EXPECT_NE(*root, tmp.dir / fixed);
      EXPECT_EQ(private_temp_root(tmp.dir).value(), *root) << "the same folder for the rest of the process";
    } else {
      EXPECT_EQ(*root, tmp.dir / fixed);
    }
  }
}

}  // namespace
}  // namespace update
