#include "dev_settings.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "logging/logging.hpp"
#include "core/json_bounded.hpp"
#include "text_util.hpp"

namespace sidecar {
namespace fs = std::filesystem;

fs::path dev_settings_path() {
  if (auto home = logging::app_home_dir()) return *home / "dev-settings.json";
  if (auto home = env_var("HOME"); home && !home->empty()) return fs::path(*home) / ".halvon" / "dev-settings.json";
  std::error_code ec;
  return fs::temp_directory_path(ec) / "halvon" / "dev-settings.json";
}

std::string load_dev_settings() {
  std::ifstream in(dev_settings_path(), std::ios::binary);
  if (!in) return "";
  std::stringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  return is_valid_utf8(text) ? text : "";
}

std::expected<void, std::string> save_dev_settings(const std::string& text) {
  fs::path path = dev_settings_path();
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("create dev-settings dir failed: " + ec.message());
  }
  if (auto parsed = core::parse_json_bounded(text); !parsed)
    return std::unexpected("invalid JSON: " + parsed.error());
  // Written beside the target and renamed over it, so a failed write never leaves half a file.
  fs::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected("write dev-settings failed: " + std::string(std::strerror(errno)));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      std::error_code ignore;
      fs::remove(temp, ignore);
      return std::unexpected("write dev-settings failed: " + std::string(std::strerror(errno)));
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignore;
    fs::remove(temp, ignore);
    return std::unexpected("write dev-settings failed: " + ec.message());
  }
  return {};
}

}  // namespace sidecar
