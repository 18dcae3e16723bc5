#pragma once
// Opening files, folders and addresses for the page: the applications that can open a path
// (desktop entries through GIO, the default one marked), a reveal entry, and `gio open`.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace attachments {

// [{"id", "label", "kind", "isDefault"}]: "gio:desktop:<desktop id>" applications, then "reveal".
nlohmann::ordered_json list_open_with_options(std::string_view path);
core::Expected<void> open_path_with(std::string_view path, std::string_view option_id);
// `gio open` with the target, not awaited; an Office document that exists is opened and
// awaited, and revealed in its folder when that fails.
core::Expected<void> open_external_path(std::string_view target);
// org.freedesktop.FileManager1.ShowItems, else the parent folder through `gio open`.
core::Expected<void> reveal_path(std::string_view path);

}  // namespace attachments
