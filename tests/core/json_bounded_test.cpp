/*
 * Checks that parsing limits nesting depth, ignores brackets inside strings and refuses trailing
 * text.
 */
#include "core/json_bounded.hpp"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(BoundedJson, deep_documents_are_refused_not_recursed) {
  std::string deep(100000, '[');
  auto r = parse_json_bounded(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("nesting"), std::string::npos);

  std::string ok = std::string(10, '[') + std::string(10, ']');
  EXPECT_TRUE(parse_json_bounded(ok));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse_json_bounded("{\"a\": \"" + std::string(500, '[') + "\\\"\"}"));
  EXPECT_FALSE(parse_json_bounded("{\"a\": 1} trailing"));
  // The deepest path runs through the outer array, the object and its inner array, which makes 3;
  // numbers add no level.
  EXPECT_EQ(json_depth(nlohmann::json::parse("[[1],{\"a\":[2]}]")), 3);
}

}  // namespace
}  // namespace core
