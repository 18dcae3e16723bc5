// Parameter reading, key names, the AppleScript filter and the screenshot size rule: the parts
// of the actions that do not need a desktop.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "cua_actions/applescript.hpp"
#include "cua_actions/key_names.hpp"
#include "cua_actions/keyboard.hpp"
#include "cua_actions/params.hpp"
#include "cua_actions/screenshot.hpp"

namespace cua_actions {
namespace {

using nlohmann::json;

TEST(Params, strict_positions_need_two_numbers_and_nothing_else) {
  EXPECT_TRUE(strict_position({{"position", {0.5, 0.5}}}, "position"));
  // A third number does no harm; the refusals below come from too few elements, an element that is
  // no number, or a value that is no array.
  EXPECT_TRUE(strict_position({{"position", {1, 2, 3}}}, "position"));
  for (json bad : {json{0.5}, json{0.5, nullptr}, json{0.5, "0.5"}, json("0.5,0.5"), json(nullptr)})
    EXPECT_FALSE(strict_position({{"position", bad}}, "position")) << bad.dump();
  // Parameters that are not an object give no position, even when they are themselves a pair of
  // numbers.
  EXPECT_FALSE(strict_position(json::array({1, 2}), "position"));
}

TEST(Params, lenient_positions_skip_non_numbers) {
  // The "a" is dropped and the numbers around it close up in order, so three elements give two. A
  // value that is no array still gives nothing.
  auto p = lenient_position({{"position1", {0.1, "a", 0.2}}}, "position1");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<double>{0.1, 0.2}));
  EXPECT_FALSE(lenient_position({{"position1", "x"}}, "position1"));
}

TEST(Params, scroll_amount_takes_integers_only) {
  struct Case {
    json amount;
    int32_t expected;
  } cases[] = {{-3, -3},
               {0, 0},
               {100, 100},
               {2.0, 5},
               {3.5, 5},
               {"2", 5},
               {nullptr, 5},
               {json(4294967297LL), 1},
               {json(18446744073709551615ULL), 5}};
  for (const auto& c : cases) EXPECT_EQ(scroll_amount({{"amount", c.amount}}), c.expected) << c.amount.dump();
  EXPECT_EQ(scroll_amount(json::object()), 5);
}

TEST(KeyNames, press_normalises_and_looks_up_exactly) {
  EXPECT_EQ(normalize_press_key("Key.ENTER"), "enter");
  EXPECT_EQ(normalize_press_key("Key.Key.tab"), "tab");
  // The blank is kept, and the lookup below then finds no key for " enter": press does not forgive
  // stray spaces.
  EXPECT_EQ(normalize_press_key(" enter"), " enter");
  EXPECT_EQ(key_name_to_keysym("enter"), XK_Return);
  EXPECT_EQ(key_name_to_keysym("return"), XK_Return);
  EXPECT_EQ(key_name_to_keysym("tab"), XK_Tab);
  EXPECT_EQ(key_name_to_keysym("f12"), XK_F12);
  EXPECT_EQ(key_name_to_keysym("forward_delete"), XK_Delete);
  EXPECT_EQ(key_name_to_keysym("pagedown"), XK_Next);
  EXPECT_EQ(key_name_to_keysym("cmd"), XK_Control_L);  // Command is Control on Linux
  EXPECT_EQ(key_name_to_keysym("`"), XK_grave);
  EXPECT_EQ(key_name_to_keysym("'"), XK_apostrophe);
  for (auto unknown : {" enter", "A", "!", "kp1", "", "f13"})
    EXPECT_FALSE(key_name_to_keysym(unknown)) << unknown;
  // Tries each of the 95 printable ASCII characters as a name. The total catches a
  // single-character key that is lost or added without a row of its own; "A" and "!" above are
  // among those that must stay unknown.
  int single = 0;
  for (int c = 0x20; c < 0x7f; ++c)
    single += key_name_to_keysym(std::string(1, static_cast<char>(c))).has_value();
  EXPECT_EQ(single, 47);
}

TEST(KeyNames, combination_tokens_drop_quotes_and_resolve_aliases) {
  EXPECT_EQ(normalize_combination_token("Key.cmd"), "command");
  EXPECT_EQ(normalize_combination_token("'c'"), "c");
  // Quotes and case have to be dealt with before the alias lookup, or "ESC" in quotes would not
  // become escape.
  EXPECT_EQ(normalize_combination_token("\"ESC\""), "escape");
  EXPECT_EQ(normalize_combination_token("delete"), "backspace");
  EXPECT_EQ(normalize_combination_token(""), "");
  // "Key." is cut out in one pass. Taking it from the middle joins "Ke" and "y.tab" into a new
  // "Key.tab", which is not searched again; a repeated search would give "tab".
  EXPECT_EQ(normalize_combination_token("KeKey.y.tab"), "key.tab");
}

TEST(KeyNames, combination_plans_modifiers_and_keys) {
  auto plan = plan_combination({"command", "c"});
  EXPECT_EQ(plan.modifiers, (std::vector<KeySym>{XK_Control_L}));
  EXPECT_EQ(plan.keys, (std::vector<KeySym>{XK_c}));
  plan = plan_combination({"control", "option", "backspace"});
  EXPECT_EQ(plan.modifiers, (std::vector<KeySym>{XK_Control_L, XK_Alt_L}));
  EXPECT_EQ(plan.keys, (std::vector<KeySym>{XK_BackSpace}));
  // Shift moves into the keys here, because a plan without a key would have nothing to press.
  plan = plan_combination({"command", "shift"});  // modifiers only: the last one is the key
  EXPECT_EQ(plan.keys, (std::vector<KeySym>{XK_Shift_L}));
  // An unknown name leaves the keys empty even though shift is a modifier: the fallback to the
  // last modifier is for combinations in which every name is known.
  plan = plan_combination({"shift", "nonsense"});
  EXPECT_TRUE(plan.keys.empty());
}

