#pragma once
// The auth flavor of this run and the cloud web base the sign-in pages live on.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace account {

// "personal" or "enterprise", from HALVON_AUTH_FLAVOR, read afresh at every call.
std::string current_auth_flavor();
std::string normalize_auth_flavor(std::string_view value);

// The account-centre web base of a flavor when the page passes none. A deployment setting:
// HALVON_ACCOUNT_CENTER_URL (personal) and HALVON_ENTERPRISE_ACCOUNT_CENTER_URL (enterprise);
// unset, the local development cloud.
std::string account_centre_base(std::string_view flavor);

// A trimmed value that begins with "http://" or "https://" stays; any other non-empty value gets
// "https://" in front; an empty one is the account-centre web base of the current flavor.
std::string normalize_cloud_web_url(std::optional<std::string_view> value);

// The trimmed value, or nothing when only blanks are left.
std::optional<std::string> non_empty_string(std::string_view value);
// The same for a value the command cannot do without: only blanks fail as invalid_argument with
// `empty_error`, the text the page shows.
core::Expected<std::string> required_text(std::string_view value, std::string_view empty_error);

}  // namespace account
