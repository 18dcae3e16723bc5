// The nine credential commands over the keyring.
#include "credentials.hpp"

#include <vector>

#include "core/args.hpp"
#include "core/dispatcher.hpp"
#include "keychain.hpp"

namespace account {
namespace {

using core::json;
namespace args = core::args;

// The first value found among the accounts; "" when none holds one. Reads never fail: an item
// that cannot be read (no Secret Service answering, say) is absent. Writes are what tell the user
// that nothing can be stored.
core::Result first_of(const std::vector<std::string>& accounts) {
  for (const auto& acc : accounts)
    if (auto v = keychain_get(acc)) return *v;
  return "";
}

core::Result store(const std::string& acc, const std::string& value) {
  auto r = keychain_set(acc, value);
  if (!r) return core::fail(r.error());
  return nullptr;
}

}  // namespace

std::vector<std::string> auth_token_lookup_order(std::string_view env_key) {
  auto env = normalize_env_key(env_key);
  std::vector<std::string> out = {keychain_auth_token_account_for_env(env)};
  std::string older = env == "prod" ? "auth_token" : "auth_token_" + sanitize_account(env);
  out.push_back(older);
  if (older != "auth_token") out.push_back("auth_token");
  return out;
}

void register_credential_commands(core::Dispatcher& d) {
  d.bind("has_api_key", [](const json&, const core::CallContext&) -> core::Result {
    return keychain_get("api_key").has_value();
  });
  d.bind("get_api_key",
         [](const json&, const core::CallContext&) -> core::Result { return first_of({"api_key"}); });
  d.bind("save_api_key", [](const json& a, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(key, args::required<std::string>(a, "key", ctx.command));
    return store("api_key", key);
  });
  d.bind("get_api_key_for_env", [](const json& a, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(env, args::required<std::string>(a, "envKey", ctx.command));
    return first_of({keychain_api_key_account_for_env(env)});
  });
  d.bind("save_api_key_for_env", [](const json& a, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(env, args::required<std::string>(a, "envKey", ctx.command));
    HALVON_TRY(key, args::required<std::string>(a, "key", ctx.command));
    return store(keychain_api_key_account_for_env(env), key);
  });
  d.bind("get_auth_token_for_env", [](const json& a, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(env, args::required<std::string>(a, "envKey", ctx.command));
    return first_of(auth_token_lookup_order(env));
  });
  d.bind("save_auth_token_for_env", [](const json& a, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(env, args::required<std::string>(a, "envKey", ctx.command));
    HALVON_TRY(token, args::required<std::string>(a, "token", ctx.command));
    return store(keychain_auth_token_account_for_env(env), token);
  });
  d.bind("get_google_access_token_for_env", [](const json& a, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(env, args::required<std::string>(a, "envKey", ctx.command));
    return first_of({keychain_google_account_for_env(env), "google_access_token"});
  });
  d.bind("save_google_access_token_for_env", [](const json& a, const core::CallContext& ctx) -> core::Result {
    HALVON_TRY(env, args::required<std::string>(a, "envKey", ctx.command));
    HALVON_TRY(key, args::required<std::string>(a, "key", ctx.command));
    return store(keychain_google_account_for_env(env), key);
  });
}

}  // namespace account
