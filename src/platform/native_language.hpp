#pragma once
// The application's own language and locale, following the page's language. On Linux they are
// kept in our own user-defaults file under the app home, under the keys "AppleLanguages" and
// "AppleLocale", where the native pickers read them.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace platform {

// "zh" (trimmed, any letter case) selects ["zh-Hans", "zh"] and "zh_CN"; anything else ["en"] and
// "en_US". Written again on every call; other keys of the file are kept. Error: "failed to access
// macOS user defaults" when the file cannot be written.
core::Expected<void> set_native_app_language(std::string_view language);

// The user-defaults file: <app home>/user-defaults.json; none without a home folder.
std::optional<std::filesystem::path> native_user_defaults_path();

}  // namespace platform
