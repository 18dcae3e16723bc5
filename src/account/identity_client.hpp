#pragma once
// The identity service's client: endpoints from the page's base address, error texts from
// failed replies, and the five identity commands.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace core {
class Dispatcher;
}

namespace account {

class Url;

core::Expected<Url> gatewyn_endpoint(std::optional<std::string_view> base, std::string_view path);
core::Expected<Url> gatewyn_endpoint_from_path(std::optional<std::string_view> base,
                                               std::string_view path_text);
std::string gatewyn_error_from_payload(const Url& endpoint, long status, std::string_view body,
                                       const nlohmann::json& payload, std::string_view label);
// The trimmed "access_token" (else "accessToken") of the payload's "data" (else the payload).
std::optional<std::string> access_token_of(const nlohmann::json& payload);
// The trimmed bearer token a command sends; "Gatewyn auth token is empty" when only blanks are left.
core::Expected<std::string> bearer_token(std::string_view token);

void register_identity_commands(core::Dispatcher& d);

}  // namespace account
