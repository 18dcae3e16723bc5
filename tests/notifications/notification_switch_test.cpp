/*
 * Sets one environment variable to a row of spellings and checks the yes, no or unset answer
 * parsed from it, then checks why the macOS notification center is skipped outside an app bundle.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "notifications/notifications.hpp"

namespace notifications {

using namespace core;
namespace {

TEST(NotificationSwitch, reads_yes_no_and_everything_else_as_unset) {
  const struct {
    const char* value;  // nullptr: unset
    std::optional<bool> expected;
  } cases[] = {
      {nullptr, std::nullopt}, {"", std::nullopt},     {"1", true},
      {" TRUE\t", true},       {"Yes", true},          {"0", false},
      {" No ", false},         {"false", false},       {"off", std::nullopt},
      {"2", std::nullopt},     {"\xff", std::nullopt}, {"y es", std::nullopt},
  };
  for (const auto& c : cases) {
    // setenv needs a real string, so the null row removes the variable instead; that keeps "not
    // set" apart from the empty string, though both must give nullopt.
    if (c.value)
      ::setenv("HALVON_FORCE_MACOS_NOTIFICATION_CENTER", c.value, 1);
    else
      ::unsetenv("HALVON_FORCE_MACOS_NOTIFICATION_CENTER");
    EXPECT_EQ(parse_force_macos_notification_center_env(), c.expected) << (c.value ? c.value : "<unset>");
  }
  ::unsetenv("HALVON_FORCE_MACOS_NOTIFICATION_CENTER");
}

TEST(NotificationSwitch, a_test_binary_in_the_build_tree_is_a_development_run) {
  EXPECT_FALSE(is_running_from_macos_app_bundle());
  EXPECT_NE(macos_notification_center_skip_reason().find("development run"), std::string::npos);
}

}  // namespace
}  // namespace notifications
