#pragma once
// The file scopes of the page's built-in file access: path patterns over the home directory
// ("$HOME/.halvon" matches the folder itself, "$HOME/.halvon/**" what lies below it).
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fd_walk.hpp"
#include "core/result.hpp"

namespace shell::fs_scope {

// Lexical normal form of an absolute path: repeated and trailing "/" and "." segments dropped.
// A relative path or any ".." segment is refused before anything is matched.
core::Expected<std::string> normalize(std::string_view path);

// Whether a normalised path matches one pattern of the scope.
bool matches(const std::vector<std::string>& scope, std::string_view home, std::string_view normalized);

// Checks a path from the page against a scope and answers its normal form, or the refusal
// "forbidden path: <path>" (code not_allowed). Symbolic links are resolved as far as the path exists, and the
// resolved path must match as well, so a link inside an app folder cannot lead out of it.
core::Expected<std::string> check(const std::vector<std::string>& scope, std::string_view home,
                                  std::string_view path);

}  // namespace shell::fs_scope

namespace shell::fs_scope {

using core::fd_walk::Fd;
using core::fd_walk::LastLink;
using core::fd_walk::Placed;
using core::fd_walk::PlaceFailure;

// Finds where a path from the page really leads, without a window between check and use: the
// walk goes from "/" one component at a time on descriptors, never following a link in an open
// (O_NOFOLLOW); a link on the way is read from its descriptor and its target walked instead
// (a ".." in it is refused). The real path of the result must pass `scope` as the path itself
// did (`check` first). The last component itself need not exist; when it is a link it is
// followed too. A swap of any component after this call makes the caller's own O_NOFOLLOW open
// fail, or its rename replace the link: nothing outside the scope is ever reached.
core::Expected<Placed> place(const std::vector<std::string>& scope, std::string_view home,
                             std::string_view normalized);
std::expected<Placed, PlaceFailure> place_at(const std::vector<std::string>& scope, std::string_view home,
                                             std::string_view normalized, LastLink last_link);

}  // namespace shell::fs_scope
