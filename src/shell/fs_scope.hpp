#pragma once
// The file scopes of the page's built-in file access: path patterns over the home directory
// ("$HOME/.halvon" matches the folder itself, "$HOME/.halvon/**" what lies below it).
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace shell::fs_scope {

// Lexical normal form of an absolute path: repeated and trailing "/" and "." segments dropped.
// A relative path or any ".." segment is refused before anything is matched.
std::expected<std::string, std::string> normalize(std::string_view path);

// Whether a normalised path matches one pattern of the scope.
bool matches(const std::vector<std::string>& scope, std::string_view home, std::string_view normalized);

// Checks a path from the page against a scope and answers its normal form, or the refusal
// "forbidden path: <path>" (code not_allowed). Symbolic links are resolved as far as the path exists, and the
// resolved path must match as well, so a link inside an app folder cannot lead out of it.
core::Expected<std::string> check(const std::vector<std::string>& scope, std::string_view home,
                                  std::string_view path);

}  // namespace shell::fs_scope
