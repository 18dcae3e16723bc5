#pragma once
// The credentials in the desktop keyring (the Secret Service over D-Bus, through libsecret):
// generic-password items of the one service "io.halvon.test", one account per credential.
// There is no fallback store: where no Secret Service answers, the commands read every item as
// absent and writes fail with their cause.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace account {

inline constexpr const char* kKeychainService = "io.halvon.test";

// The stored value, trimmed; nothing when the item is missing or holds only blanks. The error
// says that no Secret Service could be reached (not_available when nothing owns its bus name).
core::Expected<std::optional<std::string>> keychain_read(std::string_view account);
// The value alone: nothing on any failure.
std::optional<std::string> keychain_get(std::string_view account);
// Creates the item or replaces its secret. The value goes over D-Bus, never into a process's
// arguments or environment. Errors: "keychain write failed: <cause>" when no keyring can be
// reached, "keychain write error" when the keyring refuses. (Still a bare text: the login
// waiter's token writer takes this signature.)
core::Expected<void> keychain_set(std::string_view account, std::string_view value);

// Environment keys and account names.
std::string normalize_env_key(std::optional<std::string_view> env_key);
std::string sanitize_account(std::string_view text);
std::string keychain_api_key_account_for_env(std::optional<std::string_view> env_key);
std::string keychain_auth_token_account_for_env(std::optional<std::string_view> env_key);
std::string keychain_google_account_for_env(std::optional<std::string_view> env_key);

}  // namespace account
