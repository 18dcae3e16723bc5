// The text helpers: UTF-8 repair and scalar values, trimming (invalid bytes included), ASCII case.
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace core::text {
namespace {

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

TEST(Text, repair_turns_each_maximal_invalid_run_into_one_replacement) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"bad \xff byte", "bad " + kBad + " byte"},
      {"\xE2\x82", kBad},  // a sequence cut short is one run
      {"\xE2\x82"
       "A",
       kBad + "A"},                          // ... also before more text
      {"\xC0\x80", kBad + kBad},             // overlong form: two bytes, each invalid
      {"\xED\xA0\x80", kBad + kBad + kBad},  // a surrogate is no scalar value
      {"h\xC3\xA9\xF0\x9F\x98\x80", "h\xC3\xA9\xF0\x9F\x98\x80"},
      // Past runs of plain ASCII longer than eight bytes, which are checked a word at a time.
      {"0123456789abcdef\xff", "0123456789abcdef" + kBad},
      {"01234567h\xC3\xA9 0123456789", "01234567h\xC3\xA9 0123456789"},
      {"01234567\xE2\x82", "01234567" + kBad},
  };
  // One table serves three checks. repaired() and the detour through scalars must end in the same
  // text, and is_valid() must be true just where that text equals the input, so validity needs no
  // column of its own.
  for (const auto& c : cases) {
    EXPECT_EQ(repaired(c.in), c.out) << c.in;
    EXPECT_EQ(from_scalars(to_scalars(c.in)), c.out) << c.in;
    EXPECT_EQ(is_valid(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, scalars_count_characters_and_encode_back) {
  // Seven bytes, split one, two and four per character, give three scalars.
  EXPECT_EQ(to_scalars("h\xc3\xa9\xf0\x9f\x98\x80").size(), 3u);
  // The decoder does the repair itself: the stray byte is already 0xFFFD among the scalars, before
  // anything is encoded again.
  EXPECT_EQ(to_scalars("a\xff"), (std::u32string{U'a', 0xFFFD}));
  EXPECT_EQ(from_scalars(std::u32string{U'A', 0xE9, 0x1F600}), "A\xC3\xA9\xF0\x9F\x98\x80");
  // A surrogate and a number past 0x10FFFF have no UTF-8 form; the encoder writes U+FFFD for each
  // instead of dropping it.
  EXPECT_EQ(from_scalars(std::u32string{0xD800, 0x110000}), kBad + kBad);
}

TEST(Text, trim_takes_unicode_white_space_and_stops_at_invalid_bytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  ok\n", "ok"},
      {"\t\r\n\v\f x y \f\v\n\r\t", "x y"},  // every ASCII blank, as the old ASCII trims did
      {"\xC2\xA0x\xE3\x80\x80", "x"},        // no-break and ideographic space
      {"", ""},
      {" \n ", ""},
      {"\xC3\xA9 ", "\xC3\xA9"},         // a character before the blank stays whole
      {" \xff x \xff ", "\xff x \xff"},  // invalid bytes are never blank
      {" \xE2\x80", "\xE2\x80"},         // a cut-off sequence at the end stays
      {"\x80\x80 ", "\x80\x80"},         // stray continuation bytes stay
  };
  // trim() cuts the ends and repairs nothing, so invalid bytes appear raw in the expected column.
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
  // output_text() does both jobs: the outer blanks go, and the invalid byte that trim() would
  // leave becomes U+FFFD.
  EXPECT_EQ(output_text(" a\xff \n"), "a" + kBad);
}

TEST(Text, ascii_lower_changes_ascii_letters_only) {
  struct Case {
    std::string in, out;
  } cases[] = {{"Key.ENTER", "key.enter"},
               {"MiXeD 123 _-", "mixed 123 _-"},
               {"\xC3\x84\xC3\x96", "\xC3\x84\xC3\x96"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.in), c.out) << c.in;
}

}  // namespace
TEST(Text, percent_decoding_lenient_strict_and_with_plus_as_space) {
  using core::text::PercentDecoding;
  struct Case {
    std::string_view input;
    PercentDecoding how;
    std::string expected;  // "!" + the error for a refusal
  };
  // Without flags a broken escape is kept as written: %26 becomes &, while %zz and the cut-off %4
  // stay. Strict mode refuses such forms and %00 as well. Leniently %00 decodes to a real NUL
  // byte, so that expected string is built with its length, 4; a plain literal would end at the
  // NUL.
  const Case cases[] = {
      {"/a%2Fb%20c", {}, "/a/b c"},
      {"/%e4%bd%a0", {}, "/\xe4\xbd\xa0"},
      {"a+b%26%zz%4", {}, "a+b&%zz%4"},
      {"a+b%26%zz", {.plus_is_space = true}, "a b&%zz"},
      {"%41", {.strict = true}, "A"},
      {"/%", {.strict = true}, "!malformed percent escape"},
      {"/%4", {.strict = true}, "!malformed percent escape"},
      {"/%g0", {.strict = true}, "!malformed percent escape"},
      {"/a%00b", {.strict = true}, "!percent escape decodes to NUL"},
      {"/a%00b", {}, std::string("/a\0b", 4)},
  };
  for (const auto& c : cases) {
    auto got = core::text::percent_decode(c.input, c.how);
    // Text and error share one column; no decoded text in the table starts with "!", so the two
    // cannot be confused.
    EXPECT_EQ(got ? *got : "!" + got.error().message, c.expected) << c.input;
  }
}

