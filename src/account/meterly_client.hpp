#pragma once
// The usage and template service's client: the template path rule, the identity-header filter,
// the answer rule, and the seven usage and template commands.
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http_client.hpp"

namespace core {
class Dispatcher;
}

namespace account {

class Url;

// Whether a caller-given path may carry the bearer token: it must start with one of the template
// prefixes both as written and once percent-decoded with its dot segments resolved, so that
// "..", "%2e" or "%2f" cannot lead the request out of the template area.
bool is_meterly_template_path(std::string_view path);

// Adds the caller's identity headers that are admitted (trimmed, non-empty, one of the identity
// names in lower case); everything else is dropped.
void apply_gatewyn_meterly_template_headers(HttpRequest& request,
                                            const std::optional<std::map<std::string, std::string>>& headers);

core::Expected<nlohmann::json> read_meterly_answer(long status, const std::string& body, const Url& endpoint,
                                                   std::string_view label, bool unwrap_data);

// "invalid HTTP method" unless the text is a non-empty HTTP token.
core::Expected<std::string> parse_http_method(std::string_view method);

void register_meterly_commands(core::Dispatcher& d);

}  // namespace account
