#pragma once
// Where the user's files and the system's tools are: the home directory and PATH lookup.
#include <filesystem>
#include <optional>
#include <string_view>

namespace core::paths {

// The user's home directory: HOME, else USERPROFILE. A variable that is set counts even when its
// value is empty; one whose value is not valid UTF-8 is passed over. Nothing when neither gives a
// value. Reads the environment on every call, so a test's own HOME is seen at once.
std::optional<std::filesystem::path> home_dir();

// The first folder of `search_path` (a PATH value, folders separated by ":") that holds an
// executable regular file called `name`, symbolic links followed; that file's path. Empty entries
// are skipped rather than read as the current folder, so a stray ":" in PATH never makes us run a
// program from wherever we happen to be. A name holding "/" is not looked up.
std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view search_path);

// The same over the PATH of this process; nothing when PATH is unset.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

}  // namespace core::paths
