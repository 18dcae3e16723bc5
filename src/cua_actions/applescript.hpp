#pragma once
// The model's AppleScript: the statements refused before running, the wrapper that turns any
// script error into a returned text, and string literals that cannot end early.
#include <optional>
#include <string>
#include <string_view>

namespace cua_actions {

// The first blocked phrase found in the script (lower-cased, white space collapsed), if any.
std::optional<std::string_view> blocked_applescript_phrase(std::string_view script);

// The script inside try ... on error ... end try, returning "OK" or "ERROR: <message>".
std::string wrap_applescript(std::string_view script);

// A double-quoted AppleScript string with every backslash and double quote escaped.
std::string applescript_literal(std::string_view text);

}  // namespace cua_actions
