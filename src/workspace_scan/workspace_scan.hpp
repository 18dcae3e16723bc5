#pragma once
// The scan that proposes workspace folders: direct subfolders of the user's Desktop, Documents,
// Downloads (and, on request, cloud-storage folders) scored by the files of given kinds they hold,
// within a fixed time budget. And the creation of the default workspace folder on the Desktop.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace core {
class Dispatcher;
}

namespace workspace_scan {

struct ScanInput {
  std::vector<std::string> primary_exts;  // ".docx": a dot, then the lower-case extension
  std::vector<std::string> secondary_exts;
  bool scan_cloud = false;
};

struct FolderResult {
  std::string path;
  std::string name;
  double score = 0;
  uint32_t primary_count = 0;
  uint32_t secondary_count = 0;
  std::string dominant_type;
  std::optional<int64_t> most_recent_mtime_ms;
  uint32_t recent_7d = 0;
  uint32_t recent_30d = 0;
  uint32_t recent_90d = 0;
};

// The user's standard folders, each present only when the platform reports it.
struct UserFolders {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> desktop;
  std::optional<std::filesystem::path> documents;
  std::optional<std::filesystem::path> downloads;
};

inline constexpr std::chrono::seconds kScanBudget{5};
inline constexpr std::size_t kMaxResults = 30;
inline constexpr uint32_t kMaxEntriesPerFolder = 10000;
inline constexpr const char* kWorkspaceFolderName = "Halvon Workspace";

// Reads the XDG user directories (user-dirs.dirs) afresh on every call.
UserFolders lookup_user_folders();

// The scan itself. `out_of_time` is asked before each root, each candidate and each entry of a
// candidate; the command passes a 5-second monotonic deadline. Never fails: what cannot be read
// is skipped.
std::vector<FolderResult> scan_workspace_folders(const ScanInput& input, const UserFolders& folders,
                                                 const std::function<bool()>& out_of_time);

// Makes "Halvon Workspace" on the Desktop (missing parents too) and answers its path.
// Errors: "Desktop folder not found", "failed to create folder: <system error>".
core::Expected<std::string> create_workspace_folder(const UserFolders& folders);

nlohmann::ordered_json to_json(const FolderResult& result);

// Binds scan_workspace_folders and create_workspace_folder.
void register_commands(core::Dispatcher& dispatcher);

}  // namespace workspace_scan
