#include "core/json_bytes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace core {
namespace {

// The same value with every byte array spelled out as a plain array of numbers.
Json spelled_out(const Json& value) {
  if (is_byte_array(value)) {
    Json out = Json::array();
    for (std::uint8_t b : value.get_binary()) out.push_back(b);
    return out;
  }
  if (value.is_structured()) {
    Json out = value;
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
  const Json cases[] = {
      byte_array(""),
      byte_array(std::string("\x00\x09\x0a\x63\x64\xff", 6)),
      byte_array(all_bytes()),
      byte_array(std::vector<std::uint8_t>{0, 9, 10, 99, 100, 255}),  // a buffer taken over
      Json{{"fileName", "a.log"}, {"bytes", byte_array("{\"x\":1}\n")}, {"lineCount", 1}},
      Json::array({Json{{"bytes", byte_array("a")}, {"z", nullptr}}, Json{{"bytes", byte_array("")}}, 2.5}),
      Json{{"id", 7}, {"ok", Json::array({Json{{"bytes", byte_array("bc")}, {"text", "h\u00e9 \xff"}}})}},
      Json{{"plain", Json::array({1, "two", true})}, {"empty", Json::object()}},
      Json::binary({1, 2, 3}),  // an unmarked binary value keeps the library's own form
      Json("quote \" back \\ line \n control \x01 h\u00e9 \xff \xf0\x9f\x98\x80"),  // a whole answer that is
                                                                                    // a text
      Json(std::string(3 << 20, 'Q')),
      Json{{"a", "x\ty"}, {"b", Json::array({"", "\x7f"})}},
  };
  for (const auto& value : cases) {
    std::string expected = spelled_out(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(dump_answer(value), expected);
    EXPECT_EQ(Json::parse(dump_answer(value)), Json::parse(expected));
    std::string streamed;
    write_answer(value, [&](std::string_view piece) { streamed += piece; });
    EXPECT_EQ(streamed, expected);
  }
}

TEST(JsonBytes, a_long_byte_array_goes_out_in_slices_that_join_to_the_answer) {
  // Longer than one slice, and ending on a slice boundary, so both the middle and the last
  // slice are written: a byte in the middle and the closing bracket must land exactly. A short
  // array after it is written through the same buffer and must not show what the long one left.
  for (std::size_t size : {std::size_t{1} << 18, (std::size_t{1} << 18) * 3 + 7}) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>(i * 7 % 256);
    Json value = Json::array({Json{{"bytes", byte_array(bytes)}, {"n", 1}},
                              Json{{"bytes", byte_array(std::vector<std::uint8_t>{5, 200})}}});
    std::vector<std::string> pieces;
    write_answer(value, [&](std::string_view piece) { pieces.emplace_back(piece); });
    std::string joined;
    for (const auto& p : pieces) {
      EXPECT_LE(p.size(), std::size_t{4} << 20);
      joined += p;
    }
    EXPECT_GT(pieces.size(), 2u);
    EXPECT_EQ(joined, dump_answer(value)) << size;
  }
}

TEST(JsonBytes, objects_are_written_in_the_order_their_keys_were_put_in) {
  Json built = Json::object();
  built["zulu"] = "z";
  built["alpha"] = 1;
  built["mike"] = byte_array("a");
  const std::pair<Json, std::string> cases[] = {
      {built, R"({"zulu":"z","alpha":1,"mike":[97]})"},
      {Json::array({Json{{"zulu", 2}, {"alpha", Json{{"zulu", 0}, {"alpha", 1}}}, {"mike", nullptr}}}),
       R"([{"zulu":2,"alpha":{"zulu":0,"alpha":1},"mike":null}])"},
      // A parsed value (keys sorted) keeps its sorted order when it becomes an answer.
      {Json(json::parse(R"({"zulu":1,"alpha":{"mike":2,"bravo":3}})")),
       R"({"alpha":{"bravo":3,"mike":2},"zulu":1})"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(dump_answer(value), expected);
}

}  // namespace
}  // namespace core
