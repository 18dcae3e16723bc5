// The credential commands against a real Secret Service (gnome-keyring on a private session bus,
// see with-keyring.sh), and the clear error where none answers.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <tuple>
#include <vector>

#include "account/account.hpp"
#include "account/keychain.hpp"
#include "core/dispatcher.hpp"
#include "support/scoped_env.hpp"

namespace {

using core::json;

core::Result call(const std::string& name, json args = json::object()) {
  static core::Dispatcher* d = [] {
    auto* dd = new core::Dispatcher();
    account::register_commands(*dd);
    return dd;
  }();
  std::promise<core::Result> p;
  d->invoke(name, std::move(args), [&](core::Result r) { p.set_value(std::move(r)); });
  return p.get_future().get();
}

json ok(const std::string& name, json args = json::object()) {
  auto r = call(name, std::move(args));
  EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().message);
  return r ? json(*r) : json();
}

TEST(Credentials, saves_and_reads_back_with_the_fallbacks) {
  halvon_test::ScopedEnv flavor("HALVON_AUTH_FLAVOR", nullptr);
  // Nothing stored yet.
  EXPECT_EQ(ok("has_api_key"), false);
  EXPECT_EQ(ok("get_auth_token_for_env", {{"envKey", "staging"}}), "");

  // Values are stored as given and read back trimmed; "api_key" ignores the environment.
  ok("save_api_key_for_env", {{"envKey", "Staging"}, {"key", "  padded  "}});
  EXPECT_EQ(ok("get_api_key_for_env", {{"envKey", " STAGING "}}), "padded");
  ok("save_api_key", {{"key", "model-key"}});
  EXPECT_EQ(ok("has_api_key"), true);
  EXPECT_EQ(ok("get_api_key_for_env", {{"envKey", "PROD"}}), "model-key");

  // A stored model API key never passes for a sign-in token.
  EXPECT_EQ(ok("get_auth_token_for_env", {{"envKey", "prod"}}), "");
  EXPECT_EQ(ok("get_auth_token_for_env", {{"envKey", "staging"}}), "");

  // The older accounts are read after the current one.
  ASSERT_TRUE(account::keychain_set("auth_token_staging", "older-staging"));
  EXPECT_EQ(ok("get_auth_token_for_env", {{"envKey", "staging"}}), "older-staging");
  EXPECT_EQ(ok("get_auth_token_for_env", {{"envKey", "prod"}}), "");
  ok("save_auth_token_for_env", {{"envKey", "staging"}, {"token", "fresh"}});
  EXPECT_EQ(ok("get_auth_token_for_env", {{"envKey", "staging"}}), "fresh");
  EXPECT_EQ(account::keychain_get("auth_token_personal_staging"), "fresh");

  // Signing out writes an empty token; the older account then answers again, never the API key.
  ok("save_auth_token_for_env", {{"envKey", "staging"}, {"token", ""}});
  EXPECT_EQ(ok("get_auth_token_for_env", {{"envKey", "staging"}}), "older-staging");

  // The Google token falls back to the fixed account.
  ok("save_google_access_token_for_env", {{"envKey", "prod"}, {"key", "g-prod"}});
  EXPECT_EQ(ok("get_google_access_token_for_env", {{"envKey", "staging"}}), "g-prod");

  // An empty API key reads as absent.
  ok("save_api_key", {{"key", ""}});
  EXPECT_EQ(ok("has_api_key"), false);
  EXPECT_EQ(ok("get_api_key"), "");

  // Arguments are checked before the keyring is touched.
  auto bad = call("save_auth_token_for_env", {{"envKey", "prod"}, {"token", 5}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, core::ErrorCode::invalid_argument);
}

// Several pool threads writing and reading at once, as when the page saves keys for more than one
// environment, where every write fails: each call answers with its own error and every read still
// answers. The sanitizer run of this test checks the memory side of the failing calls.
void hammer_failing_keyring(const std::string& tag) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 5;
  std::vector<std::vector<std::string>> seen(kThreads);
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < kThreads; ++t)
      workers.emplace_back([t, &seen] {
        for (int i = 0; i < kRounds; ++i) {
          auto env = "stress" + std::to_string(t);
          auto w = call("save_api_key_for_env", {{"envKey", env}, {"key", "k" + std::to_string(i)}});
          seen[t].push_back(w ? "stored" : w.error().message);
          auto r = call("get_api_key_for_env", {{"envKey", env}});
          seen[t].push_back(r ? "read" : r.error().message);
        }
      });
  }
  for (const auto& messages : seen) {
    ASSERT_EQ(messages.size(), 2u * kRounds) << tag;
    for (std::size_t i = 0; i < messages.size(); i += 2) {
      EXPECT_TRUE(messages[i].starts_with("keychain write")) << tag << ": " << messages[i];
      EXPECT_EQ(messages[i + 1], "read") << tag;
    }
  }
}

// Run with no session bus at all (see CMakeLists.txt).
TEST(NoKeyring, reads_are_absent_and_writes_say_that_no_secret_service_answered) {
  for (auto [name, args, want] : std::vector<std::tuple<std::string, json, json>>{
           {"get_auth_token_for_env", {{"envKey", "prod"}}, ""},
           {"get_api_key", json::object(), ""},
           {"get_api_key_for_env", {{"envKey", "dev"}}, ""},
           {"get_google_access_token_for_env", {{"envKey", "dev"}}, ""},
           {"has_api_key", json::object(), false}}) {
    auto r = call(name, args);
    ASSERT_TRUE(r) << name << ": " << r.error().message;
    EXPECT_EQ(*r, want) << name;
  }
  for (auto [name, args] : std::vector<std::pair<std::string, json>>{
           {"save_auth_token_for_env", {{"envKey", "prod"}, {"token", "t"}}},
           {"save_api_key", {{"key", "k"}}}}) {
    auto r = call(name, args);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().message.starts_with("keychain write failed: ")) << r.error().message;
    EXPECT_NE(r.error().message.find("no Secret Service answered"), std::string::npos) << r.error().message;
  }
  auto w = account::keychain_set("api_key", "x");
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().message.starts_with("keychain write failed: ")) << w.error();
}

TEST(NoKeyring, concurrent_calls_each_get_their_answer) { hammer_failing_keyring("no keyring"); }

// Run with a keyring that is locked and whose prompter cannot show (see CMakeLists.txt).
TEST(LockedKeyring, concurrent_failing_writes_each_get_their_error) { hammer_failing_keyring("locked"); }

}  // namespace