TEST(Text, base64_pads_every_length) {
  // Three bytes make four characters; one byte left over gives "==", two give "=". "hello!?" has 7
  // bytes, two full groups and one byte over, hence 12 characters.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"hello!?", "aGVsbG8hPw=="},
      {std::string_view("\0\xff\x10", 3), "AP8Q"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(core::text::base64_encode(in), out);
}

TEST(Text, hex_writes_two_lower_case_digits_a_byte) {
  // The explicit length keeps the leading NUL in the view, and 0x0a shows that a small byte still
  // gets its leading zero.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {std::string_view("\0\x0a\xff\x10", 4), "000aff10"},
      {"AZ", "415a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(core::text::hex_lower(in), out);
}

TEST(Text, percent_encoding_writes_upper_case_escapes) {
  struct Case {
    std::string in, form, segment;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4321/auth/login?trace_id=17",
       "http%3A%2F%2F127.0.0.1%3A4321%2Fauth%2Flogin%3Ftrace_id%3D17",
       "http%3A%2F%2F127.0.0.1%3A4321%2Fauth%2Flogin%3Ftrace_id%3D17"},
      {"http://127.0.0.1:5/auth/activate-app", "http%3A%2F%2F127.0.0.1%3A5%2Fauth%2Factivate-app",
       "http%3A%2F%2F127.0.0.1%3A5%2Fauth%2Factivate-app"},
      {"a b/\xC3\xA9", "a+b%2F%C3%A9", "a%20b%2F%C3%A9"},
      {"a b&c=/", "a+b%26c%3D%2F", "a%20b%26c%3D%2F"},
      {"*-._~", "*-._%7E", "%2A-._~"},
      {std::string("\0\xFF", 2), "%00%FF", "%00%FF"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // The two encoders differ in three characters here: form_encode() turns a blank into + and
    // escapes ~ but leaves *, while percent_encode() writes %20, escapes * and leaves the
    // punctuation named in its second argument.
    EXPECT_EQ(form_encode(c.in), c.form) << c.in;
    EXPECT_EQ(percent_encode(c.in, "-_.~"), c.segment) << c.in;
  }
  // Only complete escapes change: %zz and the cut-off %e keep their case, and so do letters
  // outside an escape.
  EXPECT_EQ(upper_case_escapes("/a+b%2f%c3%a9/x?n=%3a%zz%e"), "/a+b%2F%C3%A9/x?n=%3A%zz%e");
}

TEST(Text, json_strings_are_written_as_the_json_library_writes_them) {
  std::string all_ascii;
  // Starts at 1 because NUL has a row of its own, built with its length so that the text does not
  // end there.
  for (int c = 1; c < 128; ++c) all_ascii += static_cast<char>(c);
  const std::string cases[] = {
      "",
      "plain",
      all_ascii,
      std::string("nul \0 inside", 12),
      "h\u00e9 \u4e2d \U0001f600 \"q\" \\ /",
      "\b\f\n\r\t\x01\x1f\x7f",
  };
  for (const auto& text : cases) {
    std::string out = "prefix:";
    append_json_string(out, text);
    // The library's output is the reference, which works only for valid UTF-8, since dump() throws
    // on anything else. The prefix shows that the function appends and does not overwrite.
    EXPECT_EQ(out, "prefix:" + nlohmann::json(text).dump()) << text;
  }
}

}  // namespace core::text
