#pragma once
// Granting the page read access to a file or a folder tree. Grants are only ever added.
#include <expected>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/result.hpp"

namespace core {

// Trims the path, resolves it to its canonical form (it must exist; links are followed) and adds
// it to the exact paths, or with `recursive` to the read roots. Errors: "path is required",
// "resolve path failed: <system error>" (not_found for a missing path). Thread-safe.
Expected<void> grant_renderer_read_path(AppState& state, std::string_view path, bool recursive);

}  // namespace core
