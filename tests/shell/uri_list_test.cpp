/*
 * Checks that dropped file URIs become percent-decoded local paths in list order, while comments,
 * web links and blank lines are skipped.
 */
#include <gtest/gtest.h>

#include "shell/file_drop.hpp"

namespace {

TEST(FileDrop, takes_local_paths_from_a_uri_list) {
  auto paths = shell::paths_from_uri_list(
      "# comment\r\nfile:///home/u/a%20b.txt\r\nhttps://example.com/x\r\nfile:///tmp/%E4%BD%A0.md\r\n\r\n");
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/a b.txt", "/tmp/\xe4\xbd\xa0.md"}));
  EXPECT_TRUE(shell::paths_from_uri_list("").empty());
}

}  // namespace
