/*
 * Reads window state from properties and asks the window manager for changes through client
 * messages. Most readers go through long_property, and every reader ends up syncing and taking the
 * error, so a window that vanishes midway gives an empty result and leaves no error behind for the
 * next caller. The changing functions send their message and return without waiting for the window
 * manager, so a read straight afterwards may still show the old state.
 */
#include "windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "connection.hpp"

namespace cua_actions::x11 {
namespace {

std::vector<long> long_property(Display* dpy, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  // The length counts 32-bit units, so at most 4096 values are read. A missing property, or one of
  // another type, gives an empty result.
  if (XGetWindowProperty(dpy, w, atom(dpy, name), 0, 4096, False, type, &actual, &format, &items, &after,
                         &data) == Success &&
      data && format == 32) {
    // Xlib hands out format 32 data as an array of C long, even where long has 64 bits; reading it
    // as 32-bit integers would give wrong values there.
    const long* values = reinterpret_cast<const long*>(data);
    out.assign(values, values + items);
  }
  if (data) XFree(data);
  sync_and_take_error(dpy);
  return out;
}

void client_message(Display* dpy, Window w, const char* type, std::initializer_list<long> values) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atom(dpy, type);
  ev.xclient.format = 32;
  int i = 0;
  // data.l has room for five longs, so callers may pass at most five values.
  for (long v : values) ev.xclient.data.l[i++] = v;
  // The event goes to the root window, where the window manager listens with these masks;
  // xclient.window names the window that is meant.
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(dpy);
}

// Source indication 2: the request comes from a pager-like tool acting for the user, which
// window managers honour without focus-stealing prevention.
constexpr long kSourcePager = 2;

}  // namespace

std::vector<Window> client_windows(Display* dpy) {
  auto values = long_property(dpy, DefaultRootWindow(dpy), "_NET_CLIENT_LIST", XA_WINDOW);
  return {values.begin(), values.end()};
}

std::optional<long> window_pid(Display* dpy, Window w) {
  auto values = long_property(dpy, w, "_NET_WM_PID", XA_CARDINAL);
  if (values.empty()) return std::nullopt;
  return values[0];
}

std::vector<std::string> window_class(Display* dpy, Window w) {
  XClassHint hint{};
  std::vector<std::string> out;
  if (XGetClassHint(dpy, w, &hint)) {
    // Null parts become empty strings, so a result that is not empty always has both entries.
    out.push_back(hint.res_name ? hint.res_name : "");
    out.push_back(hint.res_class ? hint.res_class : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  sync_and_take_error(dpy);
  return out;
}

std::string window_title(Display* dpy, Window w) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // Here 1024 units of 32 bits mean at most 4096 bytes of title.
  if (XGetWindowProperty(dpy, w, atom(dpy, "_NET_WM_NAME"), 0, 1024, False, atom(dpy, "UTF8_STRING"), &actual,
                         &format, &items, &after, &data) == Success &&
      data && format == 8)
    out.assign(reinterpret_cast<char*>(data), items);
  if (data) XFree(data);
  // Older applications set only WM_NAME. Its text is passed on as it comes, without conversion to
  // UTF-8.
  if (out.empty()) {
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) out = name;
    if (name) XFree(name);
  }
  sync_and_take_error(dpy);
  return out;
}

std::optional<Window> window_of_pid(Display* dpy, long pid) {
  // An empty window_pid equals no pid, so windows without _NET_WM_PID are passed over. Every
  // window checked costs round trips to the server.
  for (Window w : client_windows(dpy))
    if (window_pid(dpy, w) == pid) return w;
  return std::nullopt;
}

std::optional<Window> active_window(Display* dpy) {
  auto values = long_property(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // Window managers store 0 when no window is active, which counts as none here.
  if (values.empty() || values[0] == 0) return std::nullopt;
  return static_cast<Window>(values[0]);
}

bool is_fullscreen(Display* dpy, Window w) {
  Atom full = atom(dpy, "_NET_WM_STATE_FULLSCREEN");
  for (long a : long_property(dpy, w, "_NET_WM_STATE", XA_ATOM))
    if (static_cast<Atom>(a) == full) return true;
  return false;
}

void set_fullscreen(Display* dpy, Window w, bool on) {
  // The first value is the action, 1 to add the state and 0 to remove it, so repeating a request
  // does not toggle it back. The 0 in third place means there is no second state to change.
  client_message(dpy, w, "_NET_WM_STATE",
                 {on ? 1L : 0L, static_cast<long>(atom(dpy, "_NET_WM_STATE_FULLSCREEN")), 0L, kSourcePager});
}

std::optional<std::pair<unsigned, unsigned>> window_size(Display* dpy, Window w) {
  XWindowAttributes attrs{};
  bool ok = XGetWindowAttributes(dpy, w, &attrs);
  // The error is taken first, so the slot is cleared even when the call itself failed.
  if (sync_and_take_error(dpy) != 0 || !ok) return std::nullopt;
  return std::pair<unsigned, unsigned>(attrs.width, attrs.height);
}

void move_resize(Display* dpy, Window w, int x, int y, std::optional<std::pair<unsigned, unsigned>> size) {
  // Flags: gravity NorthWest (1), x and y present (bits 8, 9), width and height (bits 10, 11),
  // source indication in bits 12-13.
  long flags = 1 | (1L << 8) | (1L << 9) | (kSourcePager << 12);
  // Without a size these bits stay clear, which tells the window manager to ignore the zeros sent
  // as width and height. The flags come to 8961 without a size and 12033 with one.
  if (size) flags |= (1L << 10) | (1L << 11);
  client_message(
      dpy, w, "_NET_MOVERESIZE_WINDOW",
      {flags, x, y, size ? static_cast<long>(size->first) : 0L, size ? static_cast<long>(size->second) : 0L});
}

void activate(Display* dpy, Window w) {
  client_message(dpy, w, "_NET_ACTIVE_WINDOW", {kSourcePager, CurrentTime, 0});
  // A running window manager gets this as a request it may decide on; without one the server
  // raises the window directly.
  XRaiseWindow(dpy, w);
  XFlush(dpy);
}

}  // namespace cua_actions::x11
