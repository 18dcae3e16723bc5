#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace core {
class Dispatcher;
}

namespace account {

// The accounts the sign-in token is looked up in, in order. The API-key accounts are not among
// them: a model API key left in the keyring must never pass for a sign-in token (after a
// sign-out the page writes an empty token, and a fallback to the key would sign it back in).
std::vector<std::string> auth_token_lookup_order(std::string_view env_key);

void register_credential_commands(core::Dispatcher& d);

}  // namespace account
