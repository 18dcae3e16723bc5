// The usage and template commands against a scripted loopback server: the requests they send, the
// answers they give, and the paths that must never receive the bearer token.
#include "account/meterly_client.hpp"

#include <gtest/gtest.h>

#include <future>

#include "account/account.hpp"
#include "core/dispatcher.hpp"
#include "support/loopback_http.hpp"

namespace {

using nlohmann::json;

// Turns the asynchronous invoke into a plain call. The callback refers to the local promise, which
// is valid because get() blocks until the callback has run. A command that never answered would
// hang the test here.
core::Result call(const std::string& name, json args) {
  // The dispatcher is built on the first call, shared by all tests in this file and never deleted,
  // so no destructor runs for it at exit.
  static core::Dispatcher* d = [] {
    auto* dd = new core::Dispatcher();
    account::register_commands(*dd);
    return dd;
  }();
  std::promise<core::Result> p;
  d->invoke(name, std::move(args), [&](core::Result r) { p.set_value(std::move(r)); });
  return p.get_future().get();
}

// A success is wrapped in a marker, so a test that expects an error fails with the unexpected
// answer in its output.
std::string error_of(const core::Result& r) { return r ? "<ok: " + r->dump() + ">" : r.error().message; }

TEST(MeterlyClient, template_path_rule_refuses_every_way_out_of_the_template_area) {
  struct Case {
    std::string path;
    bool ok;
  };
  // The path is trimmed, its dot segments are resolved and the result must still lie in a template
  // area. So templates/a/../b passes as templates/b, but templates/.. becomes /api/meterly and
  // fails. An encoded dot counts as a dot, and a doubly encoded one is refused. The asset area
  // needs its trailing slash, whereas the other two may also stand alone. Case matters, and
  // encoded slashes, backslashes, fragments and control characters are refused wherever they lead.
  const std::vector<Case> cases = {
      {"/api/meterly/templates", true},
      {"  /api/meterly/templates?page=2&q=a%20b  ", true},
      {"/api/meterly/templates/t1/versions", true},
      // Prefixes hold by whole segments.
      {"/api/meterly/templates-archive", false},
      {"/api/meterly/templatesX/y", false},
      {"/api/meterly/template-requestsX", false},
      {"/api/meterly/template-requests/r1", true},
      {"/api/meterly/template-requests", true},
      {"/api/meterly/template-assets/a1", true},
      {"/api/meterly/template-assets/", true},
      {"/api/meterly/templates/a/../b", true},
      {"/api/meterly/templates/%41bc", true},
      {"/api/meterly/template-assets", false},
      {"/api/meterly/Templates", false},
      {"/API/meterly/templates", false},
      {"api/meterly/templates", false},
      {"/api/meterly/usage/summary", false},
      {"", false},
      // Dot segments and their encodings, single and double.
      {"/api/meterly/templates/../../gatewyn/auth/me", false},
      {"/api/meterly/templates/..", false},
      {"/api/meterly/templates/%2e%2e/%2e%2e/gatewyn/auth/me", false},
      {"/api/meterly/templates/%2E%2E/x", false},
      {"/api/meterly/templates/.%2e/x", false},
      {"/api/meterly/templates/%252e%252e/x", false},
      {"/api/meterly/template-assets/..", false},
      {"/api/meterly/template-assets/./x", true},
      {"/api/meterly/template-assets/%2e", true},
      // Encoded slashes and other separators.
      {"/api/meterly/templates%2f..%2f..%2fgatewyn", false},
      {"/api/meterly/templates%2F%2E%2E%2Fx", false},
      {"/api/meterly/template-assets/..%2fx", false},
      {"/api/meterly/templates/..\\..\\x", false},
      {"/api/meterly/templates/%5c..%5cx", false},
      {"/api/meterly/templates#/../../x", false},
      {"/api/meterly/templates/%00", false},
      {"/api/meterly/templates/a\r\nX: y", false},
      // The query may hold anything: only the path is resolved.
      {"/api/meterly/templates?next=/../../x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(account::is_meterly_template_path(c.path), c.ok) << c.path;
}

TEST(MeterlyClient, refused_paths_send_nothing) {
  test_support::ScriptedHttp s;
  for (std::string cmd : {"gatewyn_meterly_template_json", "gatewyn_meterly_template_bytes"}) {
    // The first path resolves to /api/gatewyn/auth/me, outside the template area. The second hides
    // the same route behind encoded slashes, and the third asks for it openly.
    for (std::string p : {"/api/meterly/templates/%2e%2e/%2e%2e/gatewyn/auth/me",
                          "/api/meterly/templates%2f..%2f..%2fgatewyn/auth/me", "/api/gatewyn/auth/me"}) {
      auto r = call(cmd, {{"gatewynAuthBase", s.base()}, {"token", "t"}, {"path", p}, {"method", "GET"}});
      std::string what = cmd == "gatewyn_meterly_template_json" ? "" : " bytes";
      // The message quotes the path as the caller gave it, not in its resolved form.
      EXPECT_EQ(error_of(r), "unsupported Meterly template" + what + " path: " + p);
    }
  }
  // Six calls were made with a working base and a token, so an empty log shows that the refusal
  // comes before any connection.
  EXPECT_TRUE(s.seen().empty());
}

TEST(MeterlyClient, argument_faults_are_reported_in_order_before_any_request) {
  struct Case {
    std::string cmd;
    json args;
    std::string want;
  };
  // Nothing is expected to listen on this port. A check that came too late would show up as a
  // failed request instead of the argument error.
  const json base = {{"gatewynAuthBase", "http://127.0.0.1:9"}};
  // Builds the arguments of one row on a copy of the base, so the rows cannot affect each other.
  auto with = [&](json more) {
    json a = base;
    a.update(more);
    return a;
  };
  // Rows with several faults fix the order of the checks: token, then company, then member or
  // enterprise user; for uploads token, then template id, then file name. Blank counts as empty
  // throughout. The ids "." and ".." are refused because the id becomes a path segment, where they
  // would change the target. The last row has no fault and so gets as far as the connection, which
  // fails.
  const std::vector<Case> cases = {
      {"gatewyn_meterly_summary", with({{"token", " "}, {"companyId", ""}}), "Gatewyn auth token is empty"},
      {"gatewyn_meterly_summary", with({{"token", "t"}, {"companyId", " "}}), "Meterly company id is empty"},
      {"gatewyn_meterly_member_usage_periods", with({{"token", "t"}, {"companyId", ""}, {"memberId", ""}}),
       "Meterly company id is empty"},
      {"gatewyn_meterly_member_usage_periods", with({{"token", "t"}, {"companyId", "c"}, {"memberId", " "}}),
       "Meterly member id is empty"},
      {"gatewyn_meterly_template_json", with({{"token", " "}, {"path", "/x"}, {"method", ""}}),
       "Gatewyn auth token is empty"},
      {"gatewyn_meterly_template_json",
       with({{"token", "t"}, {"path", "/api/meterly/templates"}, {"method", " "}}),
       "invalid Meterly template request method: invalid HTTP method"},
      {"gatewyn_meterly_template_json",
       with({{"token", "t"}, {"path", "/api/meterly/templates"}, {"method", "GE T"}}),
       "invalid Meterly template request method: invalid HTTP method"},
      {"gatewyn_meterly_template_json",
       {{"gatewynAuthBase", "http://h:99999"},
        {"token", "t"},
        {"path", "/api/meterly/templates"},
        {"method", "GET"}},
       "invalid Gatewyn auth base: "},
      {"gatewyn_meterly_template_asset_upload",
       with({{"token", ""}, {"templateId", ""}, {"name", ""}, {"bytes", json::array()}}),
       "Gatewyn auth token is empty"},
      {"gatewyn_meterly_template_asset_upload",
       with({{"token", "t"}, {"templateId", " "}, {"name", ""}, {"bytes", json::array()}}),
       "Meterly template asset upload requires template_id"},
      {"gatewyn_meterly_template_asset_upload",
       with({{"token", "t"}, {"templateId", " .. "}, {"name", "a"}, {"bytes", json::array()}}),
       "Meterly template asset upload refuses template_id .."},
      {"gatewyn_meterly_template_asset_upload",
       with({{"token", "t"}, {"templateId", "."}, {"name", "a"}, {"bytes", json::array()}}),
       "Meterly template asset upload refuses template_id ."},
      {"gatewyn_meterly_template_asset_upload",
       with({{"token", "t"}, {"templateId", "x"}, {"name", " "}, {"bytes", json::array()}}),
       "Meterly template asset upload requires file name"},
      {"gatewyn_meterly_company_api_key_ensure",
       with({{"token", "t"}, {"companyId", " "}, {"enterpriseUserId", " "}}), "Meterly company id is empty"},
      {"gatewyn_meterly_company_api_key_ensure",
       with({{"token", "t"}, {"companyId", "c"}, {"enterpriseUserId", " "}}),
       "Meterly enterprise user id is empty"},
      {"gatewyn_meterly_summary", with({{"token", "t"}, {"companyId", "c"}}),
       "Meterly summary request failed: "},
  };
  // Only the start is compared, because some messages go on with details of the parser or the
  // connection.
  for (const auto& c : cases)
    EXPECT_TRUE(error_of(call(c.cmd, c.args)).starts_with(c.want)) << c.cmd << " " << c.args;
}

TEST(MeterlyClient, usage_queries_carry_the_form_encoded_members) {
  test_support::ScriptedHttp s;
  // This one reply serves every call in the test; the rows differ only in what is sent.
  s.reply(200, R"({"data":{"id":1}})");
  struct Case {
    std::string cmd;
    json args;
    std::string target;
  };
  // Ids are trimmed and then form-encoded: " a b&c " goes out as a+b%26c, so the ampersand cannot
  // start a new parameter. A null or blank user id is left out, and so is a monthly limit of 0 or
  // below; 300 is sent as it is.
  const std::vector<Case> cases = {
      {"gatewyn_meterly_summary",
       {{"companyId", " a b&c "}, {"userId", nullptr}},
       "/api/meterly/usage/summary?company_id=a+b%26c"},
      {"gatewyn_meterly_summary",
       {{"companyId", "c"}, {"userId", "  "}},
       "/api/meterly/usage/summary?company_id=c"},
      {"gatewyn_meterly_summary",
       {{"companyId", "c"}, {"userId", " u1 "}},
       "/api/meterly/usage/summary?company_id=c&user_id=u1"},
      {"gatewyn_meterly_member_usage_periods",
       {{"companyId", "c"}, {"memberId", "m"}, {"defaultMonthlyLimit", 0}},
       "/api/meterly/enterprise/member-usage-periods?org_id=c&member_ids=m"},
      {"gatewyn_meterly_member_usage_periods",
       {{"companyId", "c"}, {"memberId", "m"}, {"defaultMonthlyLimit", -5}},
       "/api/meterly/enterprise/member-usage-periods?org_id=c&member_ids=m"},
      {"gatewyn_meterly_member_usage_periods",
       {{"companyId", "c"}, {"memberId", "m"}, {"defaultMonthlyLimit", 300}},
       "/api/meterly/enterprise/member-usage-periods?org_id=c&member_ids=m&default_monthly_limit=300"},
  };
  for (const auto& c : cases) {
    json a = c.args;
    a["gatewynAuthBase"] = s.base();
    // The spaces must be gone from the header checked below, which expects "Bearer tok".
    a["token"] = " tok ";
    auto r = call(c.cmd, a);
    ASSERT_TRUE(r) << error_of(r);
    // The data member stays in place here, in contrast to the template commands, which return what
    // is inside it.
    EXPECT_EQ(*r, json::parse(R"({"data":{"id":1}})")) << "usage answers are not unwrapped";
    auto seen = s.last();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, c.target);
    EXPECT_EQ(seen.header("authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("accept"), "application/json");
  }
  // The marketplace needs no token, and none may be sent: the request must go out without an
  // authorization header.
  auto m = call("gatewyn_meterly_template_marketplace", {{"gatewynAuthBase", s.base()}});
  ASSERT_TRUE(m) << error_of(m);
  EXPECT_EQ(s.last().target, "/api/meterly/templates/marketplace.json");
  EXPECT_FALSE(s.last().has_header("authorization"));
}

TEST(MeterlyClient, template_json_sends_method_body_and_admitted_headers_and_unwraps_data) {
  test_support::ScriptedHttp s;
  struct Case {
    std::string method;
    json body;
    std::string reply;
    std::string want_method;
    std::string want_body;
    json want;
  };
  // Methods are trimmed and upper-cased, and an unusual one such as PURGE is passed on. A body
  // given with GET is not sent, and a null body means none. In the answers, data is unwrapped even
  // when it is null, JSON without data comes back whole, and text that is not JSON becomes null.
  const std::vector<Case> cases = {
      {" patch ", {{"a", 1}}, R"({"data":{"id":1}})", "PATCH", R"({"a":1})", {{"id", 1}}},
      {"get", {{"a", 1}}, R"({"data":null})", "GET", "", nullptr},
      {"post", nullptr, "[1,2]", "POST", "", json::array({1, 2})},
      {"PURGE", {{"x", true}}, "not json", "PURGE", R"({"x":true})", nullptr},
      {"delete", nullptr, R"({"ok":true})", "DELETE", "", {{"ok", true}}},
  };
  for (const auto& c : cases) {
    s.reply(200, c.reply);
    // Of these headers only the user id may arrive, with name and value trimmed. Authorization
    // cannot replace the token, the blank email is dropped, and Cookie is not on the admitted
    // list. The company id holds a line break that would start a header of its own, so it is
    // dropped whole.
    json a = {{"gatewynAuthBase", s.base()},
              {"token", "tok"},
              {"path", "  /api/meterly/templates?page=2  "},
              {"method", c.method},
              {"body", c.body},
              {"headers",
               {{" X-Gatewyn-User-Id ", " 42 "},
                {"Authorization", "x"},
                {"x-gatewyn-email", "  "},
                {"Cookie", "c=1"},
                {"x-gatewyn-company-id", "a\r\nX-Evil: 1"}}}};
    auto r = call("gatewyn_meterly_template_json", a);
    ASSERT_TRUE(r) << c.method << ": " << error_of(r);
    EXPECT_EQ(*r, c.want) << c.method;
    auto seen = s.last();
    EXPECT_EQ(seen.method, c.want_method);
    EXPECT_EQ(seen.target, "/api/meterly/templates?page=2");
    EXPECT_EQ(seen.body, c.want_body) << c.method;
    EXPECT_EQ(seen.header("authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("x-gatewyn-user-id"), "42");
    EXPECT_FALSE(seen.has_header("x-gatewyn-email"));
    EXPECT_FALSE(seen.has_header("cookie"));
    EXPECT_FALSE(seen.has_header("x-gatewyn-company-id"));
    // Checks that the text after the line break did not become a separate header.
    EXPECT_FALSE(seen.has_header("x-evil"));
    if (!c.want_body.empty()) {
      EXPECT_EQ(seen.header("content-type"), "application/json");
    }
  }
}

TEST(MeterlyClient, template_bytes_answers_bytes_and_service_errors) {
  test_support::ScriptedHttp s;
  const std::string path = "/api/meterly/template-assets/a1?v=2";
  json a = {{"gatewynAuthBase", s.base()}, {"token", "tok"}, {"path", path}};
  // The length is given because the body starts with a zero byte, which would otherwise end the
  // string at once.
  s.reply(200, std::string("\x00\x7f\xff", 3), "application/octet-stream");
  auto r = call("gatewyn_meterly_template_bytes", a);
  ASSERT_TRUE(r) << error_of(r);
  // Bytes are returned as unsigned numbers, so 0xff is 255 and not -1.
  EXPECT_EQ(*r, json::array({0, 127, 255}));
  EXPECT_FALSE(s.last().has_header("accept"));
  EXPECT_EQ(s.last().target, path);
  s.reply(200, "");
  // An empty body gives an empty array, not null.
  EXPECT_EQ(*call("gatewyn_meterly_template_bytes", a), json::array());

  // Error texts end with the full address, query included, so the expected text is built from the
  // same path as the request.
  const std::string url = s.base() + path;
  struct Case {
    int status;
    std::string body, want;
    core::ErrorCode code;
  };
  // The detail comes from the service when it sends one, and otherwise the status stands alone.
  // Only the code tells a 401 from other failures, so callers should test the code and not the
  // text.
  const std::vector<Case> cases = {
      {404, R"({"error":{"message":"no such asset"}})",
       "Gatewyn Meterly template bytes request failed: no such asset (HTTP 404) @ " + url,
       core::ErrorCode::network},
      {500, "", "Gatewyn Meterly template bytes request failed: HTTP 500 @ " + url, core::ErrorCode::network},
      // A refused token is told apart by its code; the text stays the service's.
      {401, "", "Gatewyn Meterly template bytes request failed: HTTP 401 @ " + url,
       core::ErrorCode::unauthorized},
  };
  for (const auto& c : cases) {
    s.reply(c.status, c.body);
    auto r = call("gatewyn_meterly_template_bytes", a);
    EXPECT_EQ(error_of(r), c.want);
    // Reading error() is only valid on a failure. The comparison above has already reported an
    // unexpected success.
    if (!r) {
      EXPECT_EQ(r.error().code, c.code) << c.status;
    }
  }
  // A body cut short: the text tells whether the status before it was a success.
  for (auto [status, want] : {std::pair{200, "read Meterly template bytes response failed: "},
                              std::pair{502, "read Meterly template bytes error response failed: "}}) {
    // The header promises 100 bytes but only the two of "ab" follow before the close, so reading
    // the body fails after the status has arrived.
    s.reply_raw("HTTP/1.1 " + std::to_string(status) +
                " X\r\nContent-Length: 100\r\nConnection: close\r\n\r\nab");
    auto r = call("gatewyn_meterly_template_bytes", a);
    EXPECT_TRUE(error_of(r).starts_with(want)) << status;
    if (!r) {
      EXPECT_EQ(r.error().code, core::ErrorCode::network) << status;
    }
  }
  // The JSON command has its own wording, without "bytes", and takes the detail from the top-level
  // message.
  s.reply(403, R"({"message":"denied"})");
  EXPECT_EQ(error_of(call("gatewyn_meterly_template_json", {{"gatewynAuthBase", s.base()},
                                                            {"token", "t"},
                                                            {"path", "/api/meterly/template-requests"},
                                                            {"method", "GET"}})),
            "Gatewyn Meterly template request failed: denied (HTTP 403) @ " + s.base() +
                "/api/meterly/template-requests");
}

TEST(MeterlyClient, asset_upload_sends_the_form_under_the_encoded_template_id) {
  test_support::ScriptedHttp s;
  s.reply(201, R"({"data":{"asset_id":"a1"}})");
  struct Case {
    json extra;
    std::string file_type;
    bool description, mime_part;
  };
  // A null or blank MIME type sends the file as application/octet-stream and adds no mime_type
  // part; a given type is used for both. The description is trimmed, and a blank or absent one
  // adds no part.
  const std::vector<Case> cases = {
      {{{"mimeType", nullptr}, {"description", "  "}}, "application/octet-stream", false, false},
      {{{"mimeType", "  "}, {"description", " about "}}, "application/octet-stream", true, false},
      {{{"mimeType", "image/png"}}, "image/png", false, true},
  };
  for (const auto& c : cases) {
    // The template id is trimmed and encoded for the path: the space becomes a plus, the slash %2F
    // and the two UTF-8 bytes of é become %C3%A9. Were the slash sent as it is, the id would span
    // two segments and address another resource.
    json a = {{"gatewynAuthBase", s.base()},        {"token", "tok"},
              {"templateId", " a b/\xc3\xa9 "},     {"name", " pic.png "},
              {"bytes", json::array({0, 255, 10})}, {"headers", {{"x-gatewyn-username", "ann"}}}};
    a.update(c.extra);
    auto r = call("gatewyn_meterly_template_asset_upload", a);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(*r, json({{"asset_id", "a1"}}));
    auto seen = s.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api/meterly/templates/a+b%2F%C3%A9/assets");
    EXPECT_EQ(seen.header("authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("x-gatewyn-username"), "ann");
    EXPECT_FALSE(seen.has_header("accept"));
    EXPECT_TRUE(seen.header("content-type").starts_with("multipart/form-data; boundary="));
    const std::string& b = seen.body;
    // The search text is built with an explicit length too, as the file bytes include a zero.
    // Finding it in one piece shows that the bytes 0, 255 and 10 arrive unchanged, straight after
    // the part's headers.
    auto file = b.find("name=\"file\"; filename=\"pic.png\"\r\nContent-Type: " + c.file_type + "\r\n\r\n" +
                       std::string("\x00\xff\n", 3) + "\r\n");
    auto name = b.find("name=\"name\"\r\n\r\npic.png\r\n");
    ASSERT_NE(file, std::string::npos) << b;
    ASSERT_NE(name, std::string::npos) << b;
    // The file part has to come before the name part.
    EXPECT_LT(file, name);
    // Comparing presence with the flag checks both directions: the part must be there when
    // expected and missing otherwise.
    EXPECT_EQ(b.find("name=\"description\"\r\n\r\nabout\r\n") != std::string::npos, c.description);
    EXPECT_EQ(b.find("name=\"mime_type\"\r\n\r\nimage/png\r\n") != std::string::npos, c.mime_part);
  }
  // A line break in the MIME type would add a header to the part. The upload fails with an error
  // instead of dropping the value, as is done for request headers.
  auto bad = call("gatewyn_meterly_template_asset_upload", {{"gatewynAuthBase", s.base()},
                                                            {"token", "tok"},
                                                            {"templateId", "t"},
                                                            {"name", "n"},
                                                            {"mimeType", "text/plain\r\nX: y"},
                                                            {"bytes", json::array()}});
  EXPECT_TRUE(error_of(bad).starts_with("set Meterly template asset MIME failed: ")) << error_of(bad);
}

TEST(MeterlyClient, api_key_body_has_seven_members_in_order) {
  test_support::ScriptedHttp s;
  s.reply(200, R"({"data":{"api_key":"k"}})");
  struct Case {
    json extra;
    std::string body;
  };
  // All seven members are sent even when the caller gives only the two ids: missing texts become
  // "" and a missing limit 0. A limit of -1 is passed on unchanged, unlike in the usage query,
  // which leaves it out. The company name is trimmed.
  const std::vector<Case> cases = {
      {json::object(), R"({"company_id":"c","company_name":"","enterprise_code":"","enterprise_user_id":"u",)"
                       R"("enterprise_user_name":"","monthly_limit":0,"period_key":""})"},
      {{{"companyName", " Acme "},
        {"enterpriseCode", "E1"},
        {"enterpriseUserName", "Ann"},
        {"monthlyLimit", -1},
        {"periodKey", "2026-12"}},
       R"({"company_id":"c","company_name":"Acme","enterprise_code":"E1","enterprise_user_id":"u",)"
       R"("enterprise_user_name":"Ann","monthly_limit":-1,"period_key":"2026-12"})"},
  };
  for (const auto& c : cases) {
    json a = {
        {"gatewynAuthBase", s.base()}, {"token", "tok"}, {"companyId", " c "}, {"enterpriseUserId", "u"}};
    a.update(c.extra);
    auto r = call("gatewyn_meterly_company_api_key_ensure", a);
    ASSERT_TRUE(r) << error_of(r);
    // The answer keeps its data member, as the usage commands do.
    EXPECT_EQ(*r, json::parse(R"({"data":{"api_key":"k"}})"));
    auto seen = s.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api/meterly/enterprise/users/api-key/ensure");
    // Comparing the text fixes the order of the members. Parsed json values would compare equal in
    // any order.
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.header("accept"), "application/json");
  }
}

}  // namespace
