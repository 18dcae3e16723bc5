#pragma once
// Where the engine's script and runtimes are: ordered candidate lists, first match wins. Nothing
// here fails; a missing place just removes its candidates.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sidecar {

namespace fs = std::filesystem;

// The places the searches start from.
struct BasePlaces {
  std::optional<fs::path> executable;        // the running executable (/proc/self/exe)
  std::optional<fs::path> executable_dir;    // its folder
  std::optional<fs::path> bundle_resources;  // executable folder's parent / "Resources"
  fs::path resource_dir;                     // where the program's resources live
  std::optional<fs::path> working_dir;       // searched in development builds only
  std::string home;                          // $HOME, else $USERPROFILE, else ""
};

// The places of this process. The resource directory is the executable's own folder, where the
// build installs the engine; the working directory is left out of production builds so that a
// program started from a hostile folder never runs a script found there.
BasePlaces current_base_places();

// The engine script: the first candidate that exists, else the fallback path (which does not).
fs::path resolve_engine_script(const BasePlaces& places);

// The script path for this launch: HALVON_ENGINE_SCRIPT in development builds, else the search.
fs::path engine_script_for_launch(const BasePlaces& places);

std::optional<fs::path> find_pyodide_runtime(const BasePlaces& places);

// Node candidates in launch order; absent entries are already left out. Repairs the node binary in
// the engine folder (quarantine, execute bits) before listing it.
std::vector<std::string> node_candidates(const fs::path& script, const BasePlaces& places);

// `which node`, then the usual install places; the bare name "node" when nothing qualifies.
std::string find_node_binary(const std::string& home);

// Looks `name` up on PATH as `which` does: the first executable file of that name.
std::optional<std::string> which(const std::string& name);

// macOS marks downloaded files with a quarantine attribute that blocks execution. Linux has no
// such attribute, so this does nothing here; it stays as the seam the launch sequence calls.
void clear_quarantine(const fs::path& path, bool recursive);

// Adds 0o755 to a regular file that has no execute bit at all.
void ensure_executable(const fs::path& path);

// Breadth-first search for a file named like one of `names` (ASCII case-insensitive), at most
// four levels below `root`.
std::optional<fs::path> find_file_in_tree(const fs::path& root, const std::vector<std::string>& names);

std::optional<fs::path> find_bundled_python_binary(const fs::path& script, const BasePlaces& places);

}  // namespace sidecar
