/*
 * Pins down strict version parsing, the refusal to build a context from an asset table without a
 * page, and the commands and file scopes granted to the main window. The tests share no state.
 */
#include "app_config.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AppConfig, parses_versions_and_refuses_malformed_ones) {
  auto v = app_config::parse_semver("3.5.0");
  EXPECT_EQ(v.major, 3u);
  EXPECT_EQ(v.minor, 5u);
  EXPECT_EQ(v.patch, 0u);
  EXPECT_EQ(app_config::parse_semver("1.2.3-beta.1").pre, "beta.1");
  // In order: no text, a missing patch, a non-number, a leading zero, an empty pre-release, an
  // empty minor and a fourth part.
  for (const char* bad : {"", "3.5", "3.5.x", "03.5.0", "3.5.0-", "3..0", "3.5.0.1"})
    EXPECT_THROW(app_config::parse_semver(bad), std::invalid_argument) << bad;
}

TEST(AppConfig, refuses_to_build_a_context_without_a_page) {
  app_config::AssetTable empty{};
  EXPECT_THROW(app_config::generate_context(empty), std::invalid_argument);
}

TEST(AppConfig, grants_the_listed_built_ins_and_nothing_else) {
  auto cap = app_config::main_capability();
  EXPECT_EQ(cap.window_label, "main");
  for (const char* allowed :
       {"plugin:window|start_dragging", "plugin:window|minimize", "plugin:window|set_theme",
        "plugin:fs|read_text_file", "plugin:dialog|message", "plugin:shell|open", "plugin:app|version"})
    EXPECT_TRUE(cap.allows(allowed)) << allowed;
  // The entry with a trailing space shows that matching is exact, since the same name without it
  // is granted above.
  for (const char* refused :
       {"plugin:window|set_effects", "plugin:window|set_decorations", "plugin:window|close",
        "plugin:window|destroy", "plugin:fs|rename", "plugin:fs|watch", "plugin:fs|lstat",
        "plugin:dialog|confirm", "plugin:window|minimize ", "ping"})
    EXPECT_FALSE(cap.allows(refused)) << refused;
  // Adding or removing a scope entry means changing these counts too.
  EXPECT_EQ(cap.read_scope.size(), 10u);
  EXPECT_EQ(cap.write_scope.size(), 5u);
}

}  // namespace
