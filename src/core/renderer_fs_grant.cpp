/*
 * Resolves a path on disk first and takes the state's mutex only to record the result, so a slow
 * lookup never holds the lock.
 */
#include "core/renderer_fs_grant.hpp"

#include <filesystem>
#include <mutex>

#include "core/text.hpp"

namespace core {

Expected<void> grant_renderer_read_path(AppState& state, std::string_view path, bool recursive) {
  std::string trimmed(core::text::trim(path));
  if (trimmed.empty()) return fail(ErrorCode::invalid_argument, "path is required");
  std::error_code ec;
  // With ec passed, a missing path is reported there instead of thrown.
  auto canonical = std::filesystem::canonical(trimmed, ec);
  if (ec) return fail(system_error(ec, "resolve path failed: " + ec.message()));
  std::lock_guard lock(state.renderer_fs_access_mutex);
  auto& target = recursive ? state.renderer_fs_access.roots : state.renderer_fs_access.paths;
  target.insert(canonical.string());
  return {};
}

}  // namespace core
