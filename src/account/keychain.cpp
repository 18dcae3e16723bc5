#include "keychain.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "core/text.hpp"
#include "flavor.hpp"
#include "platform/glib_error.hpp"

namespace account {
namespace {

// Items carry the attributes "service" and "account", as secret-tool writes them, so that a
// user can inspect them with `secret-tool lookup service io.halvon.test account <name>`.
const SecretSchema* schema() {
  static const SecretSchema s = {"io.halvon.test",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// The shared service proxy. It is held over a lookup, so that the lookup uses it rather than
// setting up a proxy of its own.
using ServiceRef = std::unique_ptr<SecretService, ObjectUnref>;

// Reaching the service at all: a bus without a Secret Service fails here, and the error says so.
core::Expected<ServiceRef> reach_service() {
  g_autoptr(GError) err = nullptr;
  ServiceRef svc(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err));
  if (!svc)
    return core::fail(
        platform::glib_error(err, "unknown error", "no Secret Service answered on the session bus (", ")"));
  return svc;
}

// A secret libsecret handed out: wiped and freed by secret_password_free.
using SecretText = std::unique_ptr<gchar, decltype(&secret_password_free)>;

}  // namespace

core::Expected<std::optional<std::string>> keychain_read(std::string_view account) {
  HALVON_TRY(service, reach_service());
  std::string acc(account);
  g_autoptr(GError) err = nullptr;
  SecretText pw(secret_password_lookup_sync(schema(), nullptr, &err, "service", kKeychainService, "account",
                                            acc.c_str(), nullptr),
                secret_password_free);
  service.reset();
  if (err) return core::fail(platform::glib_error(err, "unknown error", "keychain read failed: "));
  if (!pw) return std::optional<std::string>{};
  std::string value = core::text::output_text(pw.get());
  if (value.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(value)};
}

std::optional<std::string> keychain_get(std::string_view account) {
  auto r = keychain_read(account);
  return r ? *r : std::nullopt;
}

core::Expected<void> keychain_set(std::string_view account, std::string_view value) {
  if (auto reached = reach_service(); !reached)
    return core::fail(reached.error().code, "keychain write failed: " + reached.error().message);
  std::string acc(account);
  std::string val(value);
  std::string label = std::string(kKeychainService) + " " + acc;
  g_autoptr(GError) err = nullptr;
  gboolean ok =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), val.c_str(), nullptr,
                                 &err, "service", kKeychainService, "account", acc.c_str(), nullptr);
  // The copy of the secret is wiped before it is freed.
  std::fill(val.begin(), val.end(), '\0');
  if (!ok) return core::fail(core::ErrorCode::failed, "keychain write error");
  return {};
}

std::string normalize_env_key(std::optional<std::string_view> env_key) {
  std::string t(core::text::trim(env_key.value_or("")));
  if (t.empty()) return "prod";
  std::string fixed = core::text::repaired(t);
  g_autofree gchar* lower = g_utf8_strdown(fixed.c_str(), static_cast<gssize>(fixed.size()));
  std::string out = lower ? lower : fixed;
  return out.empty() ? "prod" : out;
}

std::string sanitize_account(std::string_view text) {
  std::string out;
  for (char32_t c : core::text::to_scalars(text)) {
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out;
}

std::string keychain_api_key_account_for_env(std::optional<std::string_view> env_key) {
  auto env = normalize_env_key(env_key);
  return env == "prod" ? "api_key" : "api_key_" + sanitize_account(env);
}

std::string keychain_auth_token_account_for_env(std::optional<std::string_view> env_key) {
  auto env = normalize_env_key(env_key);
  auto base = "auth_token_" + sanitize_account(current_auth_flavor());
  return env == "prod" ? base : base + "_" + sanitize_account(env);
}

std::string keychain_google_account_for_env(std::optional<std::string_view> env_key) {
  auto env = normalize_env_key(env_key);
  return env == "prod" ? "google_access_token" : "google_access_token_" + sanitize_account(env);
}

}  // namespace account
