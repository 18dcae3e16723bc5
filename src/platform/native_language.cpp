#include "platform/native_language.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/atomic_file.hpp"
#include "core/json_bounded.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "logging/logging.hpp"

namespace platform {

using namespace core;
namespace {

json read_defaults(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return json::object();
  std::stringstream buf;
  buf << in.rdbuf();
  auto parsed = parse_json_bounded(buf.str());
  // A damaged file is replaced rather than blocking the language forever.
  return (parsed && parsed->is_object()) ? *parsed : json::object();
}

}  // namespace

std::optional<std::filesystem::path> native_user_defaults_path() {
  auto home = logging::app_home_dir();
  if (!home) return std::nullopt;
  return *home / "user-defaults.json";
}

core::Expected<void> set_native_app_language(std::string_view language) {
  const std::string kNoDefaults = "failed to access macOS user defaults";
  // One caller at a time reads, changes and writes the file, so no change of another is lost.
  static std::mutex write_mutex;
  std::lock_guard lock(write_mutex);
  auto file = native_user_defaults_path();
  if (!file) return core::fail(core::ErrorCode::not_available, kNoDefaults);

  std::string trimmed(core::text::trim(language));
  bool chinese = trimmed.size() == 2 && (trimmed[0] == 'z' || trimmed[0] == 'Z') &&
                 (trimmed[1] == 'h' || trimmed[1] == 'H');
  json defaults = read_defaults(*file);
  defaults["AppleLanguages"] = chinese ? json::array({"zh-Hans", "zh"}) : json::array({"en"});
  defaults["AppleLocale"] = chinese ? "zh_CN" : "en_US";

  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  if (auto written = core::write_file_atomically(*file, defaults.dump(2) + '\n'); !written) {
    // The page hears the fixed text; the log keeps the system's reason.
    logging::log_with_level(logging::kError, "desktop-app", "native_language.save_failed",
                            "Failed to save " + file->string() + ": " + written.error().message());
    return core::fail(core::ErrorCode::io, kNoDefaults);
  }
  return {};
}

}  // namespace platform
