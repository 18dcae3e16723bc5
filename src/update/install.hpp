#pragma once
// The last step of an update: the helper script that outlives the program, the failure notice it
// leaves when the copy fails, and the install that mounts the image, picks the target and exits.
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace core {
class AppHandle;
}

namespace update {

// The folder that holds the program's own bundles system-wide (a build setting).
std::filesystem::path system_applications_dir();

// Wraps a value in apostrophes for bash; an apostrophe inside becomes '"'"'.
std::string shell_escape(std::string_view value);

struct ScriptValues {
  long pid = 0;
  std::string src_app, dst_app, mount_point, log_file, fail_status, dmg_path;
  std::string current_version, expected_version, current_app;
  // The folder of the stand-ins for the disk-image tool, the copier and the launcher.
  std::string tools_dir;
  // The updater's private temporary folder. After a successful install the helper removes its
  // tools, itself and the image, the image only when it lies in this folder (a local installer
  // the release metadata points at is the user's and stays).
  std::string temp_root;
};
std::string render_upgrade_script(const ScriptValues& v);

// Writes the stand-in tools into `dir` (created 0700, replacing an earlier one).
core::Expected<void> write_update_tools(const std::filesystem::path& dir);

std::filesystem::path update_failure_status_path_current();
nlohmann::ordered_json consume_update_failure_notice();

std::optional<std::filesystem::path> find_current_app_bundle();
bool path_file_name_eq(const std::filesystem::path& path, std::string_view name);
bool ensure_writable_parent(const std::filesystem::path& target);

// `artifact_path` empty or blank: the latest release.
core::Expected<void> install_update_and_restart_impl(core::AppHandle* app, const std::string& artifact_path);
// The synchronous command: null, or the install's error text.
core::Expected<void> install_update_and_restart(core::AppHandle* app, const std::string& artifact_path);
// Answers whether the background install was started.
bool install_update_and_restart_async(core::AppHandle* app, const std::string& artifact_path);

}  // namespace update
