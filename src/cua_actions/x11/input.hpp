#pragma once
// Synthetic pointer and keyboard input through XTest. Each call flushes, so the pauses the
// actions keep between events reach the applications as real gaps.
#include <X11/Xlib.h>

#include <vector>

namespace cua_actions::x11 {

enum class Button { Left = 1, Middle = 2, Right = 3, WheelUp = 4, WheelDown = 5 };

void warp_pointer(Display* dpy, double x, double y);
void motion(Display* dpy, double x, double y);
void button(Display* dpy, Button b, bool down);

// A key given as an X keysym. Keysyms that no keycode carries (accented letters, emoji) are put
// on a spare keycode for the duration of the press; `release_spare_keycode` puts it back.
class KeyInjector {
 public:
  explicit KeyInjector(Display* dpy) : dpy_(dpy) {}
  ~KeyInjector();
  KeyInjector(const KeyInjector&) = delete;
  KeyInjector& operator=(const KeyInjector&) = delete;

  // Answers the keycode that produces `keysym` unshifted, remapping the spare one when needed;
  // 0 when neither works.
  KeyCode keycode_for(KeySym keysym);
  void key(KeyCode code, bool down);

 private:
  Display* dpy_;
  KeyCode spare_ = 0;
  bool spare_searched_ = false;
  bool spare_used_ = false;
  KeySym spare_sym_ = NoSymbol;
};

// The keysym of one Unicode scalar value: Latin-1 keeps its own value, the rest use the
// 0x1000000 Unicode keysym range.
KeySym keysym_for_codepoint(char32_t cp);

}  // namespace cua_actions::x11
