#pragma once
// Synthetic pointer and keyboard input through XTest. Each call flushes, so the pauses the
// actions keep between events reach the applications as real gaps.
#include <X11/Xlib.h>

#include <functional>
#include <vector>

namespace cua_actions::x11 {

enum class Button { Left = 1, Middle = 2, Right = 3, WheelUp = 4, WheelDown = 5 };

void warp_pointer(Display* dpy, double x, double y);
void motion(Display* dpy, double x, double y);
void button(Display* dpy, Button b, bool down);

// Keys given as X keysyms. Keysyms that no keycode carries (accented letters, emoji) are put on
// spare keycodes (ones the keyboard map leaves empty) while the injector lives; the map is put
// back when it ends. Spare keycodes are used in turn, so a keycode is remapped only after all
// the others: applications read the map when they handle a key, which may be well after we sent
// it, and must not find it changed by then.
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
  void find_spares();

  Display* dpy_;
  bool spares_searched_ = false;
  std::vector<KeyCode> spares_;
  std::vector<KeySym> assigned_;  // keysym on each spare, NoSymbol when untouched
  size_t next_ = 0;
  bool remapped_ = false;
};

// Before it puts the keyboard map back, an injector that remapped keys waits `ms` milliseconds for
// applications to read the map for the last keys. Tests replace that sleep with a wait for the
// keys to arrive, so that a slow application on a loaded machine does not change the outcome; an
// empty function puts the sleep back.
void set_keymap_restore_wait_for_testing(std::function<void(int ms)> wait);

// The keysym of one Unicode scalar value: Latin-1 keeps its own value, the rest use the
// 0x1000000 Unicode keysym range.
KeySym keysym_for_codepoint(char32_t cp);

}  // namespace cua_actions::x11