TEST(AppleScript, blocked_phrases_are_found_in_any_case_and_spacing) {
  struct Case {
    const char* script;
    const char* phrase;
  } cases[] = {
      {"DO\n\t Shell   script \"ls\"", "do shell script"},
      {"do shell", "do shell"},
      {"-- run script in a comment", "run script"},
      {"set x to \"load script\"", "load script"},
      {"store\u00a0script", "store script"},
      {"call method \"x\"", "call method"},
      {"current application's NSAppleScript", "nsapplescript"},
  };
  for (const auto& c : cases) {
    auto phrase = blocked_applescript_phrase(c.script);
    ASSERT_TRUE(phrase) << c.script;
    EXPECT_EQ(*phrase, c.phrase) << c.script;
  }
  EXPECT_FALSE(blocked_applescript_phrase("return 1 + 1"));
  EXPECT_FALSE(blocked_applescript_phrase("tell application \"Finder\" to activate"));
}

TEST(AppleScript, wrapper_and_literals) {
  // The try block turns a script error into ordinary output that starts with "ERROR: ", and a
  // script that returns nothing itself answers "OK".
  EXPECT_EQ(wrap_applescript("return 1 + 1"),
            "try\nreturn 1 + 1\nreturn \"OK\"\non error errMsg\nreturn \"ERROR: \" & errMsg\nend try");
  EXPECT_EQ(applescript_literal("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

TEST(ScreenshotRule, halves_above_2200_and_quarters_from_7680) {
  struct Case {
    unsigned w, h;
    unsigned ew, eh;
  } cases[] = {
      {2200, 1400, 2200, 1400}, {2201, 1000, 1100, 500},  {7679, 100, 3839, 50},   {7680, 4320, 1920, 1080},
      {3000, 1, 1500, 1},       {5120, 2880, 2560, 1440}, {2880, 1800, 1440, 900}, {1, 1, 1, 1}};
  for (const auto& c : cases) {
    // The shift halves once or twice and rounds down: 2201 gives shift 1 and 1100, 7680 gives
    // shift 2 and 1920. A side never reaches zero: for 3000x1 the height would be 1 >> 1 = 0 and
    // is held at 1.
    int s = screenshot_shift(c.w, c.h);
    EXPECT_EQ(scaled_dimension(c.w, s), c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(scaled_dimension(c.h, s), c.eh) << c.w << "x" << c.h;
  }
}

TEST(ScreenshotRule, downscale_averages_blocks_and_base64_pads) {
  // 2x2 BGRX: black, white, white, black -> one mid grey pixel.
  std::vector<uint8_t> px = {0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0};
  // The stride is 8 bytes, two pixels of four, and shift 1 averages 2x2 blocks. (0 + 255 + 255 +
  // 0) / 4 is 127.5, so 128 shows that the average is rounded to nearest, not cut off.
  Image out = downscale(px.data(), 2, 2, 8, 1);
  ASSERT_EQ(out.width, 1u);
  EXPECT_EQ(out.pixels[0], 128);
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  // These bytes reach the last two characters of the alphabet, which must be + and / as in plain
  // base64, not the - and _ of the URL form.
  EXPECT_EQ(base64(std::string("\xfb\xff", 2)), "+/8=");
}

TEST(ScreenshotRule, kept_buffers_give_the_same_pictures_and_urls_as_fresh_ones) {
  // One scratch image and one encoder serve pictures that grow, shrink and grow again: each
  // answer must match what fresh buffers give for that picture alone.
  struct Case {
    unsigned w, h;
    int shift;
  } cases[] = {{64, 48, 1}, {640, 400, 1}, {3, 5, 1}, {1000, 20, 2}, {2, 2, 0}, {640, 400, 1}};
  Image kept;
  for (const auto& c : cases) {
    size_t stride = static_cast<size_t>(c.w) * 4 + 8;  // rows padded as X images may be
    std::vector<uint8_t> px(stride * c.h);
    // The pattern depends on the width, so pixels left over from a picture of another width would
    // not pass for the right ones.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 37 + c.w) % 251);
    ASSERT_TRUE(downscale_into(px.data(), c.w, c.h, stride, c.shift, kept));
    Image fresh = downscale(px.data(), c.w, c.h, stride, c.shift);
    EXPECT_EQ(kept.width, fresh.width);
    EXPECT_EQ(kept.height, fresh.height);
    // Comparing the whole buffers covers their length as well: a tail kept from a larger picture
    // would fail here.
    EXPECT_EQ(kept.pixels, fresh.pixels) << c.w << "x" << c.h;

    auto jpeg = encode_jpeg(kept.pixels.data(), kept.width, kept.height, kept.stride);
    auto url = jpeg_data_url(kept.pixels.data(), kept.width, kept.height, kept.stride);
    ASSERT_TRUE(jpeg && url);
    EXPECT_TRUE(jpeg->starts_with("\xff\xd8"));
    // The URL must carry the very bytes encode_jpeg() gives for the same pixels, whatever size the
    // previous round had.
    EXPECT_EQ(*url, "data:image/jpeg;base64," + base64(*jpeg)) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace cua_actions
