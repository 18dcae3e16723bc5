#pragma once
// Pasted files: the paths the X11 clipboard refers to ("text/uri-list" and
// "x-special/gnome-copied-files"), and writing pasted file contents to private temporary files.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace attachments {

inline constexpr std::size_t kMaxClipboardFiles = 64;
inline constexpr std::uint64_t kMaxClipboardBase64Chars = 715'827'888;
inline constexpr std::uint64_t kMaxClipboardBytes = 512ull * 1024 * 1024;

// Adds the existing paths a clipboard text names (file URLs or plain paths, one per line).
void push_clipboard_file_path(std::string_view text, std::vector<std::string>& paths);

// The clipboard's file paths that exist; never fails (no display: the empty list).
std::vector<std::string> read_clipboard_file_paths();

// The name a pasted file is stored under, without the number prefix.
std::string clean_clipboard_file_name(const std::optional<std::string>& name, std::size_t number);

// Writes each {"name", "dataBase64"} into a fresh private folder; answers the paths.
core::Expected<nlohmann::json> materialize_clipboard_files(const nlohmann::json& files);

}  // namespace attachments
