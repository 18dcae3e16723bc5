/*
 * Checks how accelerator text such as "Alt+F12" becomes modifier flags, a key name, an X11 keysym
 * and an id. parse_accelerator gives either that shortcut or an error text, so each test checks
 * which one it got before reading further.
 */
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/x11_shortcut.hpp"

namespace {

using platform::parse_accelerator;

TEST(Accelerator, reads_the_abort_shortcut_as_control_shift_two) {
  auto a = parse_accelerator("CommandOrControl+Shift+2");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->modifiers, platform::kControl | platform::kShift);
  EXPECT_EQ(a->key, "Digit2");
  EXPECT_EQ(a->keysym, static_cast<unsigned long>(XK_2));
  // SHIFT is printed before CONTROL although the text named Control first.
  EXPECT_EQ(platform::describe(*a),
            "Shortcut { mods: SHIFT | CONTROL, key: Digit2, id: " + std::to_string(a->id) + " }");
}

TEST(Accelerator, accepts_spellings_in_any_case_and_gives_equal_ids_to_equal_shortcuts) {
  auto a = parse_accelerator("cmdorctrl+SHIFT+2");
  // Another order, other case and spaces around the plus signs must still lead to the same id.
  auto b = parse_accelerator("Shift + Control + 2");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, b->id);
  auto f = parse_accelerator("Alt+F12");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->key, "F12");
  EXPECT_EQ(f->keysym, static_cast<unsigned long>(XK_F12));
  auto k = parse_accelerator("Super+k");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->key, "KeyK");
  // A letter maps to its lower-case keysym, XK_k and not XK_K.
  EXPECT_EQ(k->keysym, static_cast<unsigned long>(XK_k));
}

TEST(Accelerator, refuses_malformed_accelerators_with_a_reason) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty accelerator"},
      {"Ctrl+", "accelerator \"Ctrl+\" has no key"},
      {"Hyper+2", "unknown modifier \"Hyper\" in \"Hyper+2\""},
      {"Ctrl+Shift+F25", "unknown key \"F25\" in \"Ctrl+Shift+F25\""},
      {"Ctrl++2", "invalid accelerator \"Ctrl++2\""},
  };
  for (auto [text, error] : cases) {
    auto a = parse_accelerator(text);
    ASSERT_FALSE(a) << text;
    EXPECT_EQ(a.error(), error);
  }
}

}  // namespace
