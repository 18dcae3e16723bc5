/*
 * Turns the process's own location into paths for the engine script, the Pyodide folder, a node
 * binary and a Python binary. current_base_places() gathers the starting folders, and the searches
 * take that BasePlaces by reference, share no state and look at the disk afresh on each call.
 * SidecarManager::start() resolves the script first, because node_candidates() and
 * find_bundled_python_binary() search around the script's folder. ensure_executable() is the one
 * step here that changes something on disk.
 */
#include "runtime_location.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include "build_settings.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "text_util.hpp"

namespace sidecar {
namespace {

constexpr const char* kScriptName = "halvon-engine.js";

// The error_code overload keeps a permission or I/O error from throwing: the place counts as
// absent and the search goes on to its next candidate.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Stricter than path_exists(): a folder that happens to be called python3 does not pass, while a
// symlink to a regular file does.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string path_text(const fs::path& p) { return core::text::repaired(p.native()); }

}  // namespace

// With the executable at /opt/app/bin/x, executable_dir is /opt/app/bin and bundle_resources is
// /opt/app/Resources. If the link cannot be read, the three executable-based fields stay unset and
// resource_dir becomes ".", so relative candidates remain.
BasePlaces current_base_places() {
  BasePlaces places;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) {
    places.executable = exe;
    if (exe.has_parent_path()) {
      places.executable_dir = exe.parent_path();
      if (places.executable_dir->has_parent_path())
        places.bundle_resources = places.executable_dir->parent_path() / "Resources";
    }
  }
  places.resource_dir = places.executable_dir.value_or(fs::path("."));
  if (is_dev_build()) {
    fs::path cwd = fs::current_path(ec);
    // current_path() fails when the working directory has been deleted; working_dir then stays
    // unset and its candidates drop out.
    if (!ec) places.working_dir = cwd;
  }
  if (auto home = core::paths::home_dir()) places.home = home->string();
  return places;
}

fs::path resolve_engine_script(const BasePlaces& places) {
  std::vector<fs::path> candidates;
  auto add_pair = [&](const std::optional<fs::path>& base) {
    if (!base) return;
    candidates.push_back(*base / "sidecar" / kScriptName);
    candidates.push_back(*base / "_up_" / "sidecar" / kScriptName);
  };
  // When the executable's folder is known, current_base_places() makes resource_dir equal to it,
  // so the third pair repeats the first. The repeat cannot change which candidate wins.
  add_pair(places.executable_dir);
  add_pair(places.bundle_resources);
  add_pair(places.resource_dir);
  if (places.working_dir) {
    candidates.push_back(*places.working_dir / "sidecar" / kScriptName);
    if (places.working_dir->has_parent_path())
      candidates.push_back(places.working_dir->parent_path() / "sidecar" / kScriptName);
  }
  for (const auto& c : candidates)
    if (path_exists(c)) return c;
  // Nothing was found, so this path mainly serves the error text: start() checks it again and
  // names it in its failure. For executable_dir /opt/app it is
  // /opt/app/_up_/sidecar/halvon-engine.js.
  if (places.executable_dir) return *places.executable_dir / "_up_" / "sidecar" / kScriptName;
  if (places.bundle_resources) return *places.bundle_resources / "_up_" / "sidecar" / kScriptName;
  return fs::path("sidecar") / kScriptName;
}

// An override is returned without an existence check and without falling back to the search, so a
// wrong one ends in start()'s not-found failure. An empty variable counts as unset.
fs::path engine_script_for_launch(const BasePlaces& places) {
  // Tests point development builds at a fake engine; production builds never read this.
  if (is_dev_build())
    if (auto override_path = env_var("HALVON_ENGINE_SCRIPT"); override_path && !override_path->empty())
      return fs::path(*override_path);
  return resolve_engine_script(places);
}

// Probes for pyodide.mjs inside each candidate, so a folder of the right name without that module
// is passed over. The result is the folder, not the module.
std::optional<fs::path> find_pyodide_runtime(const BasePlaces& places) {
  std::vector<fs::path> candidates;
  auto add_pair = [&](const std::optional<fs::path>& base) {
    if (!base) return;
    candidates.push_back(*base / "pyodide-runtime");
    candidates.push_back(*base / "_up_" / "pyodide-runtime");
  };
  add_pair(places.executable_dir);
  add_pair(places.bundle_resources);
  add_pair(places.resource_dir);
  if (places.working_dir) {
    candidates.push_back(*places.working_dir / "pyodide-runtime");
    candidates.push_back(*places.working_dir / "desktop" / "pyodide-runtime");
  }
  for (const auto& c : candidates)
    if (path_exists(c / "pyodide.mjs")) return c;
  return std::nullopt;
}

