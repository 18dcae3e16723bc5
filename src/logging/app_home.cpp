#include "app_home.hpp"

#include <cstdlib>

#include "logging.hpp"
#include "core/text.hpp"

#ifndef HALVON_EDITION
#define HALVON_EDITION "personal"
#endif
#ifndef HALVON_ENVIRONMENT
#define HALVON_ENVIRONMENT "prod"
#endif

namespace logging {
namespace {

constexpr std::string_view kProductName = "halvon";

std::string normalised(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(kBlank) - first + 1);
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_enterprise(std::string_view edition) {
  std::string e = normalised(edition);
  for (char& c : e)
    if (c == '_') c = '-';
  return e == "biz" || e == "business" || e == "enterprise";
}

bool is_prod(std::string_view environment) {
  std::string e = normalised(environment);
  if (e.empty()) return kProductName.find("test") == std::string_view::npos;
  return e == "prod" || e == "production";
}

// HOME first, then USERPROFILE; a variable that is set counts even when empty, but one whose
// value is not valid UTF-8 is passed over.
std::optional<std::filesystem::path> home_dir() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    if (value && core::text::is_valid(value)) return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::string app_data_dir_name_for(std::string_view edition, std::string_view environment) {
  std::string name = "." + std::string(kProductName);
  if (is_enterprise(edition)) name += "-enterprise";
  if (!is_prod(environment)) name += "-test";
  return name;
}

std::string app_data_dir_name() { return app_data_dir_name_for(HALVON_EDITION, HALVON_ENVIRONMENT); }

std::optional<std::filesystem::path> app_home_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / app_data_dir_name();
}

std::optional<std::filesystem::path> logs_home_dir() { return app_home_dir(); }

}  // namespace logging
