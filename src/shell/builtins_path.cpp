// Path helpers for the page: the well-known folders and plain path arithmetic.
#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "builtins.hpp"
#include "core/paths.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Answers the page's path questions: where the well-known folders are, and how path strings
// combine or split. Folder names go through base_directory, which asks GLib, falls back on
// home_dir or reads the executable's link. The join and resolve calls, dirname and basename share
// lexically_normal, so they agree on trailing slashes and dots. That work is on text alone:
// symbolic links are not followed and a path need not exist.
std::string xdg_dir(GUserDirectory which, const char* fallback) {
  const char* dir = g_get_user_special_dir(which);
  return dir ? std::string(dir) : (fs::path(home_dir()) / fallback).string();
}

// Names match exactly, case included, and an unknown one is an error rather than a default folder.
// The app folders are the user's folders with the identifier appended; nothing here creates them.
core::Expected<std::string> base_directory(const std::string& name) {
  const auto& ctx = *shell().context;
  if (name == "home") return home_dir();
  if (name == "config") return std::string(g_get_user_config_dir());
  if (name == "data" || name == "localData") return std::string(g_get_user_data_dir());
  if (name == "cache") return std::string(g_get_user_cache_dir());
  if (name == "temp") return std::string(g_get_tmp_dir());
  if (name == "runtime") return std::string(g_get_user_runtime_dir());
  if (name == "appConfig") return (fs::path(g_get_user_config_dir()) / ctx.identifier).string();
  if (name == "appData" || name == "appLocalData")
    return (fs::path(g_get_user_data_dir()) / ctx.identifier).string();
  if (name == "appCache") return (fs::path(g_get_user_cache_dir()) / ctx.identifier).string();
  // Logs sit under the data folder, not the cache.
  if (name == "appLog") return (fs::path(g_get_user_data_dir()) / ctx.identifier / "logs").string();
  if (name == "desktop") return xdg_dir(G_USER_DIRECTORY_DESKTOP, "Desktop");
  if (name == "document") return xdg_dir(G_USER_DIRECTORY_DOCUMENTS, "Documents");
  if (name == "download") return xdg_dir(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
  if (name == "picture") return xdg_dir(G_USER_DIRECTORY_PICTURES, "Pictures");
  if (name == "video") return xdg_dir(G_USER_DIRECTORY_VIDEOS, "Videos");
  if (name == "audio") return xdg_dir(G_USER_DIRECTORY_MUSIC, "Music");
  if (name == "public") return xdg_dir(G_USER_DIRECTORY_PUBLIC_SHARE, "Public");
  if (name == "template") return xdg_dir(G_USER_DIRECTORY_TEMPLATES, "Templates");
  if (name == "font") return (fs::path(g_get_user_data_dir()) / "fonts").string();
  if (name == "resource" || name == "executable") {
    // The error code overload turns an unreadable link into an error answer instead of an
    // exception. Both names mean the folder that holds the running binary.
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return core::fail(core::system_error(ec, "cannot resolve the executable: " + ec.message()));
    return exe.parent_path().string();
  }
  return core::fail(core::ErrorCode::invalid_argument, "unknown base directory: " + name);
}

// Folds "." and ".." and drops a trailing slash: "a/b/../c/" becomes "a/c/", then "a/c". The size
// check keeps the root "/" whole, and an empty path becomes ".".
std::string lexically_normal(const std::string& path) {
  if (path.empty()) return ".";
  std::string out = fs::path(path).lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

}  // namespace

std::string home_dir() {
  if (auto home = core::paths::home_dir(); home && !home->empty()) return home->string();
  // The passwd record belongs to the C library and a later lookup may overwrite it, so its folder
  // is copied into the returned string.
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

void add_path_builtins(BuiltinTable& t) {
  const std::string p = "plugin:path|";
  using core::args::optional;
  using core::args::required;

  t.add(p + "resolve_directory", [](WebWindow&, const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(directory, required<std::string>(args, "directory", cmd));
    HALVON_TRY(sub, optional<std::string>(args, "path", cmd));
    HALVON_TRY(base, base_directory(directory));
    if (!sub || sub->empty()) return base;
    // Appending an absolute path with the / operator would discard the base, so it is refused
    // first.
    if (fs::path(*sub).is_absolute())
      return core::fail(core::ErrorCode::invalid_argument,
                        std::string("path must be relative to the base directory"));
    return lexically_normal((fs::path(base) / *sub).string());
  });
  t.add(p + "resolve", [](WebWindow&, const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(paths, required<std::vector<std::string>>(args, "paths", cmd));
    std::error_code ec;
    // If the working directory cannot be read, this starts empty and the result may stay relative.
    fs::path out = fs::current_path(ec);
    for (const auto& part : paths) out /= part;  // an absolute part starts over, as path.resolve does
    return lexically_normal(out.string());
  });
  t.add(p + "normalize", [](WebWindow&, const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(path, required<std::string>(args, "path", cmd));
    return lexically_normal(path);
  });
  t.add(p + "join", [](WebWindow&, const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(paths, required<std::vector<std::string>>(args, "paths", cmd));
    std::string joined;
    for (const auto& part : paths) {
      // Skipping empty parts keeps "" followed by "a" from turning into "/a". Unlike resolve, an
      // absolute part does not start over: "a" and "/b" give "a/b".
      if (part.empty()) continue;
      if (!joined.empty()) joined += '/';
      joined += part;
    }
    return lexically_normal(joined);
  });
  t.add(p + "dirname", [](WebWindow&, const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(path, required<std::string>(args, "path", cmd));
    // Normalised first, so "/a/b/" gives "/a" and not "/a/b". The root is its own parent; a bare
    // "file" has none and fails.
    auto parent = fs::path(lexically_normal(path)).parent_path().string();
    if (parent.empty())
      return core::fail(core::ErrorCode::invalid_argument, std::string("path has no parent directory"));
    return parent;
  });
  t.add(p + "extname", [](WebWindow&, const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(path, required<std::string>(args, "path", cmd));
    // The last extension counts: "a.tar.gz" gives "gz". A leading dot alone starts no extension,
    // so ".bashrc" fails.
    auto ext = fs::path(path).extension().string();
    if (ext.empty())
      return core::fail(core::ErrorCode::invalid_argument, std::string("path has no extension"));
    return ext.substr(1);
  });
  t.add(p + "basename", [](WebWindow&, const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(path, required<std::string>(args, "path", cmd));
    HALVON_TRY(ext, optional<std::string>(args, "ext", cmd));
    std::string name = fs::path(lexically_normal(path)).filename().string();
    // The suffix is compared as plain text, dot included if given. A name equal to it stays whole,
    // so ".txt" without ".txt" is still ".txt".
    if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext))
      name.resize(name.size() - ext->size());
    return name;
  });
  t.add(p + "is_absolute", [](WebWindow&, const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(path, required<std::string>(args, "path", cmd));
    return fs::path(path).is_absolute();
  });
}

}  // namespace shell
