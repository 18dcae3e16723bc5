/*
 * Points HOME at a temporary folder, stores a language setting there and reads the file back to
 * check the language list and locale. Rows share one file, which is then seeded by hand to test
 * merging and damage, before HOME is made unusable.
 */
#include "platform/native_language.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/result.hpp"

namespace platform {

using namespace core;
namespace {

namespace fs = std::filesystem;

TEST(NativeLanguage, zh_in_any_case_selects_chinese_and_everything_else_english) {
  auto home = fs::temp_directory_path() / ("halvon-lang-" + std::to_string(::getpid()));
  fs::create_directories(home);
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  // Asked for only after HOME is changed, or the path would lead to the real home.
  auto file = *native_user_defaults_path();
  EXPECT_EQ(file, home / ".halvon-test" / "user-defaults.json");

  // Only the word zh counts, once trimmed and with case ignored; zh-CN and zh_TW select English.
  const struct {
    const char* language;
    // Two plain strings in braces become a JSON array; nlohmann makes an object only from pairs.
    json languages;
    const char* locale;
  } cases[] = {
      {" ZH\t", {"zh-Hans", "zh"}, "zh_CN"},
      {"zh", {"zh-Hans", "zh"}, "zh_CN"},
      {"zh-CN", {"en"}, "en_US"},
      {"zh_TW", {"en"}, "en_US"},
      {"en", {"en"}, "en_US"},
      {"", {"en"}, "en_US"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_native_app_language(c.language).has_value()) << c.language;
    json written = json::parse(std::ifstream(file));
    EXPECT_EQ(written["AppleLanguages"], c.languages) << c.language;
    EXPECT_EQ(written["AppleLocale"], c.locale) << c.language;
  }

  // Other keys of the file survive; a damaged file is replaced.
  std::ofstream(file) << R"({"Other": 1})";
  ASSERT_TRUE(set_native_app_language("zh").has_value());
  EXPECT_EQ(json::parse(std::ifstream(file))["Other"], 1);
  std::ofstream(file) << "{broken";
  ASSERT_TRUE(set_native_app_language("en").has_value());
  EXPECT_EQ(json::parse(std::ifstream(file))["AppleLocale"], "en_US");

  // A home that cannot hold the folder gives the defaults error.
  std::ofstream(home / "file") << "";
  ::setenv("HOME", (home / "file").c_str(), 1);
  EXPECT_EQ(set_native_app_language("zh").error(), "failed to access macOS user defaults");

  ::setenv("HOME", saved.c_str(), 1);
  fs::remove_all(home);
}

}  // namespace
}  // namespace platform
