#include "user_dirs.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "workspace_scan.hpp"

namespace workspace_scan {
namespace {

// The shell-style quoted value: backslash escapes the next character.
std::optional<std::string> unquote(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
  v = v.substr(1, v.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace

std::map<std::string, std::filesystem::path> parse_user_dirs(std::string_view text,
                                                             const std::filesystem::path& home) {
  std::map<std::string, std::filesystem::path> out;
  std::istringstream lines{std::string(text)};
  std::string raw;
  while (std::getline(lines, raw)) {
    std::string_view line = core::text::trim(raw);
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = core::text::trim(line.substr(0, eq));
    if (!key.starts_with("XDG_") || !key.ends_with("_DIR") || key.size() <= 8) continue;
    auto value = unquote(core::text::trim(line.substr(eq + 1)));
    if (!value) continue;
    std::filesystem::path path;
    if (value->starts_with("$HOME")) {
      std::string rest = value->substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      if (rest.empty()) continue;  // the home folder itself: disabled
      path = home / rest;
    } else if (value->starts_with("/")) {
      path = *value;
    } else {
      continue;
    }
    if (path.lexically_normal() == home.lexically_normal() ||
        path.lexically_normal() == (home / "").lexically_normal())
      continue;
    out[std::string(key.substr(4, key.size() - 8))] = path;
  }
  return out;
}

UserFolders lookup_user_folders() {
  UserFolders folders;
  folders.home = core::paths::home_dir();
  if (!folders.home || folders.home->empty()) return folders;
  auto config = env_path("XDG_CONFIG_HOME");
  if (!config || config->empty() || config->is_relative()) config = *folders.home / ".config";
  std::ifstream file(*config / "user-dirs.dirs");
  std::map<std::string, std::filesystem::path> dirs;
  if (file) {
    std::stringstream buf;
    buf << file.rdbuf();
    dirs = parse_user_dirs(buf.str(), *folders.home);
  }
  auto pick = [&](const char* key) -> std::optional<std::filesystem::path> {
    auto it = dirs.find(key);
    if (it == dirs.end()) return std::nullopt;
    return it->second;
  };
  // A folder the file does not name (or no file at all: a desktop without xdg-user-dirs) is
  // looked for under its usual English name in the home folder; the scan skips one that is not there.
  folders.desktop = pick("DESKTOP").value_or(*folders.home / "Desktop");
  folders.documents = pick("DOCUMENTS").value_or(*folders.home / "Documents");
  folders.downloads = pick("DOWNLOAD").value_or(*folders.home / "Downloads");
  return folders;
}

}  // namespace workspace_scan
