/*
 * Keeps the developer settings as one text file that is read whole and replaced whole. Saving and
 * loading work out the path anew on each call, so they meet at the same file as long as the home
 * directories do not change. Loading turns each failure into an empty text, while saving reports
 * its failures to the caller.
 */
#include "dev_settings.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/atomic_file.hpp"
#include "core/json_bounded.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "logging/logging.hpp"

namespace sidecar {
namespace fs = std::filesystem;

// The first directory that can be found wins: the app's home, then ".halvon" in the user's home,
// then the temporary directory.
fs::path dev_settings_path() {
  if (auto home = logging::app_home_dir()) return *home / "dev-settings.json";
  if (auto home = core::paths::home_dir(); home && !home->empty())
    return *home / ".halvon" / "dev-settings.json";
  std::error_code ec;
  return fs::temp_directory_path(ec) / "halvon" / "dev-settings.json";
}

std::string load_dev_settings() {
  std::ifstream in(dev_settings_path(), std::ios::binary);
  if (!in) return "";
  std::stringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  // Text that fails the validity check reads as "", just like a missing file.
  return core::text::is_valid(text) ? text : "";
}

core::Expected<void> save_dev_settings(const std::string& text) {
  // One save at a time: each writes through its own temporary file, and the lock keeps a slow
  // save from renaming its older text over a newer one that finished first.
  static std::mutex save_mutex;
  std::lock_guard lock(save_mutex);
  fs::path path = dev_settings_path();
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return core::fail(core::system_error(ec, "create dev-settings dir failed: " + ec.message()));
  }
  // Parsed only as a check; the caller's own text is written, so spacing and key order survive.
  // Invalid JSON returns before the write and leaves the stored file as it was.
  if (auto parsed = core::parse_json_bounded(text); !parsed)
    return core::fail(core::ErrorCode::invalid_argument, "invalid JSON: " + parsed.error().message);
  if (auto written = core::write_file_atomically(path, text); !written) {
    std::string message = "write dev-settings failed: " + written.error().message();
    logging::log_with_level(logging::kError, "desktop-app", "dev_settings.save_failed", message);
    return core::fail(core::system_error(written.error(), message));
  }
  return {};
}

}  // namespace sidecar
