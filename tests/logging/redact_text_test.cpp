#include "logging/redact_text.hpp"

#include <gtest/gtest.h>

#include "logging/logging.hpp"
#include "logging/record.hpp"

namespace logging {
namespace {

using nlohmann::json;

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

enum class Field { message, source, component, event, data };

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
    LogInput in;
    in.source = "frontend";
    in.event = "http.failed";
    switch (c.field) {
      case Field::message:
        in.message = c.text;
        break;
      case Field::source:
        in.source = c.text;
        break;
      case Field::component:
        in.component = c.text;
        break;
      case Field::event:
        in.event = c.text;
        break;
      case Field::data:
        in.data = json{{"clientSecret", c.text}};
        break;
    }
    std::string line = format_log_line(in, "info", std::chrono::system_clock::time_point{});
    EXPECT_EQ(line.find(c.secret), std::string::npos) << line;
    EXPECT_NE(line.find(kRedacted), std::string::npos) << line;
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
