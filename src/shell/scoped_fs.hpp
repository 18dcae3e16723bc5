#pragma once
// The page's file operations on paths already checked against a scope (`fs_scope::check`). Each
// one works on what `fs_scope::place` found, through descriptors, never through the path again:
// a link swapped in after the check, or a dangling link in an app folder, never lets an
// operation list, inspect, create or remove anything outside the scope.
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace shell::scoped_fs {

using Scope = std::vector<std::string>;

// A folder's entries in the order the system lists them: name, isDirectory, isFile, isSymlink.
// A link's kind is that of its target when the target is inside the scope, and neither a folder
// nor a file otherwise.
core::Result list_dir(const Scope& scope, std::string_view home, const std::string& path);

// Whether something is there, following a last link; a path that leads out is refused.
core::Result exists(const Scope& scope, std::string_view home, const std::string& path);

// isFile, isDirectory, isSymlink, size, mtime, atime, readonly, mode of what the path leads to.
core::Result stat(const Scope& scope, std::string_view home, const std::string& path);

// Makes a folder; `recursive` makes the missing folders above it too (as far up as the home
// folder) and is content with one that exists.
core::Result make_dir(const Scope& scope, std::string_view home, const std::string& path, bool recursive);

// Removes a file, a link itself or an empty folder; `recursive` removes a whole tree without
// following any link in it, and is content with nothing there.
core::Result remove(const Scope& scope, std::string_view home, const std::string& path, bool recursive);

}  // namespace shell::scoped_fs
