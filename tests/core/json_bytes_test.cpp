#include "core/json_bytes.hpp"

#include <gtest/gtest.h>

namespace core {
namespace {

// The same value with every byte array spelled out as a plain array of numbers.
json spelled_out(const json& value) {
  if (is_byte_array(value)) {
    json out = json::array();
    for (std::uint8_t b : value.get_binary()) out.push_back(b);
    return out;
  }
  if (value.is_structured()) {
    json out = value;
    for (auto it = out.begin(); it != out.end(); ++it) *it = spelled_out(*it);
    return out;
  }
  return value;
}

std::string all_bytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

TEST(JsonBytes, answers_read_exactly_as_the_spelled_out_tree_would) {
  const json cases[] = {
      byte_array(""),
      byte_array(std::string("\x00\x09\x0a\x63\x64\xff", 6)),
      byte_array(all_bytes()),
      json{{"fileName", "a.log"}, {"bytes", byte_array("{\"x\":1}\n")}, {"lineCount", 1}},
      json::array({json{{"bytes", byte_array("a")}, {"z", nullptr}}, json{{"bytes", byte_array("")}}, 2.5}),
      json{{"id", 7}, {"ok", json::array({json{{"bytes", byte_array("bc")}, {"text", "h\u00e9 \xff"}}})}},
      json{{"plain", json::array({1, "two", true})}, {"empty", json::object()}},
      json::binary({1, 2, 3}),  // an unmarked binary value keeps the library's own form
      json("quote \" back \\ line \n control \x01 h\u00e9 \xff \xf0\x9f\x98\x80"),  // a whole answer that is
                                                                                    // a text
      json(std::string(3 << 20, 'Q')),
      json{{"a", "x\ty"}, {"b", json::array({"", "\x7f"})}},
  };
  for (const auto& value : cases) {
    std::string expected = spelled_out(value).dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_EQ(dump_answer(value), expected);
    EXPECT_EQ(json::parse(dump_answer(value)), json::parse(expected));
  }
}

TEST(JsonBytes, objects_with_a_declared_key_order_are_written_in_it) {
  declare_key_order({"zulu", "alpha", "mike"});
  const std::pair<json, std::string> cases[] = {
      {json{{"alpha", 1}, {"mike", byte_array("a")}, {"zulu", "z"}}, R"({"zulu":"z","alpha":1,"mike":[97]})"},
      {json::array({json{{"mike", nullptr}, {"alpha", json{{"zulu", 0}}}, {"zulu", 2}}}),
       R"([{"zulu":2,"alpha":{"zulu":0},"mike":null}])"},
      // Other key sets, even a part of the declared one, keep the sorted order.
      {json{{"alpha", 1}, {"zulu", 2}}, R"({"alpha":1,"zulu":2})"},
      {json{{"alpha", 1}, {"mike", 2}, {"zulu", 3}, {"x", 4}}, R"({"alpha":1,"mike":2,"x":4,"zulu":3})"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(dump_answer(value), expected);
}

}  // namespace
}  // namespace core
