// What start_login_flow builds from its arguments, and the account names of the credentials.
#include <gtest/gtest.h>

#include "account/flavor.hpp"
#include "account/keychain.hpp"
#include "account/login_flow.hpp"
#include "account/url.hpp"
#include "support/scoped_env.hpp"

namespace {

using account::LoginArgs;
using halvon_test::ScopedEnv;

// The two markers keep a missing parameter and an unreadable URL apart in a failed comparison;
// neither can pass for an expected value.
std::string query_of(const std::string& url, const std::string& key) {
  auto u = account::Url::parse(url);
  return u ? account::parse_query_param(*u, key).value_or("<none>") : "<bad>";
}

TEST(LoginPlan, builds_the_login_and_member_centre_urls_per_backend) {
  struct Case {
    LoginArgs args;
    std::string login_prefix, member;
  };
  // The first row shows the backend name trimmed and lower-cased, and the given login path
  // replacing the path, query and fragment of the base. An empty or absent login path moves a
  // gatewyn login to the auth base, or to the local default when that is missing too. For other
  // backends a bare host or "/" becomes /auth/login, while a real path such as /app/ is kept.
  const std::vector<Case> cases = {
      {{"http://127.0.0.1:18081/x?q#f", "", "zh", " GATEWYN ", "/account/login", {}, " dev-1 "},
       "http://127.0.0.1:18081/account/login?next=",
       "http://127.0.0.1:18081/account"},
      {{"http://h", {}, {}, "gatewyn", "", {}, "  "},
       "http://127.0.0.1:7880/api/gatewyn/auth/login?next=",
       "http://127.0.0.1:7880/account"},
      {{"http://h", {}, {}, "gatewyn", {}, "id.example:9", {}},
       "https://id.example:9/api/gatewyn/auth/login?next=",
       "https://id.example:9/account"},
      {{"http://h/", {}, {}, {}, {}, {}, {}}, "http://h/auth/login?toClient=", "http://h/console"},
      {{"http://h/app/?a=1#z", {}, {}, "other", {}, {}, {}}, "http://h/app/?toClient=", "http://h/console"},
      {{"http://h", {}, {}, "gatewyn", "/gatewynx", {}, {}},
       "http://h/gatewynx?next=",
       "http://h/gatewyn/account"},
  };
  for (const auto& c : cases) {
    auto p = account::plan_login(c.args, 4321);
    ASSERT_TRUE(p) << p.error();
    EXPECT_TRUE(p->login_url.starts_with(c.login_prefix)) << p->login_url;
    EXPECT_EQ(p->member_centre_url, c.member);
    // The trace id is new for each plan, so the expected address is built from the plan's own id.
    EXPECT_EQ(p->callback_url, "http://127.0.0.1:4321/auth/login?trace_id=" + p->trace_id);
    // The callback has a query of its own. Reading it back whole shows that it was escaped, since
    // the parameter name differs by backend but the value must not.
    std::string back =
        p->backend == "gatewyn" ? query_of(p->login_url, "next") : query_of(p->login_url, "toClient");
    EXPECT_EQ(back, p->callback_url);
  }
  // The callback goes in with upper-case escapes, as written here.
  auto plain = account::plan_login(cases[1].args, 4321);
  // Comparing the full text also fixes the order of the parameters and shows that a blank device
  // id adds none.
  EXPECT_EQ(plain->login_url,
            "http://127.0.0.1:7880/api/gatewyn/auth/"
            "login?next=http%3A%2F%2F127.0.0.1%3A4321%2Fauth%2Flogin%3Ftrace_id%3D" +
                plain->trace_id + "&from_halvon_client=true");
  auto first = account::plan_login(cases[0].args, 1);
  EXPECT_EQ(first->locale, "zh");
  EXPECT_EQ(query_of(first->login_url, "device_id"), "dev-1");
  EXPECT_EQ(query_of(first->login_url, "from_halvon_client"), "true");
  EXPECT_EQ(query_of(account::plan_login(cases[1].args, 1)->login_url, "device_id"), "<none>");
}

TEST(LoginPlan, locale_backend_and_bad_bases) {
  // Only the whole word counts, in either case. A region suffix or a leading space is enough to
  // fall back to "en".
  for (auto [given, want] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"ZH", "zh"}, {"zh", "zh"}, {"zh-CN", "en"}, {" zh", "en"}, {std::nullopt, "en"}}) {
    LoginArgs a;
    a.cloud_web_url = "http://h";
    a.locale = given;
    EXPECT_EQ(account::plan_login(a, 1)->locale, want);
  }
  LoginArgs bad;
  // The address has a space in the host and a port above 65535, so it cannot be parsed, and the
  // error must name the web url as the culprit.
  bad.cloud_web_url = "http://exa mple.com:99999";
  bad.auth_backend = "gatewyn";
  auto p = account::plan_login(bad, 1);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message.starts_with("invalid cloud web url: ")) << p.error();
  EXPECT_EQ(p.error().code, core::ErrorCode::invalid_argument);
}

