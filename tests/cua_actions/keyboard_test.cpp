/*
 * Sends typing and key actions to test windows on a private desktop and checks the lines those
 * windows print for what reached them. Typing is covered both ways: by pasting, where the user's
 * clipboard must come back afterwards, and by key events, where the keyboard map is changed for a
 * while and put back. In both, a hook replaces the fixed wait before the restore, so that the
 * window has read its input first. Each window's output is read in order, and a line once read is
 * gone.
 */
#include "desktop_fixture.hpp"
// After gtest, whose own names collide with Xlib's macros.
#include <X11/Xlib.h>

#include "core/text.hpp"
#include "cua_actions/keyboard.hpp"
#include "cua_actions/x11/input.hpp"

namespace cua_test {
namespace {

using nlohmann::json;

// Mixes characters of two, three and four UTF-8 bytes with quotes and a backslash. The window
// reports in hex, so the comparison is byte for byte.
const std::string kText = "Grüße, café — ✓ 😀 \"quoted\"\\";

// Reads one clipboard format through a separate process, as another application would. The TARGETS
// format lists the formats on offer.
std::string clip(const std::string& target) {
  return run({"xclip", "-selection", "clipboard", "-o", "-t", target}).out;
}

// While it lives, the typing action gives the user's clipboard back once the window has reported
// its paste, however long the window takes, instead of after a fixed time.
class PasteWatch {
 public:
  // The hook keeps a pointer to this object and a reference to the window, so the window must
  // outlive the watch.
  explicit PasteWatch(Child& window) {
    cua_actions::set_paste_wait_for_testing(
        [this, &window](int) { pasted = window.wait_line(starts_with("paste")); });
  }
  // An empty function replaces the hook before the object it points to is gone.
  ~PasteWatch() { cua_actions::set_paste_wait_for_testing({}); }
  PasteWatch(const PasteWatch&) = delete;
  PasteWatch& operator=(const PasteWatch&) = delete;

  // Stays empty if the hook never ran or no paste was reported in time.
  std::optional<std::string> pasted;
};

TEST_F(DesktopTest, typed_text_is_pasted_and_every_clipboard_target_comes_back) {
  start_desktop();
  open_window({"--own-clipboard"});
  std::string before_targets = clip("TARGETS");
  std::string before_png = clip("image/png");
  std::string before_big = clip("application/x-halvon-big");
  // Without these size checks, two failed reads, both empty, would compare equal at the end.
  ASSERT_EQ(before_png.size(), 1008u);
  ASSERT_EQ(before_big.size(), 400u * 1024);

  auto& w = open_window();
  {
    PasteWatch watch(w);
    ASSERT_EQ(act("type", {{"text", kText}}), kOk);
    EXPECT_EQ(watch.pasted, "paste " + hex(kText));
  }

  auto targets = clip("TARGETS");
  for (const char* t : {"UTF8_STRING", "text/html", "image/png", "application/x-halvon-big"})
    EXPECT_NE(targets.find(t), std::string::npos) << t << " missing from " << targets;
  EXPECT_EQ(clip("UTF8_STRING"), "before \xe2\x9c\x93");
  EXPECT_EQ(clip("text/html"), "<b>before</b>");
  EXPECT_EQ(clip("image/png"), before_png);
  EXPECT_EQ(clip("application/x-halvon-big"), before_big);
}

TEST_F(DesktopTest, typing_over_an_empty_clipboard_leaves_it_empty) {
  start_desktop();
  auto& w = open_window();
  {
    PasteWatch watch(w);
    ASSERT_EQ(act("type", {{"text", ""}}), kOk);
    // An empty text is still pasted: the report comes, with no hex after it.
    EXPECT_EQ(watch.pasted, "paste ");
  }
  Display* dpy = XOpenDisplay(nullptr);
  // Zero is None, the answer when no window owns the clipboard.
  EXPECT_EQ(XGetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False)), 0u);
  XCloseDisplay(dpy);
}

TEST_F(DesktopTest, key_event_fallback_types_characters_the_layout_lacks) {
  start_desktop();
  auto& w = open_window();
  std::string text = "aZé€😀";
  // The keyboard map goes back only once the window has read every key.
  std::string typed;
  cua_actions::x11::set_keymap_restore_wait_for_testing([&](int) {
    // One report for each of the five characters. The emoji is a single scalar of four bytes, so
    // it counts once, and the joined hex pieces must equal the hex of the whole text.
    for (int i = 0; i < 5; ++i)
      if (auto line = w.wait_line(starts_with("char "))) typed += line->substr(5);
  });
  Display* dpy = XOpenDisplay(nullptr);
  cua_actions::type_with_key_events(dpy, core::text::to_scalars(text));
  XCloseDisplay(dpy);
  cua_actions::x11::set_keymap_restore_wait_for_testing({});
  EXPECT_EQ(typed, hex(text));
}

TEST_F(DesktopTest, press_and_combinations_reach_the_focused_window) {
  start_desktop();
  auto& w = open_window();
  ASSERT_EQ(act("press", {{"key", "Key.ENTER"}}), kOk);
  EXPECT_EQ(w.wait_line(starts_with("down")), "down Return 0");
  EXPECT_EQ(w.wait_line(starts_with("up")), "up Return");

  // Command is Control here: Key.cmd + 'c' holds Control around the c key.
  ASSERT_EQ(act("press_combination", {{"key1", "Key.cmd"}, {"key2", "'c'"}}), kOk);
  // The number is the modifier state just before the event, so Control's own press still shows 0
  // and the c after it shows 4.
  EXPECT_EQ(w.wait_line(starts_with("down")), "down Control_L 0");
  EXPECT_EQ(w.wait_line(starts_with("down")), "down c 4");

  ASSERT_EQ(act("press_combination", {{"key1", "ctrl"}, {"key2", "alt"}, {"key3", "delete"}}), kOk);
  auto line = w.wait_line(starts_with("down BackSpace"));
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "down BackSpace 12");  // Control (4) and Mod1 (8)

  // Reads away what the earlier combinations left, such as key releases, so that the last check
  // sees only the next action.
  lines_before_mark(w);
  // An unknown key name still answers ok, yet nothing is sent, not even the shift.
  ASSERT_EQ(act("press_combination", {{"key1", "shift"}, {"key2", "nonsense"}}), kOk);
  EXPECT_EQ(lines_before_mark(w), std::vector<std::string>{});
}

}  // namespace
}  // namespace cua_test
