#pragma once
// The page's file access: read checks over the grants in AppState and the always-readable app
// folders, and the file commands built on them.
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/result.hpp"

namespace attachments {

inline constexpr std::uint64_t kMaxPreviewImageBytes = 20ull * 1024 * 1024;
// The most `renderer_fs_read_file` and `renderer_fs_read_text_file` answer: above what the page
// reads (images to 10 MB, feedback files to 10 MB, text to 1 MB); larger files are refused
// before they are read.
inline constexpr std::uint64_t kMaxRendererReadBytes = 32ull * 1024 * 1024;

core::Expected<std::filesystem::path> normalize_existing_path(std::string_view path);
core::Expected<std::filesystem::path> normalize_requested_path(std::string_view path);
bool path_within(const std::filesystem::path& root, const std::filesystem::path& path);
bool builtin_renderer_read_allowed(const std::filesystem::path& path);

// The normalised path the caller must use from here on, or "renderer fs access denied" and the
// normalisation errors. Takes the grants' lock only for the lookup.
core::Expected<std::filesystem::path> ensure_renderer_read_access(core::AppState& state,
                                                                  std::string_view path, bool allow_missing);

core::Expected<core::Json> renderer_fs_exists(core::AppState& state, std::string_view path);
core::Expected<core::Json> renderer_fs_stat(core::AppState& state, std::string_view path);
core::Expected<core::Json> renderer_fs_read_dir(core::AppState& state, std::string_view path);
core::Expected<core::Json> renderer_fs_read_file(core::AppState& state, std::string_view path);
core::Expected<core::Json> renderer_fs_read_text_file(core::AppState& state, std::string_view path);
// Writes only below the app folders; a symbolic link at the target is refused, and the copy goes
// to a temporary file beside it that is then renamed over it.
core::Expected<core::Json> renderer_fs_copy_file(core::AppState& state, std::string_view from,
                                                 std::string_view to);
core::Expected<core::Json> read_image_data_url(core::AppState& state, std::string_view path,
                                               const std::optional<std::string>& mime);

}  // namespace attachments
