// The compact text written straight from JSON text must be exactly the parsed-and-dumped one, and
// must never accept what the parser refuses.
#include "core/json_dumped.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"

namespace core {
namespace {

template <class Json>
std::optional<std::string> parsed_and_dumped(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end()).dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Checks one text in both key orders: a text taken directly gives the parser's own dump; one the
// parser refuses is never taken. Answers whether the sorted form was taken directly.
bool check(std::string_view text) {
  std::string sorted = "keep", kept = "keep";
  bool direct = append_dumped(text, sorted, KeyOrder::sorted);
  bool direct_kept = append_dumped(text, kept, KeyOrder::as_written);
  EXPECT_EQ(direct, direct_kept) << text;
  auto want_sorted = parsed_and_dumped<nlohmann::json>(text);
  auto want_kept = parsed_and_dumped<nlohmann::ordered_json>(text);
  if (direct) {
    EXPECT_TRUE(want_sorted.has_value()) << "taken, but the parser refuses: " << text;
    if (want_sorted) {
      EXPECT_EQ(sorted, "keep" + *want_sorted) << text;
    }
    if (want_kept) {
      EXPECT_EQ(kept, "keep" + *want_kept) << text;
    }
  } else {
    EXPECT_EQ(sorted, "keep") << text;
    EXPECT_EQ(kept, "keep") << text;
  }
  return direct;
}

TEST(JsonDumped, common_shapes_are_written_as_the_parser_dumps_them) {
  const char* direct[] = {
      R"({"event":"token","data":{"sessionId":"s1","seq":12,"text":"xxxx"}})",
      R"( { "b" : 1 , "a" : [ true , false , null , -5 , 0 , "x" ] , "c" : { } , "d" : [ ] } )",
      R"({"z":{"y":{"x":[{"b":2,"a":1}]}},"a":"\"quoted\" \\ \n\t\r\b\f"})",
      R"({"text":"héllo — 中文 🙂","_appInstanceId":"i","_sidecarPid":42})",
      R"({"ab":1,"a":2,"b":3,"B":4,"":5,"Ã©":6})",
      R"("just a string")",
      R"(123456789012345678)",
      R"(-123456789012345678)",
      R"([[[[[]]]]])",
      "{\"del\":\"\x7f\"}",
  };
  for (const char* text : direct) EXPECT_TRUE(check(text)) << text;
}

TEST(JsonDumped, shapes_left_to_the_parser_are_declined) {
  const char* declined[] = {
      "1.5",
      "1e3",
      "-0",
      "1234567890123456789",
      R"("a\/b")",
      R"("\u00e9")",
      R"({"a":1,"a":2})",
      R"({"k\"ey":1})",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "tru",
      "nul",
      "01",
      "[1 2]",
      "\"ctrl\x01\"",
      "\"bad \xc3\x28\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xc0\xaf\"",
      "{} x",
      "",
      "\xef\xbb\xbf{}",
      "[\"open",
      "{\"a\":[}",
  };
  for (const char* text : declined) EXPECT_FALSE(check(text)) << text;

  std::string deep(129, '[');
  deep += std::string(129, ']');
  std::string out;
  EXPECT_FALSE(append_dumped(deep, out, KeyOrder::sorted));
  EXPECT_TRUE(append_dumped(deep.substr(1, 256), out, KeyOrder::sorted));
}

TEST(JsonDumped, no_variant_of_an_engine_line_is_taken_unless_the_parser_agrees) {
  // Every cut and every single-byte change of a few lines, each checked against the parser.
  const std::string seeds[] = {
      R"({"event":"token","data":{"sessionId":"s1","seq":7,"text":"a\"b","_x":[1,{"q":null}]}})",
      R"({"data":{"b":true,"a":"é"},"event":"status","extra":[-1,0,"z"]})",
  };
  const std::string bytes = "{}[]\":,\\ 0-9a.e\x01\xc3";
  for (const auto& seed : seeds) {
    for (size_t cut = 0; cut <= seed.size(); ++cut) check(seed.substr(0, cut));
    for (size_t i = 0; i < seed.size(); ++i)
      for (char b : bytes) {
        std::string v = seed;
        v[i] = b;
        check(v);
      }
  }
}

TEST(JsonDumped, event_lines_give_their_name_and_the_dumped_data) {
  struct Case {
    std::string line;
    bool taken;
    std::string event, data;
  } cases[] = {
      {R"({"event":"token","data":{"seq":1,"sessionId":"s"}})", true, "token",
       R"({"seq":1,"sessionId":"s"})"},
      {R"({"data":{"sessionId":"s","seq":1},"event":"token"})", true, "token",
       R"({"seq":1,"sessionId":"s"})"},
      {R"({"event":"ready"})", true, "ready", "null"},
      {R"( {"other":[1,2],"event":"x","data":"text"} )", true, "x", R"("text")"},
      {R"({"data":{}})", false, "", ""},                           // no name: left to the parser
      {R"({"event":7,"data":{}})", false, "", ""},                 // a name that is no string
      {R"({"event":"a\nb","data":{}})", false, "", ""},            // an escaped name
      {R"({"event":"a","event":"b"})", false, "", ""},             // a repeated name
      {R"({"event":"a","data":1,"data":2})", false, "", ""},       // repeated data
      {R"(["event","token"])", false, "", ""},                     // not an object
      {R"({"event":"token","data":{"v":1.5}})", false, "", ""},    // a shape left to the parser
      {R"({"event":"token","data":{}} trailing)", false, "", ""},  // not JSON
  };
  for (const auto& c : cases) {
    EventLine line;
    bool taken = split_event_line(c.line, line, KeyOrder::sorted);
    EXPECT_EQ(taken, c.taken) << c.line;
    if (!taken || !c.taken) continue;
    EXPECT_EQ(line.event, c.event);
    EXPECT_EQ(line.data, c.data);
    // The same as the slow road: parse the line, take "data", dump it.
    auto parsed = nlohmann::json::parse(c.line);
    EXPECT_EQ(line.data, parsed.value("data", nlohmann::json())
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

TEST(JsonDumped, an_event_item_is_the_dump_of_the_name_and_payload_pair) {
  for (const std::string& name :
       std::vector<std::string>{"sidecar:token", "a\"b", "tab\there", "é", std::string("nul\0", 4), ""}) {
    nlohmann::json payload = {{"b", 1}, {"a", "x"}};
    std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(
        event_item(name, text),
        nlohmann::json::array({name, payload}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << name;
  }
}

}  // namespace
}  // namespace core
