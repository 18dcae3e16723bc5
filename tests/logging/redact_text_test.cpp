#include "logging/redact_text.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>
#include <memory>
#include <vector>

#include "logging/generated/credential_shapes.hpp"
#include "logging/logging.hpp"
#include "logging/record.hpp"
#include "support/repeat.hpp"

namespace logging {
namespace {

using nlohmann::json;

using halvon_test::repeat;

enum class Field { message, source, component, event, data };

// A record with `text` in `field` (in "data", as the value of `data_key`).
LogInput with_text_in(Field field, const std::string& text, const std::string& data_key = "note") {
  LogInput in;
  in.source = "frontend";
  in.event = "http.failed";
  switch (field) {
    case Field::message:
      in.message = text;
      break;
    case Field::source:
      in.source = text;
      break;
    case Field::component:
      in.component = text;
      break;
    case Field::event:
      in.event = text;
      break;
    case Field::data:
      in.data = json{{data_key, text}};
      break;
  }
  return in;
}

// One record per shape, the credential in the field named; the written line must not hold it.
TEST(RedactText, every_credential_shape_in_every_field_of_a_record_is_hidden) {
  struct Case {
    Field field;
    std::string text;
    std::string secret;
  };
  const Case cases[] = {
      {Field::message, "request failed: Authorization: Bearer abc123def456", "abc123def456"},
      {Field::message, "sent bearer tok3n-value-99", "tok3n-value-99"},
      {Field::message, "fetch https://alice:hunter2pw@example.test/x", "hunter2pw"},
      {Field::message, "login with password=hunter2pw", "hunter2pw"},
      {Field::message, R"(body {"api_key": "live-key-778"})", "live-key-778"},
      {Field::message, "callback ?code=1&access_token=qq-778-token&x=2", "qq-778-token"},
      {Field::data, "cs-778-client", "cs-778-client"},
      {Field::message, "the key sk-proj-Ab3dEf6hIj9kLm2nOp5q was refused", "Ab3dEf6hIj9kLm2nOp5q"},
      {Field::message, "id eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJl here", "c2lnbmF0dXJl"},
      {Field::message, "Cookie: sid=s3ss10nvalue; theme=dark", "s3ss10nvalue"},
      {Field::message, "GET /v1/models?api%5Fkey=enc0ded-key-1&x=2", "enc0ded-key-1"},
      {Field::message, R"(body "{\"password\":\"esc4ped-pw\"}")", "esc4ped-pw"},
      {Field::message, R"(args apiKey=, "nextfield-secret-7")", "nextfield-secret-7"},
      {Field::component, "token=comp-secret-1", "comp-secret-1"},
      {Field::source, "password=src-secret-1", "src-secret-1"},
      {Field::event, "Authorization: Bearer ev-secret-12345", "ev-secret-12345"},
  };
  for (const auto& c : cases) {
    LogInput in = with_text_in(c.field, c.text, "clientSecret");
    std::string line = format_log_line(in, "info", std::chrono::system_clock::time_point{});
    EXPECT_EQ(line.find(c.secret), std::string::npos) << line;
    EXPECT_NE(line.find(kRedacted), std::string::npos) << line;
  }
}

// The table the engine and the page test against as well: each spelling in any field of a record
// is written as its redacted text would be, and each near-spelling as it is.
TEST(RedactText, credentials_as_people_write_them_are_hidden_and_near_spellings_stay) {
  std::ifstream file(HALVON_TEST_FIXTURES "/credential-shapes.json");
  ASSERT_TRUE(file.good());
  const json table = json::parse(file);
  std::vector<std::pair<std::string, std::string>> cases;
  for (const auto& c : table.at("hidden")) cases.emplace_back(c.at(0), c.at(1));
  for (const auto& text : table.at("kept")) cases.emplace_back(text, text);
  ASSERT_GT(cases.size(), 40u);
  const auto at = std::chrono::system_clock::time_point{};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(redact_text(in), out) << in;
    EXPECT_EQ(redact_text(out), out) << "again: " << in;
    for (Field field : {Field::message, Field::source, Field::component, Field::event, Field::data})
      EXPECT_EQ(format_log_line(with_text_in(field, in), "info", at),
                format_log_line(with_text_in(field, out), "info", at))
          << in;
  }
}

TEST(RedactText, names_and_surroundings_stay_and_look_alikes_are_kept) {
  const std::pair<std::string, std::string> cases[] = {
      {"Cookie: sid=abc; theme=dark", "Cookie: [REDACTED]"},
      {R"({"cookie":"sid=abc"} next)", R"({"cookie":"[REDACTED]"} next)"},
      {"key sk-proj-Ab3dEf6hIj9kLm2nOp5q, retry", "key [REDACTED], retry"},
      {"x eyJhbGciOi.eyJzdWIiOi.sig y", "x [REDACTED] y"},
      {"?api%5Fkey=abc&b=1", "?api%5Fkey=[REDACTED]&b=1"},
      {R"({\"password\":\"pw\"})", R"({\"password\":\"[REDACTED]\"})"},
      {"apiKey= next", "apiKey= [REDACTED]"},
      {"apiKey=;next", "apiKey=;[REDACTED]"},
      {"Authorization:Bearer\tabcdef", "Authorization:Bearer\t[REDACTED]"},
      // Look-alikes: no credential name, too short for a key, no token structure.
      {"session_id=abc", "session_id=abc"},
      {"skip the rest", "skip the rest"},
      {"sk-learn is installed", "sk-learn is installed"},
      {"task-runner-with-a-long-name-abcdef", "task-runner-with-a-long-name-abcdef"},
      {"cookies: 3 stored", "cookies: 3 stored"},
      {"eyJ is how it starts.", "eyJ is how it starts."},
      {"authority=high", "authority=high"},
      {"api%5Fname=x", "api%5Fname=x"},
      // Redacting twice changes nothing.
      {"token=[REDACTED] and Cookie: [REDACTED]", "token=[REDACTED] and Cookie: [REDACTED]"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_text(in), out) << in;
}

// The search is skipped for texts without any of the substrings every shape needs. That is only
// sound while no shape can match such a text: each shape, compiled here as the log compiles it, is
// run over texts it matches in many spellings and over every text one edit away from those.
// Wherever a shape matches, the quick look must have sent the text to the search.
TEST(RedactText, no_credential_shape_matches_a_text_the_quick_look_passes_over) {
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  std::vector<std::unique_ptr<RE2>> shapes;
  for (const auto& shape : generated::kCredentialShapes) {
    shapes.push_back(std::make_unique<RE2>(shape.pattern, options));
    ASSERT_TRUE(shapes.back()->ok()) << shape.name;
  }
  auto matched_by = [&](const std::string& text) {
    std::string names;
    for (std::size_t i = 0; i < shapes.size(); ++i)
      if (RE2::PartialMatch(text, *shapes[i]))
        names += std::string(generated::kCredentialShapes[i].name) + "; ";
    return names;
  };
  const std::string kelvin = "\u212A", long_s = "\u017F";  // "k" and "s" to a case-blind match
  // Per shape, texts it matches: every credential name, each separator, upper case, and the two
  // letters outside ASCII that such a match takes for ASCII ones.
  const std::vector<std::vector<std::string>> samples = {
      {"https://alice:pw@host", "FTP://u:p@h", "git+ssh://me:x@h", "redis://:pw@h", "https://a:p/w@h"},
      {"https://ghp_16C7e42F292c6912E77@h", "GIT://x0AbCdEfGhIjKlMnOpQrSt@h"},
      {"-----BEGIN PRIVATE KEY-----\nMII\n-----END PRIVATE KEY-----", "-----begin ec private key-----x",
       "-----BEGIN PRIVATE " + kelvin + "EY-----", "-----BEGIN PGP PRIVATE KEY BLOCK-----\nlQ"},
      {"Private-Lines: 2\nAAAB\nAAAA", "private-lines: 1\\nAAAB\\nPrivate-MAC:"},
      {"Authorization: Bearer abc", "proxy-authorization=x", "AUTHORIZATION:\"v\""},
      {"Cookie: a=b", "set-cookie=x", "coo" + kelvin + "ie: a"},
      {"cookies: a=b", "COOKIES=\"a=b\"", "coo" + kelvin + "ies: a="},
      {"bearer abcdefgh", "BEARER\tA1b2C3d4", "Bearer ---___"},
      {"sig=9ZrEXAMPLEq%2FSVnYLnP", "X-Amz-Signature=fe5f80f77d5fa3beca03", "Signature=5d672d79c15b13162d92",
       "x-goog-signature=0123456789abcdef"},
      {"<password>v</password>", "<ns:apiKey attr=\"1\">v", "<TOKEN>v"},
      {"password: |\n  v", "private_key: >-\n  v\n  w", "token:|\\n  v"},
      {"\"password\": \"a b\"", "GITHUB_TOKEN=\"v\"", "pwd:\"v\"", "to" + kelvin + "en=\"v\""},
      {"password='a b'", "secretKey: 'v'", "auth='v'", "pa" + long_s + "sword='v'"},
      {"\\\"password\\\":\\\"a b\\\"", "token=\\\"v\\\""},
      {"password=a b", "DB_PASSWORD=v", "passwd: v", "passphrase=v", "secret=v", "pwd=v", "DB_PWD=v",
       "userPa" + long_s + "sword=v"},
      {"api_key=v",
       "api-key: v",
       "api%5fkey=v",
       "apikey=v",
       "x-api-key: v",
       "OPENAI_API_KEY=v",
       "access_token=v",
       "refresh-token=v",
       "auth%2dtoken=v",
       "id_token=v",
       "session_token=v",
       "token=v",
       "GITHUB_TOKEN=v",
       "githubToken: v",
       "secret: v",
       "client_secret=v",
       "secretKey=v",
       "AWS_SECRET_ACCESS_KEY=v",
       "password=v",
       "userPassword=v",
       "passwd=v",
       "pwd=v",
       "DB_PWD=v",
       "passphrase=v",
       "private_key=v",
       "privatekey=v",
       "credential=v",
       "credentials=v",
       "auth=v",
       "bearer=v",
       "PASSWORD=v",
       "\"token\": \"v\"",
       "api_" + kelvin + "ey=v",
       "pa" + long_s + "sword=v",
       "to" + kelvin + "en=v",
       "client" + long_s + "ecret=v",
       "AccountKey=v",
       "SECRET_KEY_BASE=v",
       "APP_KEY=v",
       "ENCRYPTION_KEY=v",
       "client-key-data: v",
       "Ocp-Apim-Subscription-Key: v",
       "access_token%3Dv"},
      {"--password v", "--api-key v", "--API-KEY\tv", "--github-token v"},
      {"sshpass -p v", "mysql -u root -pv", "mysqldump -pv db"},
      {"curl -u a:v", "curl -s --user a:v", "CURL --proxy-user=a:v"},
      {"login bob password v", "LOGIN bob\n  password v"},
      {"eyJhbGciOi.eyJzdWIiOi.sig", "EYJa.EYJb.c"},
      {"sk-Ab3dEf6hIj9kLm2nOp5q", "SK-Ab3dEf6hIj9kLm2nOp5q", "x" + long_s + "k-Ab3dEf6hIj9kLm2nOp5q",
       "s" + kelvin + "-Ab3dEf6hIj9kLm2nOp5q", "sk_live_Ab3dEf6hIj", "RK_TEST_Ab3dEf6hIj",
       "x" + long_s + "k_live_Ab3dEf6hIj", "r" + kelvin + "_test_Ab3dEf6hIj"},
      {"ghp_16C7e42F292c6912E771", "github_pat_11ABCDEFG0123456789_a", "xoxb-1234-5678-AbCdEfGh",
       "glpat-Ab3dEf6hIj9kLm2nOp5q", "hf_AbCdEfGhIjKlMnOpQrSt", "npm_AbCdEfGhIjKlMnOpQr01",
       "whsec_MfKQ9r8GKYqrTwjUPD", "AIzaSyD-9tSrke72PouQMnMX-a7eZSW0j", "AKIAIOSFODNN7EXAMPLE"},
  };
  ASSERT_EQ(samples.size(), generated::kCredentialShapes.size());
  const std::vector<std::string> edits = {"",  "x", "K",  " ", ":", "=",    "-",   "_",
                                          "/", ".", "\"", "%", "0", kelvin, long_s};
  std::size_t texts = 0;
  for (std::size_t shape = 0; shape < samples.size(); ++shape) {
    for (const auto& sample : samples[shape]) {
      ASSERT_TRUE(RE2::PartialMatch(sample, *shapes[shape]))
          << generated::kCredentialShapes[shape].name << " does not match its sample " << sample;
      for (const std::string& text : {sample, "text before " + sample + " and after"}) {
        EXPECT_TRUE(may_hold_credential(text)) << text;
        // Every text one byte replaced, removed or added away from the sample.
        for (std::size_t at = 0; at <= text.size(); ++at) {
          for (const auto& edit : edits) {
            for (std::size_t cut : {std::size_t{0}, std::size_t{1}}) {
              if (at + cut > text.size()) continue;
              std::string edited = text.substr(0, at) + edit + text.substr(at + cut);
              ++texts;
              std::string shapes_found = matched_by(edited);
              if (!shapes_found.empty()) {
                EXPECT_TRUE(may_hold_credential(edited)) << edited << ": " << shapes_found;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(texts, 10000u);
  // And texts the quick look does pass over come back as they were.
  for (const std::string text :
       {"Engine line relayed to the page", "sidecar.info", "halvon-desktop", "é ü ß 日本"}) {
    EXPECT_FALSE(may_hold_credential(text)) << text;
    EXPECT_EQ(redact_text(text), text);
  }
}

// Texts of a million characters built to make a backtracking matcher recurse or go quadratic.
TEST(RedactText, a_text_of_a_million_characters_is_searched_to_its_end) {
  constexpr std::size_t kLength = 1'000'000;
  const std::pair<std::string, std::string> cases[] = {
      {"password=" + repeat("a", kLength), "password=[REDACTED]"},
      {repeat("a:", kLength / 2), repeat("a:", kLength / 2)},
      {"https://" + repeat("u:", kLength / 2), "https://" + repeat("u:", kLength / 2)},
      {"Authorization:" + repeat(" ", kLength), "Authorization:" + repeat(" ", kLength)},
      {repeat("\\\"", kLength / 2), repeat("\\\"", kLength / 2)},
      {"apiKey=" + repeat(" ", kLength), "apiKey=" + repeat(" ", kLength)},
      {"password=a " + repeat("b ", kLength / 2) + "c=1",
       "password=[REDACTED] " + repeat("b ", kLength / 2) + "c=1"},
      {"-----BEGIN PRIVATE KEY-----" + repeat("-a", kLength / 2), "-----BEGIN PRIVATE KEY-----[REDACTED]"},
      {repeat("-a", kLength / 2), repeat("-a", kLength / 2)},
      {"cookies: " + repeat("a", kLength), "cookies: " + repeat("a", kLength)},
  };
  for (const auto& [in, out] : cases) {
    std::string got = redact_text(in);
    EXPECT_EQ(got.size(), out.size()) << in.substr(0, 20);
    EXPECT_TRUE(got == out) << in.substr(0, 20);
  }
  std::string many_jwts = repeat("eyJa.eyJb.c ", kLength / 12);
  EXPECT_EQ(redact_text(many_jwts), repeat("[REDACTED] ", kLength / 12));
}

}  // namespace
}  // namespace logging