void clear_quarantine(const fs::path& path, bool recursive) {
  (void)path;
  (void)recursive;
}

// stat() and chmod() follow symlinks, so for a link the target's mode changes. A single execute
// bit, even 0100, is enough to leave the file alone. A failed chmod is only printed, and the
// caller still lists the binary.
void ensure_executable(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  if (st.st_mode & 0111) return;
  // The mask drops the file-type bits that st_mode carries beside the permissions. The OR only
  // adds bits: 0644 becomes 0755, and 0660 becomes 0775.
  mode_t mode = (st.st_mode & 07777) | 0755;
  if (::chmod(path.c_str(), mode) != 0) {
    std::string msg = "Failed to set executable permission on " + quote_text(path.native()) + ": " +
                      std::strerror(errno) + "\n";
    std::fputs(msg.c_str(), stderr);
  }
}

std::optional<std::string> which(const std::string& name) {
  auto found = core::paths::find_in_path(name);
  if (!found) return std::nullopt;
  return path_text(*found);
}

std::string find_node_binary(const std::string& home) {
  if (auto found = which("node"); found && !core::text::trim(*found).empty())
    return std::string(core::text::trim(*found));
  std::vector<std::string> candidates = {"/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/bin/node"};
  // The alias file's trimmed text is used as a folder name: "v20.1.0" gives
  // .nvm/versions/node/v20.1.0/bin/node under home. Text that matches no such folder yields a path
  // that fails path_exists() below and is skipped.
  std::ifstream alias(home + "/.nvm/alias/default");
  if (alias) {
    std::stringstream content;
    content << alias.rdbuf();
    std::string version(core::text::trim(content.str()));
    if (!version.empty()) candidates.push_back(home + "/.nvm/versions/node/" + version + "/bin/node");
  }
  candidates.push_back(home + "/.local/share/fnm/aliases/default/bin/node");
  candidates.push_back(home + "/.volta/bin/node");
  for (const auto& c : candidates)
    if (path_exists(c)) return c;
  return "node";
}

// The order decides which node runs: the engine folder's own copy, NODE_BINARY, the search result,
// then fixed names. Entries are not checked for existence here; start() tries to spawn them in
// turn and moves on after a failure, so a duplicate costs at most one more attempt.
std::vector<std::string> node_candidates(const fs::path& script, const BasePlaces& places) {
  std::vector<std::string> list;
  if (script.has_parent_path()) {
    fs::path folder = script.parent_path();
    clear_quarantine(folder, true);
    // Must come before the spawn attempts, since a node file without execute bits could not be
    // started.
    ensure_executable(folder / "node");
    list.push_back(path_text(folder / "node"));
    list.push_back(path_text(folder / "node.exe"));
  }
  if (auto node = env_var("NODE_BINARY"); node && core::text::is_valid(*node)) list.push_back(*node);
  list.push_back(find_node_binary(places.home));
  for (const char* fixed :
       {"node", "node.exe", "/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/bin/node"})
    list.emplace_back(fixed);
  return list;
}

// Goes through a whole folder before its subfolders, so the shallowest match wins. Within one
// folder the directory's own order decides, not the order of `names`.
std::optional<fs::path> find_file_in_tree(const fs::path& root, const std::vector<std::string>& names) {
  constexpr int kMaxDepth = 4;
  if (!path_exists(root)) return std::nullopt;
  std::deque<std::pair<fs::path, int>> queue{{root, 0}};
  while (!queue.empty()) {
    auto [folder, depth] = queue.front();
    queue.pop_front();
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // An error while opening or reading a folder ends that folder only; the ones already queued
    // are still searched.
    for (; !ec && it != end; it.increment(ec)) {
      const auto& entry = *it;
      std::error_code type_ec;
      if (entry.is_regular_file(type_ec)) {
        std::string name = entry.path().filename().native();
        if (core::text::is_valid(name))
          for (const auto& wanted : names)
            if (core::text::ascii_lower(name) == core::text::ascii_lower(wanted)) return entry.path();
      } else if (entry.is_directory(type_ec) && depth + 1 < kMaxDepth) {
        // Root has depth 0 and the deepest queued folder depth 3, so a/b/c/python3 is found and
        // a/b/c/d/python3 is not. The limit also ends a walk through symlinks that form a cycle.
        queue.emplace_back(entry.path(), depth + 1);
      }
    }
  }
  return std::nullopt;
}

