#pragma once
// Developer settings: one JSON text in "dev-settings.json", stored and handed back unchanged.
#include <expected>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace sidecar {

std::filesystem::path dev_settings_path();
// The file's text, or "" when it is missing or unreadable. Never fails.
std::string load_dev_settings();
// Checks that `text` is JSON and stores it byte for byte.
core::Expected<void> save_dev_settings(const std::string& text);

}  // namespace sidecar
