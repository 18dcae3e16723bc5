/*
 * Checks how the current keyboard input is judged English or not from two readings, a text listing
 * of the selected sources and a layout id that may have failed to read. Further tests cover the id
 * search that serves when the layout id is empty, and the listing that ibus and fcitx engine names
 * are turned into, which goes through the same classification.
 */
#include "platform/keyboard_input_status.hpp"

#include <gtest/gtest.h>

#include "platform/keyboard_x11.hpp"

namespace platform {

using namespace core;
namespace {

// Paired below with the US layout id and still not English: a selected input mode outweighs the
// layout.
constexpr const char* kPinyinListing = R"((
        {
        "Bundle ID" = "com.apple.inputmethod.SCIM";
        "Input Mode" = "com.apple.inputmethod.SCIM.ITABC";
        InputSourceKind = "Input Mode";
    }
))";

// The kind line alone does not decide: a row below with the same kind but no bundle id stays
// English.
constexpr const char* kSogouListing = R"((
        {
        "Bundle ID" = "com.sogou.inputmethod.sogou";
        InputSourceKind = "Keyboard Input Method";
    }
))";

constexpr const char* kLayoutOnlyListing = R"((
        {
        InputSourceKind = "Keyboard Layout";
        "KeyboardLayout ID" = 252;
        "KeyboardLayout Name" = ABC;
    }
))";

struct Case {
  const char* what;
  std::string listing;
  // Holds an error when the layout could not be read; with an empty listing too, the id becomes
  // "unknown" and a warning is needed.
  core::Expected<std::string> layout;
  const char* source_id;
  bool english;
};

std::unexpected<core::Error> unread() { return core::fail(core::ErrorCode::io, "failed to read"); }

TEST(KeyboardInputStatus, classifies_sources_by_listing_and_identifier) {
  const Case cases[] = {
      {"plain ABC layout", kLayoutOnlyListing, "com.apple.keylayout.ABC", "com.apple.keylayout.ABC", true},
      {"an input mode is selected", kPinyinListing, "com.apple.keylayout.US", "com.apple.keylayout.US",
       false},
      {"a known keyboard input method", kSogouListing, "com.apple.keylayout.ABC", "com.apple.keylayout.ABC",
       false},
      {"a keyboard input method of unknown maker", R"(InputSourceKind = "Keyboard Input Method";)",
       "com.apple.keylayout.ABC", "com.apple.keylayout.ABC", true},
      {"SCIM in any case", "", "com.apple.inputmethod.ScIm.x", "com.apple.inputmethod.ScIm.x", false},
      {"any keylayout counts", "", "com.apple.keylayout.German", "com.apple.keylayout.German", true},
      {"xkb layouts count too", "", "xkb.keylayout.de.nodeadkeys", "xkb.keylayout.de.nodeadkeys", true},
      {"an ibus engine", platform::keyboard::input_method_listing("ibus", "libpinyin"), "xkb.keylayout.us",
       "xkb.keylayout.us", false},
      {"an unknown word", "", "org.example.custom", "org.example.custom", false},
      {"both reads fail", "", unread(), "unknown", false},
      {"an empty layout id falls back to the listing", "\"Input Source ID\" = \"com.apple.keylayout.US\";",
       "", "com.apple.keylayout.US", true},
      {"Unknown in any case", "", "UNKNOWN", "UNKNOWN", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto status = classify_keyboard_input(c.listing, c.layout);
    EXPECT_EQ(status.source_id, c.source_id);
    EXPECT_EQ(status.is_english, c.english);
    EXPECT_EQ(status.needs_warning, !c.english);
  }
  EXPECT_EQ(to_json(classify_keyboard_input("", unread())),
            core::Json({{"sourceId", "unknown"}, {"isEnglish", false}, {"needsWarning", true}}));
}

TEST(KeyboardInputStatus, takes_the_first_input_source_id_that_has_a_value) {
  // Quotes, semicolons, blanks and line ends around a value are stripped. In the second row two
  // empty values are passed over and x.y is taken, but in the third a line with the key and no
  // equals sign ends the search, so "later" is not found.
  const struct {
    const char* listing;
    const char* id;
  } cases[] = {
      {"a\r\n  \"Input Source ID\" = \"com.apple.keylayout.ABC\";\r\n", "com.apple.keylayout.ABC"},
      {"\"Input Source ID\" = ;\n\"Input Source ID\" = \"\";;\n\"Input Source ID\" = x.y ;  \n", "x.y"},
      {"\"Input Source ID\" missing\n\"Input Source ID\" = \"later\";", "unknown"},
      {"input source id = lower.case;", "unknown"},
      {"", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(source_id_from_listing(c.listing), c.id) << c.listing;
}

// An empty listing leaves the verdict to the layout id, so a plain layout run through ibus or
// fcitx can still count as English.
TEST(KeyboardInputStatus, layout_engines_of_input_method_frameworks_are_not_input_methods) {
  EXPECT_EQ(platform::keyboard::input_method_listing("ibus", "xkb:us::eng"), "");
  EXPECT_EQ(platform::keyboard::input_method_listing("fcitx", "keyboard-us"), "");
  EXPECT_EQ(platform::keyboard::input_method_listing("fcitx", ""), "");
  // The quote, the semicolon and the space each become an underscore, which makes three; left raw,
  // they would break the syntax of the listing the name is put into.
  std::string rime = platform::keyboard::input_method_listing("fcitx", "rime\"; x");
  EXPECT_EQ(source_id_from_listing(rime), "org.freedesktop.fcitx.inputmethod.rime___x");
}

}  // namespace
}  // namespace platform
