#include "logging/record.hpp"

#include <gtest/gtest.h>

#include "logging/logging.hpp"
#include "logging/redact_text.hpp"
#include "support/repeat.hpp"

namespace logging {
namespace {

using nlohmann::json;
using std::chrono::system_clock;

using halvon_test::repeat;

TEST(RecordLevel, spellings_normalise_to_the_five_levels) {
  const std::pair<const char*, const char*> cases[] = {
      {"info", "info"},   {"WARNING ", "warn"}, {" Warn", "warn"},  {"warn", "warn"}, {"ERROR", "error"},
      {"audit", "audit"}, {"Debug\t", "debug"}, {"", "info"},       {"   ", "info"},  {"fatal", "info"},
      {"trace", "info"},  {"warnings", "info"}, {"e rror", "info"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_level(in), out) << '"' << in << '"';
}

TEST(RecordText, trims_and_cuts_by_unicode_scalar) {
  const std::string marker = "\u2026 [truncated]";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  hello \n", "hello"},
      {"   ", ""},
      {"\u3000\u00a0wide\u2028", "wide"},  // Unicode white space, not just ASCII
      {repeat("a", 2000), repeat("a", 2000)},
      {repeat("a", 2001), repeat("a", 2000) + marker},
      {repeat("\u00e9", 2000), repeat("\u00e9", 2000)},           // 4000 bytes, 2000 scalars: kept
      {repeat("\u00e9", 2001), repeat("\u00e9", 2000) + marker},  // cut between scalars, never inside
      {repeat("\U0001F600", 2003), repeat("\U0001F600", 2000) + marker},
      {" " + repeat("x", 2000) + " ", repeat("x", 2000)},  // trimmed before it is measured
      {"bad \xff byte", "bad \uFFFD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_string(c.in), c.out) << c.in.substr(0, 40);
}

TEST(RecordRedaction, secret_names_are_found_by_their_letters_and_digits) {
  const std::pair<const char*, bool> cases[] = {
      {"api_key", true},       {"X-Api-Key", true},     {"sessionToken", true},  {"token", true},
      {"Authorization", true}, {"user_password", true}, {"refresh-token", true}, {"ACCESS_TOKEN", true},
      {"Set-Cookie", true},    {"clientSecret", true},  {"maxTokens", false},    {"session_id", false},
      {"tokens", false},       {"tokenizer", false},    {"author", false},       {"", false},
      {"pwd", true},           {"passphrase", true},    {"privateKey", true},    {"private_key", true},
      {"credentials", true},   {"credential", true},    {"auth", true},          {"Bearer", true},
      {"passwd", true},        {"authorName", false},   {"oauthState", false},   {"pwdHint", false},
  };
  for (const auto& [key, secret] : cases) EXPECT_EQ(is_secret_key(key), secret) << key;
}

TEST(RecordRedaction, credentials_inside_text_are_hidden_and_their_names_kept) {
  const std::pair<const char*, const char*> cases[] = {
      {"request failed: Authorization: Bearer sk-abc123def",
       "request failed: Authorization: Bearer [REDACTED]"},
      {"headers {\"authorization\":\"Basic dXNlcjpwYXNz\"}",
       "headers {\"authorization\":\"Basic [REDACTED]\"}"},
      {"Proxy-Authorization=Digest abcdef", "Proxy-Authorization=Digest [REDACTED]"},
      {"sent bearer eyJhbGciOi.payload.sig", "sent bearer [REDACTED]"},
      {"fetch https://alice:hunter2@example.test/x failed", "fetch https://[REDACTED]@example.test/x failed"},
      {"connect postgres://u:p%40ss@db:5432/app", "connect postgres://[REDACTED]@db:5432/app"},
      {"login with password=hunter2 and pwd: abc", "login with password=[REDACTED] and pwd: [REDACTED]"},
      {"passphrase = 'opensesame'", "passphrase = '[REDACTED]'"},
      {"{\"privateKey\": \"-----BEGIN\"}", "{\"privateKey\": \"[REDACTED]\"}"},
      {"credentials: admin:admin", "credentials: [REDACTED]"},
      {"auth=xyz&next=1", "auth=[REDACTED]&next=1"},
      {"callback ?code=1&access_token=abc&x=2", "callback ?code=1&access_token=[REDACTED]&x=2"},
      {"api_key: sk-live-123", "api_key: [REDACTED]"},
      // Texts without a credential value stay as they are.
      {"the token count is 5", "the token count is 5"},
      {"author: Ada", "author: Ada"},
      {"keyboard layout: us", "keyboard layout: us"},
      {"open https://example.test/path?q=1", "open https://example.test/path?q=1"},
      {"bearer of news", "bearer of news"},
      {"password=[REDACTED]", "password=[REDACTED]"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_value(json(in)), json(out)) << in;
}

TEST(RecordRedaction, applies_at_every_depth_and_keeps_key_spelling) {
  json in = json::parse(R"({
    "apiKey": {"nested": "kept?"},
    "items": [{"Authorization": "Bearer abc", "ok": "  word  "}, "  word  ", 3, null, true],
    "deep": {"a": {"b": [{"c": {"password": 12, "x": " y "}}]}},
    "maxTokens": 5
  })");
  json expected = json::parse(R"({
    "apiKey": "[REDACTED]",
    "items": [{"Authorization": "[REDACTED]", "ok": "word"}, "word", 3, null, true],
    "deep": {"a": {"b": [{"c": {"password": "[REDACTED]", "x": "y"}}]}},
    "maxTokens": 5
  })");
  EXPECT_EQ(redact_value(in), expected);
  EXPECT_EQ(redact_value(" long " + repeat("z", 2100)), "long " + repeat("z", 1995) + "\u2026 [truncated]");
  EXPECT_EQ(redact_value(json(0)), json(0));
}

TEST(RecordTime, rfc3339_with_trailing_zeros_of_the_fraction_removed) {
  const system_clock::time_point base{std::chrono::seconds(1740999900)};  // 2025-03-03T11:05:00Z
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {std::chrono::nanoseconds(0), "2025-03-03T11:05:00Z"},
      {std::chrono::milliseconds(250), "2025-03-03T11:05:00.25Z"},
      {std::chrono::nanoseconds(123456789), "2025-03-03T11:05:00.123456789Z"},
      {std::chrono::nanoseconds(1000), "2025-03-03T11:05:00.000001Z"},
  };
  for (const auto& [frac, text] : cases)
    EXPECT_EQ(format_timestamp(base + std::chrono::duration_cast<system_clock::duration>(frac)), text);
}

TEST(RecordLine, free_texts_of_the_record_are_redacted_too) {
  LogInput in;
  in.source = "frontend";
  in.event = "http.failed";
  in.message = "GET https://u:secretpw@h.test/ with Authorization: Bearer abcdefgh";
  in.target = "token=abc123";
  json line = json::parse(format_log_line(in, "info", std::chrono::system_clock::time_point{}));
  EXPECT_EQ(line["message"], "GET https://[REDACTED]@h.test/ with Authorization: Bearer [REDACTED]");
  EXPECT_EQ(line["target"], "token=[REDACTED]");
  EXPECT_EQ(line["event"], "http.failed");
}

TEST(RecordLine, is_compact_json_with_sorted_keys) {
  const system_clock::time_point at{std::chrono::seconds(1740999900)};
  LogInput in;
  in.source = " frontend ";
  in.event = "ui.clicked";
  in.message = "  ";
  in.workspace = "/w";
  in.actor = "me";
  in.traceId = "t\"1";
  in.data = json{{"b", 1}, {"a", {{"z", "\n x"}, {"Cookie", "c"}}}};
  EXPECT_EQ(format_log_line(in, "info", at),
            R"({"actor":"me","component":"app","data":{"a":{"Cookie":"[REDACTED]","z":"x"},"b":1},)"
            R"("event":"ui.clicked","level":"info","source":"frontend","traceId":"t\"1",)"
            R"("ts":"2025-03-03T11:05:00Z","workspace":"/w"})");

