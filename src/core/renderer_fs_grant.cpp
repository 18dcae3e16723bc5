#include "core/renderer_fs_grant.hpp"

#include <filesystem>
#include <mutex>

#include "core/text.hpp"

namespace core {

std::expected<void, std::string> grant_renderer_read_path(AppState& state, std::string_view path,
                                                          bool recursive) {
  std::string trimmed(core::text::trim(path));
  if (trimmed.empty()) return std::unexpected("path is required");
  std::error_code ec;
  auto canonical = std::filesystem::canonical(trimmed, ec);
  if (ec) return std::unexpected("resolve path failed: " + ec.message());
  std::lock_guard lock(state.renderer_fs_access_mutex);
  auto& target = recursive ? state.renderer_fs_access.roots : state.renderer_fs_access.paths;
  target.insert(canonical.string());
  return {};
}

}  // namespace core
