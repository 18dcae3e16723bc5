/*
 * Checks that a read grant refuses blank and unresolvable paths with distinct codes and stores an
 * accepted path in canonical form.
 */
#include "core/renderer_fs_grant.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace core {
namespace {

TEST(RendererFsGrant, refuses_blank_and_missing_paths_and_records_canonical_forms) {
  AppState state(std::make_shared<EngineQueue>());
  // U+3000, the ideographic space, counts as blank too, so trimming must go beyond ASCII.
  EXPECT_EQ(grant_renderer_read_path(state, " \t\u3000", true).error(), "path is required");
  EXPECT_EQ(grant_renderer_read_path(state, "/no/such/halvon/path", false).error(),
            "resolve path failed: No such file or directory");
  EXPECT_EQ(grant_renderer_read_path(state, "/no/such/halvon/path", false).error().code,
            ErrorCode::not_found);
  EXPECT_EQ(grant_renderer_read_path(state, "", false).error().code, ErrorCode::invalid_argument);
  auto tmp = std::filesystem::temp_directory_path();
  // The outer spaces and the trailing `/.` must both be gone from the stored path.
  ASSERT_TRUE(grant_renderer_read_path(state, " " + tmp.string() + "/. ", false).has_value());
  EXPECT_EQ(state.renderer_fs_access.paths, std::set<std::string>{std::filesystem::canonical(tmp).string()});
  EXPECT_TRUE(state.renderer_fs_access.roots.empty());
}

}  // namespace
}  // namespace core
