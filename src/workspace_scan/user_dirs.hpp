#pragma once
// Parsing of the XDG user-directories file ("user-dirs.dirs"), which names the user's Desktop,
// Documents, Downloads and the other standard folders. We parse it ourselves instead of asking
// GLib, whose answers are cached for the life of the process.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace workspace_scan {

// Maps "DESKTOP", "DOCUMENTS", ... to paths. Lines look like XDG_DESKTOP_DIR="$HOME/Desktop";
// a value must be "$HOME/..." or an absolute path, and a value that is the home folder itself
// means the folder is disabled, so it is left out. Malformed lines are ignored.
std::map<std::string, std::filesystem::path> parse_user_dirs(std::string_view text,
                                                             const std::filesystem::path& home);

}  // namespace workspace_scan
