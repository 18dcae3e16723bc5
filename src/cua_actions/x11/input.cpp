#include "input.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <cmath>

namespace cua_actions::x11 {
namespace {

int to_int(double v) {
  if (!std::isfinite(v)) return 0;
  double r = std::lround(v);
  if (r > 32767) return 32767;
  if (r < -32768) return -32768;
  return static_cast<int>(r);
}

}  // namespace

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
    case '\r': return XK_Return;
    case '\t': return XK_Tab;
    case 0x08: return XK_BackSpace;
    case 0x1b: return XK_Escape;
    default: return 0x1000000 + cp;
  }
}

KeyCode KeyInjector::keycode_for(KeySym keysym) {
  KeyCode code = XKeysymToKeycode(dpy_, keysym);
  // Only a keycode whose unshifted symbol is exactly this keysym types it without modifiers.
  if (code != 0 && XkbKeycodeToKeysym(dpy_, code, 0, 0) == keysym) return code;
  if (spare_used_ && spare_sym_ == keysym) return spare_;
  if (!spare_searched_) {
    spare_searched_ = true;
    int min_code = 0, max_code = 0, per_code = 0;
    XDisplayKeycodes(dpy_, &min_code, &max_code);
    KeySym* map = XGetKeyboardMapping(dpy_, min_code, max_code - min_code + 1, &per_code);
    if (map) {
      // Search from the top: high keycodes are the ones no physical key sends.
      for (int c = max_code; c >= min_code && !spare_; --c) {
        bool empty = true;
        for (int i = 0; i < per_code; ++i)
          if (map[(c - min_code) * per_code + i] != NoSymbol) empty = false;
        if (empty) spare_ = static_cast<KeyCode>(c);
      }
      XFree(map);
    }
  }
  if (!spare_) return 0;
  KeySym syms[2] = {keysym, keysym};
  XChangeKeyboardMapping(dpy_, spare_, 2, syms, 1);
  XSync(dpy_, False);
  spare_used_ = true;
  spare_sym_ = keysym;
  return spare_;
}

void KeyInjector::key(KeyCode code, bool down) {
  if (!code) return;
  XTestFakeKeyEvent(dpy_, code, down ? True : False, CurrentTime);
  XFlush(dpy_);
}

KeyInjector::~KeyInjector() {
  if (!spare_used_) return;
  KeySym none[2] = {NoSymbol, NoSymbol};
  XChangeKeyboardMapping(dpy_, spare_, 2, none, 1);
  XSync(dpy_, False);
}

}  // namespace cua_actions::x11
