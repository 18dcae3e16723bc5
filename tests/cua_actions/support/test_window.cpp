// cua_test_window: a small X client the computer-use tests act on. It reports what reaches it
// on standard output, one line per event:
//   window <id> | ready | press <button> <x> <y> | release <button> <x> <y> | drag <x> <y>
//   down <keysym name> <modifier state> | up <keysym name> | char <utf-8 hex> | paste <utf-8 hex>
//   mark <n>
// "window" comes first and names the window, so a test can send it a CUA_TEST_MARK client
// message with number n; the window answers "mark n" in turn with the other events, so every
// event the server queued for it before the mark has been reported before that line.
// Modes: (default) a focused, borderless window recording input; --managed a normal window the
// window manager frames; --pattern four coloured quadrants; --own-clipboard owns CLIPBOARD
// with several targets. --geometry WxH+X+Y places the window.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hex.hpp"

namespace {

using cua_test::hex;

std::string utf8(unsigned long cp) {
  std::string out;
  if (cp < 0x80)
    out += static_cast<char>(cp);
  else if (cp < 0x800)
    out += {static_cast<char>(0xc0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3f))};
  else if (cp < 0x10000)
    out += {static_cast<char>(0xe0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3f)),
            static_cast<char>(0x80 | (cp & 0x3f))};
  else
    out += {static_cast<char>(0xf0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3f)),
            static_cast<char>(0x80 | ((cp >> 6) & 0x3f)), static_cast<char>(0x80 | (cp & 0x3f))};
  return out;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The clipboard contents of --own-clipboard: text, markup, binary image bytes with zeros in
// them, and one target large enough to need incremental transfer when served again.
std::vector<std::pair<std::string, std::string>> clipboard_targets() {
  std::string png = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 1000; ++i) png += static_cast<char>(i % 7 == 0 ? 0 : i & 0xff);
  std::string big;
  for (int i = 0; i < 400 * 1024; ++i) big += static_cast<char>('a' + i % 26);
  return {{"UTF8_STRING", "before \xe2\x9c\x93"},
          {"text/html", "<b>before</b>"},
          {"image/png", png},
          {"application/x-halvon-big", big}};
}

int own_clipboard(Display* dpy) {
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  Atom targets_atom = XInternAtom(dpy, "TARGETS", False);
  auto targets = clipboard_targets();
  XSetSelectionOwner(dpy, clipboard, w, CurrentTime);
  XSync(dpy, False);
  say(XGetSelectionOwner(dpy, clipboard) == w ? "owned" : "not-owned");
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == SelectionClear) say("lost");
    if (ev.type != SelectionRequest) continue;
    auto& req = ev.xselectionrequest;
    XEvent reply{};
    reply.xselection = {SelectionNotify, 0,          True, dpy,     req.requestor,
                        req.selection,   req.target, None, req.time};
    if (req.target == targets_atom) {
      std::vector<Atom> atoms = {targets_atom};
      for (auto& [name, data] : targets) atoms.push_back(XInternAtom(dpy, name.c_str(), False));
      XChangeProperty(dpy, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
      reply.xselection.property = req.property;
    } else {
      char* name = XGetAtomName(dpy, req.target);
      for (auto& [target, data] : targets)
        if (name && target == name) {
          XChangeProperty(dpy, req.requestor, req.property, req.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
          reply.xselection.property = req.property;
        }
      if (name) XFree(name);
    }
    XSendEvent(dpy, req.requestor, False, 0, &reply);
    XFlush(dpy);
  }
}

void paint_pattern(Display* dpy, Window w, unsigned width, unsigned height) {
  GC gc = XCreateGC(dpy, w, 0, nullptr);
  const unsigned long colours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
  for (int q = 0; q < 4; ++q) {
    XSetForeground(dpy, gc, colours[q]);
    XFillRectangle(dpy, w, gc, (q % 2) * width / 2, (q / 2) * height / 2, width / 2, height / 2);
  }
  XFreeGC(dpy, gc);
  XSync(dpy, False);
}