  LogInput audit;
  audit.source = "  ";
  audit.event = "";
  audit.data = json(nullptr);
  EXPECT_EQ(format_log_line(audit, "audit", at),
            R"({"component":"audit","event":"","level":"audit","source":"","ts":"2025-03-03T11:05:00Z"})");

  LogInput zero;
  zero.source = "s";
  zero.event = "e";
  zero.component = " ";
  zero.data = json(0);
  EXPECT_EQ(
      format_log_line(zero, "info", at),
      R"({"component":"","data":0,"event":"e","level":"info","source":"s","ts":"2025-03-03T11:05:00Z"})");
}

// The line is written straight from the record, never as a JSON tree: it must be exactly what
// dumping the parsed line gives (sorted keys, the same escapes and numbers), and each text must
// come back as the record's text trimmed, cut and redacted.
TEST(RecordLine, is_what_a_json_dump_of_it_gives_for_every_kind_of_text) {
  const std::string texts[] = {
      "plain",
      "quote \" backslash \\ slash /",
      "controls \x01\x08\t\n\x0b\x0c\r\x1f and \x7f",
      "non-ASCII \u00e9\u65e5\U0001F600 and U+2028 \u2028",
      "broken UTF-8 \xc3 and \xff\xfe end",
      " \u3000 trimmed on both sides \t",
      repeat("\u00e9", 2001),
      "Authorization: Bearer abcdefgh \"and\" password=\\\"x\\\"",
      "",
  };
  const system_clock::time_point at{std::chrono::nanoseconds(1740999900123456000)};
  for (const auto& text : texts) {
    LogInput in;
    in.source = text;
    in.event = text;
    in.component = text;
    in.message = text;
    in.category = in.outcome = in.traceId = in.sessionId = in.requestId = text;
    in.mode = in.workspace = in.actor = in.target = text;
    in.data = json{{"z", text}, {"a", {1.5, -0.0, 1e300, 12345678901234567890u, -7, true, nullptr}}};
    const std::string line = format_log_line(in, "info", at);
    const json parsed = json::parse(line);
    EXPECT_EQ(line, parsed.dump(-1, ' ', false, json::error_handler_t::replace)) << text;
    const std::string kept = redact_text(truncate_string(text));
    for (const char* key : {"source", "event", "component"}) EXPECT_EQ(parsed[key], kept) << key;
    for (const char* key : {"message", "category", "outcome", "traceId", "sessionId", "requestId", "mode",
                            "workspace", "actor", "target"})
      EXPECT_EQ(parsed.contains(key) ? parsed[key].get<std::string>() : std::string(), kept) << key;
    EXPECT_EQ(parsed["ts"], "2025-03-03T11:05:00.123456Z");
  }
}

TEST(RecordDecode, needs_source_and_event_and_text_where_text_belongs) {
  struct Case {
    const char* json_text;
    const char* error;  // nullptr: decodes
  };
  const Case cases[] = {
      {R"({"source":"frontend","event":"e"})", nullptr},
      {R"({"source":"frontend","event":"e","level":null,"message":null,"data":null,"extra":5})", nullptr},
      {R"({"event":"e"})", "field `source`: missing"},
      {R"({"source":"s"})", "field `event`: missing"},
      {R"({"source":null,"event":"e"})", "field `source`: expected a string, got null"},
      {R"({"source":"s","event":"e","level":3})", "field `level`: expected a string, got 3"},
      {R"({"source":"s","event":"e","traceId":{}})", "field `traceId`: expected a string, got an object"},
      {R"("text")", "expected a log record (an object, or an array of its 15 fields), got a string"},
      {R"([null,"s",null,"e"])",
       "expected a log record (an object, or an array of its 15 fields), got an array of 4 values"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_log_input(json::parse(c.json_text));
    if (c.error) {
      ASSERT_FALSE(decoded) << c.json_text;
      EXPECT_EQ(decoded.error(), c.error);
    } else {
      ASSERT_TRUE(decoded) << c.json_text << ": " << decoded.error();
    }
  }
}

TEST(RecordDecode, keeps_every_field_and_accepts_the_array_form) {
  auto obj = decode_log_input(json::parse(R"({"level":"warn","source":"s","component":"c","event":"e",
      "message":"m","category":"cat","outcome":"o","traceId":"t","sessionId":"si","requestId":"r",
      "mode":"mo","workspace":"w","actor":"a","target":"ta","data":{"k":[1]}})"));
  ASSERT_TRUE(obj);
  auto arr = decode_log_input(
      json::parse(R"(["warn","s","c","e","m","cat","o","t","si","r","mo","w","a","ta",{"k":[1]}])"));
  ASSERT_TRUE(arr) << arr.error();
  const system_clock::time_point at{};
  EXPECT_EQ(format_log_line(*obj, "warn", at), format_log_line(*arr, "warn", at));
  EXPECT_EQ(obj->target, "ta");
  EXPECT_EQ(obj->data, json({{"k", {1}}}));
}

}  // namespace
}  // namespace logging
