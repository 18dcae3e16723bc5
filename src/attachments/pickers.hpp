#pragma once
// The native pickers: the "native-picker" helper beside the executable, and the AppleScript
// dialog through `osascript` when the helper is missing or fails.
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace attachments {

// The folder of the running executable; tests may point it elsewhere.
void set_picker_helper_dir_for_tests(std::optional<std::filesystem::path> dir);

// Answers null (nothing chosen), a list of paths (files) or one path (directory), or an error.
core::Expected<nlohmann::json> pick_native_files(std::string_view language, bool multiple);
core::Expected<nlohmann::json> pick_native_directory(std::string_view language);

}  // namespace attachments
