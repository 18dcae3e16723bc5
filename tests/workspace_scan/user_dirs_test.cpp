/*
 * Feeds parse_user_dirs one text mixing good and bad entries, and checks which survive and how
 * their paths are expanded.
 */
#include "workspace_scan/user_dirs.hpp"

#include <gtest/gtest.h>

namespace workspace_scan {
namespace {

TEST(UserDirs, reads_home_relative_and_absolute_entries_and_drops_disabled_or_malformed_ones) {
  const char* text =
      "# This file is written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
      "XDG_DOWNLOAD_DIR=\"/data/down loads\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n"
      "XDG_MUSIC_DIR=\"$HOME/\"\n"
      "XDG_VIDEOS_DIR=\"$HOMEVideos\"\n"
      "XDG_PICTURES_DIR=relative\n"
      "XDG_TEMPLATES_DIR=\"Templates\"\n"
      "garbage line\n";
  auto dirs = parse_user_dirs(text, "/home/u");
  // Dropped are the bare "$HOME/", which marks a disabled folder, "$HOMEVideos" without its slash,
  // and both relative paths. Keys lose XDG_ and _DIR.
  EXPECT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs["DESKTOP"], "/home/u/Bureau");
  EXPECT_EQ(dirs["DOWNLOAD"], "/data/down loads");
  EXPECT_EQ(dirs["DOCUMENTS"], "/home/u/My \"Docs\"");
}

}  // namespace
}  // namespace workspace_scan
