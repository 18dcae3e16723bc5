#include "logging/app_home.hpp"

#include <gtest/gtest.h>

#include "logging/logging.hpp"
#include "temp_home.hpp"

namespace logging {
namespace {

using testing::ScopedEnv;

TEST(AppHome, folder_name_follows_normalised_edition_and_environment) {
  struct Case {
    const char* edition;
    const char* environment;
    const char* name;
  };
  const Case cases[] = {
      {"personal", "prod", ".halvon"},
      {"personal", "test", ".halvon-test"},
      {"enterprise", "prod", ".halvon-enterprise"},
      {"enterprise", "test", ".halvon-enterprise-test"},
      {"  Business \t", "PROD", ".halvon-enterprise"},
      {"BIZ", "Production", ".halvon-enterprise"},
      {"Enterprise", " production ", ".halvon-enterprise"},
      {"enterprise_plus", "prod", ".halvon"},  // a word added to "enterprise" stays personal
      {"", "prod", ".halvon"},
      {"personal", "", ".halvon"},  // empty: prod, because the product name has no "test" in it
      {"personal", "staging", ".halvon-test"},
      {"personal", "prod_", ".halvon-test"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app_data_dir_name_for(c.edition, c.environment), c.name) << c.edition << " / " << c.environment;
}

TEST(AppHome, compiled_in_settings_pick_the_name) {
  EXPECT_EQ(app_data_dir_name(), app_data_dir_name_for(HALVON_EDITION, HALVON_ENVIRONMENT));
}

TEST(AppHome, home_comes_from_HOME_then_USERPROFILE) {
  const std::string name = app_data_dir_name();
  struct Case {
    const char* home;
    const char* profile;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/home/ada", "/profiles/ada", "/home/ada/" + name},
      {"/home/ada/", nullptr, "/home/ada/" + name},
      {nullptr, "/profiles/ada", "/profiles/ada/" + name},
      {nullptr, nullptr, std::nullopt},
      {"", "/profiles/ada", name},  // set but empty still counts: a relative path
      {"/home/\xff", "/profiles/ada", "/profiles/ada/" + name},  // HOME that is not UTF-8 is passed over
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv profile("USERPROFILE", c.profile);
    auto app_home = app_home_dir();
    EXPECT_EQ(app_home, logs_home_dir());
    if (c.expected) {
      ASSERT_TRUE(app_home) << (c.home ? c.home : "<unset>");
      EXPECT_EQ(app_home->string(), *c.expected);
    } else {
      EXPECT_FALSE(app_home);
    }
  }
}

}  // namespace
}  // namespace logging
