// Keyboard actions: text goes in by pasting from the CLIPBOARD selection (fast for long texts,
// and independent of the keyboard layout), with the user's clipboard saved and served again
// afterwards; single keys and chords go through XTest.
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>

#include "actions.hpp"
#include "core/text.hpp"
#include "key_names.hpp"
#include "keyboard.hpp"
#include "params.hpp"
#include "x11/clipboard.hpp"
#include "x11/connection.hpp"
#include "x11/grace_wait.hpp"
#include "x11/input.hpp"
#include "x11/windows.hpp"

namespace cua_actions {
namespace {

// Shared state: type_text calls it with a number of milliseconds, and set_paste_wait_for_testing
// swaps what that call does.
x11::GraceWait g_paste_wait;

// Used for the log line only. WM_CLASS holds an instance name and then a class name, so the second
// string is preferred; the window title stands in when that is missing or empty.
std::string frontmost_name(Display* dpy) {
  auto w = x11::active_window(dpy);
  if (!w) return {};
  auto cls = x11::window_class(dpy, *w);
  return cls.size() == 2 && !cls[1].empty() ? cls[1] : x11::window_title(dpy, *w);
}

std::string quoted_preview(const std::u32string& chars) {
  std::string out = "\"";
  for (char32_t c : chars.substr(0, 30)) {
    if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += core::text::from_scalars(std::u32string_view(&c, 1));
    }
  }
  return out + "\"";
}

// V goes down and up while Control is held; with Control released before V goes down, the target
// would receive a plain v.
void paste_shortcut(Display* dpy) {
  x11::KeyInjector keys(dpy);
  KeyCode ctrl = keys.keycode_for(XK_Control_L);
  KeyCode v = keys.keycode_for(XK_v);
  keys.key(ctrl, true);
  keys.key(v, true);
  keys.key(v, false);
  keys.key(ctrl, false);
}

// The order matters: the old contents are read before serve_clipboard replaces them, and they come
// back only after the paste wait or the last typed key.
json type_text(const std::string& text) {
  auto conn = x11::Connection::open();
  if (!conn) return error_result(no_display(conn.error().message));
  std::u32string chars = core::text::to_scalars(text);
  size_t n = chars.size();
  std::fprintf(stderr, "[CUA-type] frontmost=%s, chars=%zu, text=%s\n", frontmost_name(*conn).c_str(), n,
               quoted_preview(chars).c_str());

  // X11 cannot fail to give us the old contents the way a missing pasteboard can: the snapshot
  // is always taken (empty when nobody owned the clipboard).
  x11::ClipContents snapshot = x11::read_clipboard(*conn);
  // Moves the snapshot away, so it must run only once; each branch below calls it a single time.
  auto restore = [&] {
    if (snapshot.empty())
      x11::release_clipboard();
    else
      x11::serve_clipboard(std::move(snapshot));
  };

  if (x11::serve_clipboard(x11::text_contents(text))) {
    pause_ms(30);
    paste_shortcut(*conn);
    // Long enough for the target to have fetched the text before the old contents come back.
    int wait = static_cast<int>(std::min<size_t>(180 + 8 * n, 900));
    // The wait starts at 180 ms and grows by 8 ms per code point: 10 characters give 260 ms, and
    // from 90 on the 900 ms cap applies. Restoring too early could make the target paste the old
    // contents.
    g_paste_wait(wait);
    restore();
    std::fprintf(stderr, "[CUA-type] OK (%zu chars, pasteboard path, waited %dms)\n", n, wait);
  } else {
    std::fprintf(stderr, "[CUA-type] NSPasteboard setString failed — falling back to CGEvent\n");
    type_with_key_events(*conn, chars);
    restore();
    std::fprintf(stderr, "[CUA-type] OK (%zu chars, CGEvent fallback)\n", n);
  }
  return ok_result();
}

}  // namespace

void set_paste_wait_for_testing(std::function<void(int ms)> wait) { g_paste_wait.replace(std::move(wait)); }

// The pauses add up to at least 30 ms per character, so 100 characters take 3 seconds or more.
void type_with_key_events(Display* dpy, const std::u32string& chars) {
  x11::KeyInjector keys(dpy);
  for (char32_t c : chars) {
    KeyCode code = keys.keycode_for(x11::keysym_for_codepoint(c));
    keys.key(code, true);
    pause_ms(20);
    keys.key(code, false);
    pause_ms(10);
  }
}

// An empty string counts as present and is passed on. Exceptions from type_text end here as an
// error result and do not reach the caller.
json handle_type(const json& params) {
  auto text = text_param(params, "text");
  if (!text) return error_result("Missing text");
  try {
    return type_text(*text);
  } catch (...) {
    std::fprintf(stderr, "[CUA-type] PANIC caught — returning error\n");
    return error_result("type action panicked (suppressed)");
  }
}

// The key name is resolved before the display is opened, so an unknown key is reported even when
// no X server can be reached.
json handle_press(const json& params) {
  auto key = text_param(params, "key");
  if (!key) return error_result("Missing key");
  std::string name = normalize_press_key(*key);
  auto sym = key_name_to_keysym(name);
  if (!sym) return error_result("Unknown key: " + name);
  auto conn = x11::Connection::open();
  if (!conn) return error_result(no_display(conn.error().message));
  x11::KeyInjector keys(*conn);
  KeyCode code = keys.keycode_for(*sym);
  keys.key(code, true);
  pause_ms(50);
  keys.key(code, false);
  return ok_result();
}

json handle_press_combination(const json& params) {
  std::vector<std::string> tokens;
  for (const char* k : {"key1", "key2", "key3"})
    if (auto t = text_param(params, k)) tokens.push_back(normalize_combination_token(*t));
  if (tokens.size() < 2) return error_result("Need at least 2 keys");

  auto plan = plan_combination(tokens);
  // With no key to press, the call succeeds without opening a display, even if the plan holds
  // modifiers.
  if (plan.keys.empty()) return ok_result();
  auto conn = x11::Connection::open();
  if (!conn) return error_result(no_display(conn.error().message));
  x11::KeyInjector keys(*conn);
  // Duplicates are dropped by keycode: command and control both plan Control_L, which is then held
  // once. A keycode of 0 is left out.
  std::vector<KeyCode> held;
  for (KeySym m : plan.modifiers)
    if (KeyCode c = keys.keycode_for(m); c && std::find(held.begin(), held.end(), c) == held.end())
      held.push_back(c);
  // A key that is already held as a modifier is skipped, since its release here would end the
  // modifier early.
  std::vector<KeyCode> pressed;
  for (KeySym k : plan.keys)
    if (KeyCode c = keys.keycode_for(k); c && std::find(held.begin(), held.end(), c) == held.end())
      pressed.push_back(c);

  // X11 has no modifier flags on key events: the modifiers are held as keys around the chord.
  for (KeyCode c : held) keys.key(c, true);
  for (KeyCode c : pressed) keys.key(c, true);
  pause_ms(50);
  // Releases run in reverse, keys before modifiers, so the modifiers cover the whole chord.
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) keys.key(*it, false);
  for (auto it = held.rbegin(); it != held.rend(); ++it) keys.key(*it, false);
  return ok_result();
}

}  // namespace cua_actions
