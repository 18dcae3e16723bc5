#include "input.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>

#include "grace_wait.hpp"

namespace cua_actions::x11 {
namespace {

int to_int(double v) {
  if (!std::isfinite(v)) return 0;
  double r = std::round(v);  // lround's long has no value for a huge v
  if (r > 32767) return 32767;
  if (r < -32768) return -32768;
  return static_cast<int>(r);
}

// Long enough for an application to have read the map for the keys just sent.
constexpr int kKeymapRestoreWaitMs = 100;

GraceWait g_restore_wait;

}  // namespace

void set_keymap_restore_wait_for_testing(std::function<void(int ms)> wait) {
  g_restore_wait.replace(std::move(wait));
}

void warp_pointer(Display* dpy, double x, double y) {
  XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, to_int(x), to_int(y));
  XFlush(dpy);
}

void motion(Display* dpy, double x, double y) {
  // Screen -1 means "the screen the pointer is on", so root coordinates go through unchanged.
  XTestFakeMotionEvent(dpy, -1, to_int(x), to_int(y), CurrentTime);
  XFlush(dpy);
}

void button(Display* dpy, Button b, bool down) {
  XTestFakeButtonEvent(dpy, static_cast<unsigned>(b), down ? True : False, CurrentTime);
  XFlush(dpy);
}

KeySym keysym_for_codepoint(char32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
  switch (cp) {
    case '\n':
    case '\r':
      return XK_Return;
    case '\t':
      return XK_Tab;
    case 0x08:
      return XK_BackSpace;
    case 0x1b:
      return XK_Escape;
    default:
      return 0x1000000 + cp;
  }
}

void KeyInjector::find_spares() {
  spares_searched_ = true;
  int min_code = 0, max_code = 0, per_code = 0;
  XDisplayKeycodes(dpy_, &min_code, &max_code);
  KeySym* map = XGetKeyboardMapping(dpy_, min_code, max_code - min_code + 1, &per_code);
  if (!map) return;
  // From the top: high keycodes are the ones no physical key sends.
  for (int c = max_code; c >= min_code; --c) {
    bool empty = true;
    for (int i = 0; i < per_code; ++i)
      if (map[(c - min_code) * per_code + i] != NoSymbol) empty = false;
    if (empty) spares_.push_back(static_cast<KeyCode>(c));
  }
  XFree(map);
  assigned_.assign(spares_.size(), NoSymbol);
}

KeyCode KeyInjector::keycode_for(KeySym keysym) {
  KeyCode code = XKeysymToKeycode(dpy_, keysym);
  // Only a keycode whose unshifted symbol is exactly this keysym types it without modifiers.
  if (code != 0 && XkbKeycodeToKeysym(dpy_, code, 0, 0) == keysym) return code;
  if (!spares_searched_) find_spares();
  for (size_t i = 0; i < spares_.size(); ++i)
    if (assigned_[i] == keysym) return spares_[i];
  if (spares_.empty()) return 0;
  size_t slot = next_;
  next_ = (next_ + 1) % spares_.size();
  KeySym syms[2] = {keysym, keysym};
  XChangeKeyboardMapping(dpy_, spares_[slot], 2, syms, 1);
  XSync(dpy_, False);
  assigned_[slot] = keysym;
  remapped_ = true;
  return spares_[slot];
}

void KeyInjector::key(KeyCode code, bool down) {
  if (!code) return;
  XTestFakeKeyEvent(dpy_, code, down ? True : False, CurrentTime);
  XFlush(dpy_);
}

KeyInjector::~KeyInjector() {
  if (!remapped_) return;
  // Give applications time to read the map for the last keys before it changes back.
  XSync(dpy_, False);
  g_restore_wait(kKeymapRestoreWaitMs);
  KeySym none[2] = {NoSymbol, NoSymbol};
  for (size_t i = 0; i < spares_.size(); ++i)
    if (assigned_[i] != NoSymbol) XChangeKeyboardMapping(dpy_, spares_[i], 2, none, 1);
  XSync(dpy_, False);
}

}  // namespace cua_actions::x11
