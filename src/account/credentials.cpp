// The nine credential commands over the keyring.
#include "credentials.hpp"

#include <vector>

#include "core/bind.hpp"
#include "keychain.hpp"

namespace account {
namespace {

using core::CallContext;
using core::Result;
namespace cmd = core::cmd;

// The first value found among the accounts; "" when none holds one. Reads never fail: an item
// that cannot be read (no Secret Service answering, say) is absent. Writes are what tell the user
// that nothing can be stored.
Result first_of(const std::vector<std::string>& accounts) {
  // keychain_get gives nothing for a missing item, a blank one and a failed read alike, so in each
  // of these cases the loop moves on to the next account.
  for (const auto& acc : accounts)
    if (auto v = keychain_get(acc)) return *v;
  return "";
}

// Success is the JSON null. A failed write keeps the keyring's own error, code and text, for the
// page.
Result store(const std::string& acc, const std::string& value) {
  auto r = keychain_set(acc, value);
  if (!r) return core::fail(r.error());
  return nullptr;
}

}  // namespace

// The order runs from the most specific account to the oldest name. With the personal flavor, " QA
// 1" normalizes to "qa 1" and gives auth_token_personal_qa_1, auth_token_qa_1, auth_token; "prod"
// gives auth_token_personal, auth_token.
std::vector<std::string> auth_token_lookup_order(std::string_view env_key) {
  auto env = normalize_env_key(env_key);
  std::vector<std::string> out = {keychain_auth_token_account_for_env(env)};
  std::string older = env == "prod" ? "auth_token" : "auth_token_" + sanitize_account(env);
  out.push_back(older);
  // For prod the older name already is "auth_token", and the check keeps it from being listed
  // twice.
  if (older != "auth_token") out.push_back("auth_token");
  return out;
}

void register_credential_commands(core::Dispatcher& d) {
  // A stored value of blanks counts as no key, because keychain_get reports it as absent.
  core::bind<cmd::HasApiKey>(
      d, [](cmd::HasApiKey, const CallContext&) -> Result { return keychain_get("api_key").has_value(); });
  core::bind<cmd::GetApiKey>(
      d, [](cmd::GetApiKey, const CallContext&) -> Result { return first_of({"api_key"}); });
  core::bind<cmd::SaveApiKey>(
      d, [](cmd::SaveApiKey in, const CallContext&) -> Result { return store("api_key", in.key); });
  core::bind<cmd::GetApiKeyForEnv>(d, [](cmd::GetApiKeyForEnv in, const CallContext&) -> Result {
    // No fallback here: an environment without a key of its own yields "", not the prod key.
    return first_of({keychain_api_key_account_for_env(in.env_key)});
  });
  core::bind<cmd::SaveApiKeyForEnv>(d, [](cmd::SaveApiKeyForEnv in, const CallContext&) -> Result {
    return store(keychain_api_key_account_for_env(in.env_key), in.key);
  });
  core::bind<cmd::GetAuthTokenForEnv>(d, [](cmd::GetAuthTokenForEnv in, const CallContext&) -> Result {
    return first_of(auth_token_lookup_order(in.env_key));
  });
  core::bind<cmd::SaveAuthTokenForEnv>(d, [](cmd::SaveAuthTokenForEnv in, const CallContext&) -> Result {
    // Saving writes the account that heads auth_token_lookup_order, so a non-blank token saved
    // here is found before one under an older name.
    return store(keychain_auth_token_account_for_env(in.env_key), in.token);
  });
  core::bind<cmd::GetGoogleAccessTokenForEnv>(
      d, [](cmd::GetGoogleAccessTokenForEnv in, const CallContext&) -> Result {
        // An environment without a Google token of its own falls back to the unsuffixed account,
        // which is the one prod uses.
        return first_of({keychain_google_account_for_env(in.env_key), "google_access_token"});
      });
  core::bind<cmd::SaveGoogleAccessTokenForEnv>(
      d, [](cmd::SaveGoogleAccessTokenForEnv in, const CallContext&) -> Result {
        return store(keychain_google_account_for_env(in.env_key), in.key);
      });
}

}  // namespace account
