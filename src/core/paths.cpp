/*
 * Looks up locations from the environment and the file system afresh on each call, with no state
 * kept; the one-argument search only fetches PATH and hands it to the two-argument one.
 */
#include "core/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/text.hpp"

namespace core::paths {

std::optional<std::filesystem::path> home_dir() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    if (value && text::is_valid(value)) return std::filesystem::path(value);
  }
  return std::nullopt;
}

namespace {

bool is_executable_file(const std::filesystem::path& candidate) {
  struct stat st {};
  // The regular-file test is needed because X_OK also succeeds on a folder that may be searched.
  return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view search_path) {
  // Joining a name that starts with "/" would discard the folder.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (true) {
    auto colon = search_path.find(':');
    // Without a colon the count is npos, which takes the rest: "/a::/b" yields "/a", "", "/b".
    std::string_view folder = search_path.substr(0, colon);
    if (!folder.empty()) {
      auto candidate = std::filesystem::path(folder) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    // Checked before the step below, where npos + 1 would wrap to 0 and loop forever.
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
  const char* search_path = std::getenv("PATH");
  if (!search_path) return std::nullopt;
  return find_in_path(name, search_path);
}

}  // namespace core::paths
