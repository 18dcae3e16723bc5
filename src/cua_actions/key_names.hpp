#pragma once
// The key names the model writes, and the X keysyms they stand for. The table is the one the
// engine's prompts are written against; on Linux the Command key is Control, since that is the
// modifier of the shortcuts (copy, paste, select all) Command performs on a Mac.
#include <X11/X.h>

#include <optional>
#include <string>
#include <string_view>

namespace cua_actions {

// Exact lookup of a lower-cased name.
std::optional<KeySym> key_name_to_keysym(std::string_view name);

// "press": every "Key." removed, then lower case; no trimming.
std::string normalize_press_key(std::string_view key);

// "press_combination": "Key." and quote characters removed, lower case, and the aliases cmd,
// alt, esc, ret, ctrl and delete replaced by their full names.
std::string normalize_combination_token(std::string_view token);

std::string remove_all(std::string text, std::string_view what);

}  // namespace cua_actions
