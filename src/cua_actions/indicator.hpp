#pragma once
// The click indicator helper: where it lives, building it, and running it safely.
#include <expected>
#include <string>

namespace cua_actions {

// "$HOME/Library/Application Support/io.halvon.beta" ("/tmp" in place of an unset HOME),
// created when missing.
std::string indicator_dir();
std::string indicator_path();

// Opens the helper for running, refusing anything but a regular file owned by this user that
// nobody else may write. Answers an open descriptor or the reason for refusing.
std::expected<int, std::string> open_trusted_indicator(const std::string& path);

}  // namespace cua_actions