void request_paste(Display* dpy, Window w, Time t) {
  XConvertSelection(dpy, XInternAtom(dpy, "CLIPBOARD", False), XInternAtom(dpy, "UTF8_STRING", False),
                    XInternAtom(dpy, "PASTE", False), w, t);
}

void report_paste(Display* dpy, Window w, const XSelectionEvent& ev) {
  if (ev.property == None) {
    say("paste-refused");
    return;
  }
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  XGetWindowProperty(dpy, w, ev.property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after,
                     &data);
  say("paste " + hex(data ? std::string(reinterpret_cast<char*>(data), items) : std::string()));
  if (data) XFree(data);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = "record";
  int gx = 0, gy = 0;
  unsigned gw = 0, gh = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--managed" || a == "--pattern" || a == "--own-clipboard") mode = a.substr(2);
    if (a == "--geometry" && i + 1 < argc) std::sscanf(argv[++i], "%ux%u+%d+%d", &gw, &gh, &gx, &gy);
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  if (mode == "own-clipboard") return own_clipboard(dpy);

  int screen = DefaultScreen(dpy);
  if (gw == 0) gw = DisplayWidth(dpy, screen);
  if (gh == 0) gh = DisplayHeight(dpy, screen);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = mode != "managed";
  attrs.background_pixel = 0x202020;
  attrs.event_mask = ButtonPressMask | ButtonReleaseMask | Button1MotionMask | KeyPressMask | KeyReleaseMask |
                     ExposureMask | StructureNotifyMask;
  Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), gx, gy, gw, gh, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  XClassHint hint{const_cast<char*>("cua_test_window"), const_cast<char*>("CuaTestWindow")};
  XSetClassHint(dpy, w, &hint);
  XStoreName(dpy, w, "Cua Test Window");
  long pid = getpid();
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  say("window " + std::to_string(w));
  Atom mark = XInternAtom(dpy, "CUA_TEST_MARK", False);
  XMapRaised(dpy, w);

  bool painted = false;
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    switch (ev.type) {
      case MapNotify:
        if (mode != "managed") XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
        XSync(dpy, False);
        if (mode != "pattern") say("ready");
        break;
      case Expose:
        // The pattern is ready once it has been painted on a visible window.
        if (mode == "pattern" && ev.xexpose.count == 0) {
          paint_pattern(dpy, w, gw, gh);
          if (!painted) say("ready");
          painted = true;
        }
        break;
      case ButtonPress:
      case ButtonRelease:
        say(std::string(ev.type == ButtonPress ? "press " : "release ") + std::to_string(ev.xbutton.button) +
            " " + std::to_string(ev.xbutton.x_root) + " " + std::to_string(ev.xbutton.y_root));
        break;
      case MotionNotify:
        say("drag " + std::to_string(ev.xmotion.x_root) + " " + std::to_string(ev.xmotion.y_root));
        break;
      case KeyPress:
      case KeyRelease: {
        KeySym sym = XLookupKeysym(&ev.xkey, 0);
        const char* name = XKeysymToString(sym);
        std::string sname = name ? name : "NoSymbol";
        if (ev.type == KeyRelease) {
          say("up " + sname);
          break;
        }
        say("down " + sname + " " + std::to_string(ev.xkey.state));
        if ((ev.xkey.state & ControlMask) && sym == XK_v) {
          request_paste(dpy, w, ev.xkey.time);
        } else if (!(ev.xkey.state & ControlMask)) {
          unsigned long cp = sym >= 0x1000100 ? sym - 0x1000000 : (sym >= 0x20 && sym <= 0xff) ? sym : 0;
          if (cp) say("char " + hex(utf8(cp)));
        }
        break;
      }
      case SelectionNotify:
        report_paste(dpy, w, ev.xselection);
        break;
      case ClientMessage:
        if (ev.xclient.message_type == mark) say("mark " + std::to_string(ev.xclient.data.l[0]));
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        break;
    }
  }
}