// Collects candidates from the most to the least specific source: the environment variable, fixed
// layouts around the known folders, then tree searches. The final loop takes the first regular
// file, so a variable naming something else does not stop the search.
std::optional<fs::path> find_bundled_python_binary(const fs::path& script, const BasePlaces& places) {
  const std::vector<std::string> names = {"python3", "python"};
  std::vector<fs::path> candidates;
  auto add = [&](const std::optional<fs::path>& base, std::initializer_list<const char*> rels) {
    if (!base) return;
    for (const char* rel : rels) candidates.push_back(*base / rel);
  };
  auto walk = [&](const std::optional<fs::path>& base, std::initializer_list<const char*> rels) {
    if (!base) return;
    for (const char* rel : rels) {
      // Joining an empty name would add a trailing slash to the base, so "" stands for the base
      // itself.
      fs::path root = std::string_view(rel).empty() ? *base : *base / rel;
      if (auto found = find_file_in_tree(root, names)) candidates.push_back(*found);
    }
  };
  if (auto env = env_var("HALVON_PYTHON_BINARY"); env && !core::text::trim(*env).empty())
    candidates.emplace_back(std::string(core::text::trim(*env)));
  std::optional<fs::path> engine_dir;
  if (script.has_parent_path()) engine_dir = script.parent_path();
  add(engine_dir,
      {"python3", "runtime/python3", "python/python3", "python/bin/python3", "python-runtime/python3",
       "python-runtime/bin/python3", "python-runtime/python/python3", "_up_/runtime/python3",
       "_up_/python/python3", "_up_/python-runtime/python3", "_up_/python-runtime/python/python3"});
  // For a script at /opt/app/sidecar/halvon-engine.js, engine_dir is /opt/app/sidecar and
  // engine_parent is /opt/app.
  std::optional<fs::path> engine_parent;
  if (engine_dir && engine_dir->has_parent_path()) engine_parent = engine_dir->parent_path();
  add(engine_parent,
      {"python-runtime/python3", "python-runtime/python/python3", "_up_/python-runtime/python3"});
  add(places.executable_dir,
      {"python3", "python-runtime/python3", "python-runtime/python/python3", "sidecar/python3",
       "sidecar/runtime/python3", "sidecar/python/python3", "sidecar/python-runtime/python3",
       "sidecar/python-runtime/python/python3", "_up_/sidecar/python-runtime/python3"});
  add(places.resource_dir,
      {"sidecar/python3", "python-runtime/python3", "python-runtime/python/python3",
       "sidecar/runtime/python3", "sidecar/python/python3", "sidecar/python-runtime/python3",
       "sidecar/python-runtime/python/python3", "_up_/python-runtime/python3",
       "_up_/python-runtime/python/python3", "_up_/sidecar/runtime/python3", "_up_/sidecar/python/python3",
       "_up_/sidecar/python-runtime/python3", "_up_/sidecar/python-runtime/python/python3"});
  add(places.working_dir,
      {"python-runtime/python3", "python-runtime/python/python3", "sidecar/python3",
       "sidecar/runtime/python3", "sidecar/python/python3", "sidecar/python-runtime/python3",
       "desktop/sidecar/python3", "desktop/sidecar/runtime/python3", "desktop/sidecar/python/python3",
       "desktop/sidecar/python-runtime/python3", "desktop/python-runtime/python3",
       "desktop/python-runtime/python/python3"});
  // The walks add at most one hit per root, behind the fixed layouts, so an unusual nesting is
  // found without overriding a known one.
  walk(places.working_dir, {"sidecar", "desktop/sidecar", "python-runtime", "desktop/python-runtime"});
  walk(engine_dir, {""});
  walk(std::optional<fs::path>(places.resource_dir), {"sidecar", "python-runtime"});
  for (const auto& c : candidates)
    if (is_file(c)) return c;
  return std::nullopt;
}

}  // namespace sidecar
