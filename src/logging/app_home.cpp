/*
 * Derives the app's data folder from the home directory and the edition and environment compiled
 * in; the logs home is that same folder.
 */
#include "app_home.hpp"

#include <cstdlib>

#include "core/build_flavor.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "logging.hpp"

namespace logging {
namespace {

constexpr std::string_view kProductName = "halvon";

std::string normalised(std::string_view text) { return core::text::ascii_lower(core::text::trim(text)); }

bool is_enterprise(std::string_view edition) {
  std::string e = normalised(edition);
  for (char& c : e)
    if (c == '_') c = '-';
  return e == "biz" || e == "business" || e == "enterprise";
}

bool is_prod(std::string_view environment) {
  std::string e = normalised(environment);
  // An empty environment counts as prod as long as the product name itself does not contain
  // "test".
  if (e.empty()) return kProductName.find("test") == std::string_view::npos;
  return e == "prod" || e == "production";
}

}  // namespace

// Edition "Biz" with environment "staging" gives ".halvon-enterprise-test"; a personal prod build
// gets the bare ".halvon".
std::string app_data_dir_name_for(std::string_view edition, std::string_view environment) {
  std::string name = "." + std::string(kProductName);
  if (is_enterprise(edition)) name += "-enterprise";
  if (!is_prod(environment)) name += "-test";
  return name;
}

std::string app_data_dir_name() {
  // Fixed when the program is built, so worked out once: the log writer asks for it with every
  // record.
  static const std::string name = app_data_dir_name_for(core::build::edition(), core::build::environment());
  return name;
}

// Nullopt when the home directory is unknown. Only the path is put together here; the folder is
// not created.
std::optional<std::filesystem::path> app_home_dir() {
  auto home = core::paths::home_dir();
  if (!home) return std::nullopt;
  return *home / app_data_dir_name();
}

std::optional<std::filesystem::path> logs_home_dir() { return app_home_dir(); }

}  // namespace logging
