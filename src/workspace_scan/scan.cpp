#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>

#include "core/text.hpp"
#include "workspace_scan.hpp"

namespace workspace_scan {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kWindow7d = 604800000;
constexpr int64_t kWindow30d = 2592000000;
constexpr int64_t kWindow90d = 7776000000;
constexpr double kScoreThreshold = 1.5;

// Dependency, build and system folders hold generated files, not the user's work.
constexpr std::array<std::string_view, 7> kSkippedNames = {"node_modules", "__pycache__", "venv",   "dist",
                                                           "build",        "target",      "Library"};

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::optional<int64_t> to_unix_ms(const struct timespec& ts) {
  if (ts.tv_sec < 0) return std::nullopt;
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::optional<int64_t> now_unix_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// The text after the last dot; none when there is no dot or the only dot leads the name.
std::optional<std::string> dotted_lower_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (!core::text::is_valid(ext)) return std::nullopt;
  return "." + core::text::ascii_lower(ext);
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::optional<FolderResult> evaluate(const fs::path& folder, const std::string& name, const ScanInput& input,
                                     const std::function<bool()>& out_of_time) {
  auto now = now_unix_ms();
  if (!now) return std::nullopt;
  const int64_t bound_7d = *now - kWindow7d, bound_30d = *now - kWindow30d, bound_90d = *now - kWindow90d;

  DirHandle dir(opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  FolderResult r;
  std::map<std::string, uint32_t> primary_by_ext;
  uint32_t examined = 0;
  while (dirent* entry = readdir(dir.get())) {
    if (is_dot_entry(entry->d_name)) continue;
    if (out_of_time()) break;
    if (examined == kMaxEntriesPerFolder) return std::nullopt;
    ++examined;
    struct stat st;
    if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    auto ext = dotted_lower_extension(entry->d_name);
    if (!ext) continue;
    if (contains(input.primary_exts, *ext)) {
      ++r.primary_count;
      ++primary_by_ext[*ext];
    } else if (contains(input.secondary_exts, *ext)) {
      ++r.secondary_count;
    } else {
      continue;
    }
    auto mtime = to_unix_ms(st.st_mtim);
    if (!mtime) continue;
    r.most_recent_mtime_ms = std::max(r.most_recent_mtime_ms.value_or(*mtime), *mtime);
    if (*mtime > bound_7d)
      ++r.recent_7d;
    else if (*mtime > bound_30d)
      ++r.recent_30d;
    else if (*mtime > bound_90d)
      ++r.recent_90d;
  }
  if (r.primary_count + r.secondary_count == 0) return std::nullopt;

  r.dominant_type = "mixed";
  uint32_t best = 0;
  for (const auto& [ext, count] : primary_by_ext) {
    if (count >= best) {  // on a tie the later extension wins
      best = count;
      r.dominant_type = ext;
    }
  }
  r.score = 2.0 * r.primary_count + static_cast<double>(r.secondary_count) + 3.0 * r.recent_7d +
            1.5 * r.recent_30d + 0.3 * r.recent_90d;
  if (r.score < kScoreThreshold) return std::nullopt;
  r.name = name;
  r.path = core::text::repaired((folder.parent_path() / name).string());
  return r;
}

bool is_skipped_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return true;
  return std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end();
}

std::vector<fs::path> collect_roots(const ScanInput& input, const UserFolders& folders) {
  std::vector<fs::path> roots;
  for (const auto& f : {folders.documents, folders.desktop, folders.downloads})
    if (f) roots.push_back(*f);
  if (input.scan_cloud && folders.home) {
    std::error_code ec;
    fs::directory_iterator it(*folders.home / "Library" / "CloudStorage", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) roots.push_back(it->path());
    }
  }
  // Path comparison goes component by component, so "a/b" sorts before "a-b".
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

}  // namespace

std::vector<FolderResult> scan_workspace_folders(const ScanInput& input, const UserFolders& folders,
                                                 const std::function<bool()>& out_of_time) {
  std::vector<FolderResult> results;
  for (const auto& root : collect_roots(input, folders)) {
    if (out_of_time()) break;
    DirHandle dir(opendir(root.c_str()));
    if (!dir) continue;
    bool stop = false;
    while (dirent* entry = readdir(dir.get())) {
      if (is_dot_entry(entry->d_name)) continue;
      if (out_of_time()) {
        stop = true;
        break;
      }
      std::string name = entry->d_name;
      if (is_skipped_name(name) || !core::text::is_valid(name)) continue;
      struct stat st;
      if (fstatat(dirfd(dir.get()), entry->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
      // The candidate is reported under the root's own path, not where a link points.
      auto result = evaluate(root / name, name, input, out_of_time);
      if (result) results.push_back(std::move(*result));
    }
    if (stop) break;
  }
  std::stable_sort(results.begin(), results.end(),
                   [](const FolderResult& a, const FolderResult& b) { return a.score > b.score; });
  if (results.size() > kMaxResults) results.resize(kMaxResults);
  return results;
}

core::Expected<std::string> create_workspace_folder(const UserFolders& folders) {
  if (!folders.desktop) return core::fail(core::ErrorCode::not_found, "Desktop folder not found");
  fs::path target = *folders.desktop / kWorkspaceFolderName;
  std::error_code ec;
  fs::create_directories(target, ec);  // mode 0777, less the process's umask
  if (ec) return core::fail(core::system_error(ec, "failed to create folder: " + ec.message()));
  return core::text::repaired(target.string());
}

nlohmann::ordered_json to_json(const FolderResult& r) {
  return {{"path", r.path},
          {"name", r.name},
          {"score", r.score},
          {"primary_count", r.primary_count},
          {"secondary_count", r.secondary_count},
          {"dominant_type", r.dominant_type},
          {"most_recent_mtime_ms",
           r.most_recent_mtime_ms ? nlohmann::ordered_json(*r.most_recent_mtime_ms) : nullptr},
          {"recent_7d", r.recent_7d},
          {"recent_30d", r.recent_30d},
          {"recent_90d", r.recent_90d}};
}

}  // namespace workspace_scan
