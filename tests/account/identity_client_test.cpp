// Endpoints and error texts of the identity client (the requests themselves run against the
// development cloud in identity_client.test.mjs).
#include "account/identity_client.hpp"

#include <gtest/gtest.h>

#include "account/url.hpp"

namespace {

using nlohmann::json;

TEST(IdentityClient, endpoints_replace_path_query_and_fragment) {
  struct Case {
    std::optional<std::string> base;
    std::string path, want;
  };
  // A missing or blank base gives the local default, and a base without a scheme gets https. The
  // last row keeps user, host and port but loses its prefix, query and fragment.
  const std::vector<Case> cases = {
      {std::nullopt, "/api/gatewyn/auth/me", "http://127.0.0.1:7880/api/gatewyn/auth/me"},
      {"   ", "/api/gatewyn/auth/me", "http://127.0.0.1:7880/api/gatewyn/auth/me"},
      {"127.0.0.1:7880", "/api/gatewyn/auth/me", "https://127.0.0.1:7880/api/gatewyn/auth/me"},
      {"http://u@h:1/prefix/?q=1#f", "/api/gatewyn/auth/logout", "http://u@h:1/api/gatewyn/auth/logout"},
  };
  for (const auto& c : cases) {
    auto u = account::gatewyn_endpoint(c.base, c.path);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->text(), c.want);
  }
  // 99999 is above the highest port, 65535, so the base cannot be parsed.
  auto bad = account::gatewyn_endpoint("http://h:99999", "/x");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("invalid Gatewyn auth base: "));
  EXPECT_EQ(bad.error().code, core::ErrorCode::invalid_argument);
  // This variant trims the path and keeps its query, but insists on a leading slash.
  auto withq = account::gatewyn_endpoint_from_path("http://h", " /api/meterly/x?a=1 ");
  ASSERT_TRUE(withq);
  EXPECT_EQ(withq->text(), "http://h/api/meterly/x?a=1");
  EXPECT_EQ(account::gatewyn_endpoint_from_path("http://h", "api/x").error(), "invalid Gatewyn path: api/x");
}

TEST(IdentityClient, error_texts_take_the_first_detail_found) {
  auto ep = *account::Url::parse("http://h/api/gatewyn/auth/local/login");
  struct Case {
    std::string body;
    std::string want_inner;
  };
  // The rows follow the order of the search: error.message, error as a string, message, the
  // trimmed body, then the bare status. An error object without a message falls through to the
  // outer message, and valid JSON that is no object is quoted as text.
  const std::vector<Case> cases = {
      {R"({"error":{"message":"denied"},"message":"m"})", "denied (HTTP 403)"},
      {R"({"error":"bad","message":"m"})", "bad (HTTP 403)"},
      {R"({"error":{"code":1},"message":"m"})", "m (HTTP 403)"},
      {"  plain text  ", "plain text (HTTP 403)"},
      {"", "HTTP 403"},
      {R"(["not an object"])", R"(["not an object"] (HTTP 403))"},
  };
  for (const auto& c : cases) {
    auto payload = json::parse(c.body, nullptr, false);
    // The parser is told not to throw and marks bad text as discarded. Null stands for a body
    // without JSON.
    if (payload.is_discarded()) payload = nullptr;
    EXPECT_EQ(
        account::gatewyn_error_from_payload(ep, 403, c.body, payload, "local login request"),
        "Gatewyn local login request failed: " + c.want_inner + " @ http://h/api/gatewyn/auth/local/login");
  }
}

TEST(IdentityClient, access_tokens_come_from_data_first) {
  EXPECT_EQ(account::access_token_of(json::parse(R"({"data":{"access_token":" t "}})")), "t");
  EXPECT_EQ(account::access_token_of(json::parse(R"({"accessToken":"c"})")), "c");
  // The first key present wins even when its value is blank, so accessToken is not tried. Likewise
  // a null data member below hides the outer token.
  EXPECT_EQ(account::access_token_of(json::parse(R"({"access_token":" ","accessToken":"c"})")), "");
  EXPECT_FALSE(account::access_token_of(json::parse(R"({"data":null,"access_token":"x"})")));
}

}  // namespace
