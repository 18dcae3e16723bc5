/*
 * Settles the auth flavor and the web base from the environment and the build, and trims text
 * input for the commands. normalize_cloud_web_url falls back on the other functions: a blank value
 * takes the current flavor, then that flavor's base. Nothing is cached, so a changed variable
 * counts from the next call.
 */
#include "flavor.hpp"

#include <cstdlib>

#include "core/build_flavor.hpp"
#include "core/text.hpp"

namespace account {

std::string normalize_auth_flavor(std::string_view value) {
  // " Enterprise " becomes "enterprise"; every other text, the empty one included, is "personal".
  return core::text::ascii_lower(core::text::trim(value)) == "enterprise" ? "enterprise" : "personal";
}

std::string current_auth_flavor() {
  const char* v = std::getenv("HALVON_AUTH_FLAVOR");
  if (!v || !core::text::is_valid(v)) return "personal";
  return normalize_auth_flavor(v);
}

std::string account_centre_base(std::string_view flavor) {
  const char* name =
      flavor == "enterprise" ? "HALVON_ENTERPRISE_ACCOUNT_CENTER_URL" : "HALVON_ACCOUNT_CENTER_URL";
  const char* v = std::getenv(name);
  // A variable set to blanks counts as unset, so the build's address is used.
  if (v && !core::text::trim(v).empty()) return std::string(core::text::trim(v));
  return std::string(core::build::account_centre_url());
}

std::string normalize_cloud_web_url(std::optional<std::string_view> value) {
  std::string_view t = core::text::trim(value.value_or(""));
  if (t.empty()) return std::string(core::text::trim(account_centre_base(current_auth_flavor())));
  if (t.starts_with("http://") || t.starts_with("https://")) return std::string(t);
  return "https://" + std::string(t);
}

std::optional<std::string> non_empty_string(std::string_view value) {
  auto t = core::text::trim(value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

core::Expected<std::string> required_text(std::string_view value, std::string_view empty_error) {
  auto t = non_empty_string(value);
  if (!t) return core::fail(core::ErrorCode::invalid_argument, std::string(empty_error));
  return std::move(*t);
}

}  // namespace account
