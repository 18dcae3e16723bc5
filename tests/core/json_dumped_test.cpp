// The compact text written straight from JSON text must be exactly the parsed-and-dumped one, and
// must never accept what the parser refuses.
#include "core/json_dumped.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(JsonDumped, keys_are_put_in_order_at_every_depth_whatever_white_space_lies_around_them) {
  // Objects out of order written compactly (moved straight from the text), beside white space
  // inside (moved after being written), nested in each other and in arrays, in both directions.
  const char* direct[] = {
      R"({"sessionId":"s1","seq":1,"text":"x"})",
      R"({"c":{"z":1,"y":[{"q":2,"p":3}],"x":{}},"b":{"b":1,"a":2},"a":[{"d":1,"c":2}]})",
      R"({"c":{ "z":1,"y":2},"b":{"b":1,"a":2},"a":3})",
      R"({"c" :{"z":1, "y":2} ,"b":[ {"b":1,"a":2} ],"a":3})",
      R"({ "b":1,"a":2})",
      R"({"b":1,"a":2 })",
      R"({"a":{"y":1,"x":2},"b":{"d":1, "c":2}})",
      R"([{"b":1,"a":2}, {"d":{"f":1,"e":2},"c":3}])",
      R"({"k":"esc \\ \" \n","j":"ä","i":[1, 2 ,3]})",
  };
  for (const char* text : direct) EXPECT_TRUE(check(text)) << text;
  // Members are moved in pieces of every length from a few bytes to beyond two words, before,
  // after and between others, with and without white space about them.
  for (size_t n = 0; n <= 20; ++n) {
    std::string member = "\"b\":\"" + std::string(n, 'x') + "\"";
    for (std::string text : {"{" + member + ",\"a\":1}", "{\"c\":2," + member + ",\"a\":[1]}",
                             "[{\"c\":{}, " + member + "}, {" + member + " ,\"a\":0} ]"})
      EXPECT_TRUE(check(text)) << text;
  }
}

TEST(JsonDumped, strings_are_checked_byte_for_byte_wherever_a_special_byte_falls) {
  // Strings are scanned eight bytes at a time: a quote, a backslash, a control character or a
  // multi-byte sequence (valid or not) at every offset around a word's edges.
  const std::pair<std::string, bool> specials[] = {
      {"\\\"", true},          {"\\\\", true},         {"\\n", true},
      {"\x01", false},         {"\x1f", false},        {"\x7f", true},
      {"\xc3\xa9", true},      {"\xe2\x80\x94", true}, {"\xf0\x9f\x99\x82", true},
      {"\xc3", false},         {"\xff", false},        {"\xe2\x80", false},
      {"\xed\xa0\x80", false}, {"\\u0041", false},
  };
  for (const auto& [special, taken] : specials)
    for (size_t at = 0; at < 18; ++at) {
      std::string text =
          "{\"b\":\"" + std::string(at, 'x') + special + std::string(17 - at, 'y') + "\",\"a\":1}";
      EXPECT_EQ(check(text), taken) << text;
      EXPECT_EQ(check("\"" + std::string(at, 'x') + special + "\""), taken) << text;
    }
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
      {R"({"event":"token","data":{"b":[1,{"d":1,"c":2}],"a":{"y":1,"x":2}}})", true, "token",
       R"({"a":{"x":2,"y":1},"b":[1,{"c":2,"d":1}]})"},
      {R"({"event":"token","data": { "b" : 1 , "a" : [ 2 , 3 ] } })", true, "token", R"({"a":[2,3],"b":1})"},
      {R"({"event":"x","data":"\"q\" \\ \t","extra":{"b":1,"a":2}})", true, "x", R"("\"q\" \\ \t")"},
      {"{\"event\":\"x\",\"data\":\"ok\",\"extra\":\"bad \xff\"}", false, "", ""},  // every member checked
      {"{\"event\":\"x\",\"data\":\"\xe2\x80\"}", false, "", ""},                   // a sequence cut short
      {R"({"event":"x","data":{"a":1,"a":1},"z":0})", false, "", ""},               // a repeated key inside
      {R"({"event":"x","extra":{"a":1,"a":1},"data":0})", false, "", ""},           // in another member too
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

TEST(JsonDumped, data_already_compact_and_in_order_is_the_lines_own_bytes) {
  // The text is written only where it differs from the line; the line's bytes are taken as they
  // are otherwise, and a line after a reordered one gets its own data, not what was written.
  struct Case {
    std::string line;
    bool in_line;
  } cases[] = {
      {R"({"event":"token","data":{"seq":1,"sessionId":"s","text":"é"}})", true},
      {R"({"event":"token","data":{"sessionId":"s","seq":1}})", false},
      {R"({"event":"token","data":[1,"two",{"a":null}]})", true},
      {R"({"event":"token","data":[1, 2]})", false},
      {R"({"data":"x","event":"token"})", true},
  };
  EventLine line;
  for (const auto& c : cases) {
    ASSERT_TRUE(split_event_line(c.line, line, KeyOrder::sorted)) << c.line;
    bool in_line = line.data.data() >= c.line.data() && line.data.data() < c.line.data() + c.line.size();
    EXPECT_EQ(in_line, c.in_line) << c.line;
    EXPECT_EQ(line.data, nlohmann::json::parse(c.line)["data"].dump()) << c.line;
  }
}

TEST(JsonDumped, an_event_item_is_the_dump_of_the_name_and_payload_pair) {
  for (const std::string& name :
       std::vector<std::string>{"sidecar:token", "a\"b", "tab\there", "é", std::string("nul\0", 4), ""}) {
    // Payloads of every length around the short-string limit, so that each way the item's
    // memory can grow is taken.
    for (const nlohmann::json& payload :
         {nlohmann::json(nullptr), nlohmann::json(1), nlohmann::json("twelve chars"),
          nlohmann::json({{"b", 1}, {"a", "x"}}), nlohmann::json(std::string(40, 'x'))}) {
      std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      EXPECT_EQ(event_item(name, text), nlohmann::json::array({name, payload})
                                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
          << name << " " << text;
    }
  }
}

TEST(JsonDumped, an_event_name_is_written_as_it_is_only_when_json_would_write_it_so) {
  // Names are tested eight bytes at a time: each byte that JSON escapes, or that is no plain
  // ASCII, at every place of names as long as one word, two and more, against the byte rule.
  auto plain_byte = [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; };
  const std::string specials[] = {"\"",   "\\",      std::string(1, '\0'), "\x1f", " ", "~", "\x7f", "\x80",
                                  "\xff", "\xc3\xa9"};
  for (size_t length = 1; length <= 20; ++length)
    for (const std::string& special : specials)
      for (size_t at = 0; at < length; ++at) {
        std::string name = std::string(at, 'a') + special + std::string(length - at - 1, 'z');
        EXPECT_EQ(is_plain_name(name), std::all_of(name.begin(), name.end(), plain_byte))
            << length << " " << at;
        EXPECT_EQ(event_item(name, "1"), nlohmann::json::array({name, 1}).dump(
                                             -1, ' ', false, nlohmann::json::error_handler_t::replace))
            << length << " " << at;
      }
}

}  // namespace
}  // namespace core
