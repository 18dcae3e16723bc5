/*
 * Sets one variable per case through ScopedEnv and compares what env_text reads. Unset and invalid
 * UTF-8 both give nullopt, while an empty value gives an empty string; "caf\xe9" is invalid
 * because its last byte opens a sequence that never continues.
 */
#include "core/env.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../support/scoped_env.hpp"

namespace core {
namespace {

TEST(Env, a_set_variable_is_read_as_it_is_unless_it_is_not_utf8) {
  struct Case {
    const char* what;
    const char* value;  // nullptr: unset
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"unset", nullptr, std::nullopt},
      {"empty", "", std::string()},
      {"spaces kept", " a b ", std::string(" a b ")},
      {"utf-8", "caf\xc3\xa9", std::string("caf\xc3\xa9")},
      {"not utf-8", "caf\xe9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    halvon_test::ScopedEnv env("HALVON_ENV_TEST_VALUE", c.value);
    EXPECT_EQ(env_text("HALVON_ENV_TEST_VALUE"), c.read);
  }
}

}  // namespace
}  // namespace core