TEST(Accounts, environment_keys_and_flavors_name_the_accounts) {
  ScopedEnv flavor("HALVON_AUTH_FLAVOR", nullptr);
  struct Case {
    std::string env, api, token, google;
  };
  // Keys are trimmed and lower-cased first, and both "prod" and an empty key use the names without
  // a suffix. Other characters become underscores one by one: "a b/c" gives a_b_c. The É takes two
  // bytes in UTF-8 but yields a single underscore, so replacement goes by character, not by byte.
  const std::vector<Case> cases = {
      {" Prod ", "api_key", "auth_token_personal", "google_access_token"},
      {"", "api_key", "auth_token_personal", "google_access_token"},
      {"staging", "api_key_staging", "auth_token_personal_staging", "google_access_token_staging"},
      {"a b/c", "api_key_a_b_c", "auth_token_personal_a_b_c", "google_access_token_a_b_c"},
      {"TÉST", "api_key_t_st", "auth_token_personal_t_st", "google_access_token_t_st"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(account::keychain_api_key_account_for_env(c.env), c.api) << c.env;
    EXPECT_EQ(account::keychain_auth_token_account_for_env(c.env), c.token) << c.env;
    EXPECT_EQ(account::keychain_google_account_for_env(c.env), c.google) << c.env;
  }
  // The flavor is trimmed and lower-cased like the keys, and it changes the token account. A value
  // that is not known exactly, such as the one with "!" below, counts as personal.
  ScopedEnv ent("HALVON_AUTH_FLAVOR", " Enterprise ");
  EXPECT_EQ(account::keychain_auth_token_account_for_env("staging"), "auth_token_enterprise_staging");
  ScopedEnv other("HALVON_AUTH_FLAVOR", "enterprise!");
  EXPECT_EQ(account::current_auth_flavor(), "personal");
}

TEST(Accounts, cloud_web_bases_and_urls) {
  EXPECT_EQ(account::normalize_cloud_web_url(" example.com/a/ "), "https://example.com/a/");
  // The scheme is matched in lower case only, so this input is taken for a bare host and gets a
  // prefix.
  EXPECT_EQ(account::normalize_cloud_web_url("HTTP://x"), "https://HTTP://x");
  EXPECT_EQ(account::normalize_cloud_web_url("http://x"), "http://x");
  ScopedEnv base("HALVON_ACCOUNT_CENTER_URL", "https://account.example");
  EXPECT_EQ(account::normalize_cloud_web_url(std::nullopt), "https://account.example");
  EXPECT_FALSE(account::non_empty_string("  "));
  // A plus becomes a space and %26 an ampersand, while the invalid escape %zz stays as it is
  // instead of failing the whole value.
  EXPECT_EQ(account::form_decode("a+b%26%zz"), "a b&%zz");
  EXPECT_TRUE(account::is_http_url("https://x/y"));
  // Only absolute web addresses pass. Script, file, relative and ftp addresses are all refused.
  for (auto bad : {"javascript:alert(1)", "file:///etc/passwd", "/relative", "ftp://x"})
    EXPECT_FALSE(account::is_http_url(bad)) << bad;
}

}  // namespace
