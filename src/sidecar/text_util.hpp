#pragma once
// Small text helpers shared by the engine host's files.
#include <optional>
#include <string>
#include <string_view>

namespace sidecar {

std::string_view trim(std::string_view s);
std::string ascii_lower(std::string_view s);

// A path or text in double quotes with quotes, backslashes and control characters escaped, the
// form log lines use for paths.
std::string quote_text(std::string_view s);

// Whether `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Replaces ill-formed UTF-8 sequences with U+FFFD.
std::string utf8_lossy(std::string_view s);

// Reads an environment variable; nothing when it is unset.
std::optional<std::string> env_var(const char* name);

// True for "1" or "true" in any letter case, not trimmed.
bool debug_flag_from_env();

}  // namespace sidecar
