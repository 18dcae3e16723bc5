/*
 * Keeps process-wide sets of open and broken displays under one mutex; the Xlib handlers look
 * there to tell our connections from foreign ones. Connection::open fills the first set, the exit
 * callback it registers fills the second, and the destructor removes the display from both. An X
 * error travels from on_x_error through g_last_error to whoever calls take_error, so a caller has
 * to sync or wait for a reply before asking. The remaining functions are small queries on a given
 * display: atoms, monitors, a server timestamp and a wait on the socket.
 */
#include "connection.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

namespace cua_actions::x11 {
namespace {

std::mutex g_displays_mutex;
std::set<Display*> g_our_displays;
std::set<Display*> g_lost_displays;
std::atomic<XErrorHandler> g_previous_handler{nullptr};
std::atomic<XIOErrorHandler> g_previous_io_handler{nullptr};
// One slot per thread, not per connection: Xlib calls the error handler on the thread that is
// reading from the server. A later error overwrites an earlier one until take_error clears the
// slot.
thread_local int g_last_error = 0;

int on_x_error(Display* dpy, XErrorEvent* event) {
  bool ours;
  {
    std::lock_guard lock(g_displays_mutex);
    ours = g_our_displays.contains(dpy);
  }
  if (ours) {
    g_last_error = event->error_code;
    return 0;
  }
  // The lock is released by now, so a foreign handler never runs while g_displays_mutex is held.
  XErrorHandler previous = g_previous_handler.load();
  return previous ? previous(dpy, event) : 0;
}

// Xlib's own handler ends the process when a connection breaks; for ours, the exit handler
// set in Connection::open marks the connection lost instead.
int on_io_error(Display* dpy) {
  bool ours;
  {
    std::lock_guard lock(g_displays_mutex);
    ours = g_our_displays.contains(dpy);
  }
  if (ours) return 0;
  XIOErrorHandler previous = g_previous_io_handler.load();
  return previous ? previous(dpy) : 0;
}

// Checked at every connection: a toolkit that pushes and pops its own handler around error traps
// restores whatever it found, which may predate ours if we came in between.
void install_error_handler() {
  static std::mutex install_mutex;
  std::lock_guard lock(install_mutex);
  XErrorHandler current = XSetErrorHandler(on_x_error);
  // XSetErrorHandler answers the handler it replaced. If that is already ours, storing it would
  // make on_x_error forward foreign errors to itself without end.
  if (current != on_x_error) g_previous_handler = current;
  XIOErrorHandler current_io = XSetIOErrorHandler(on_io_error);
  if (current_io != on_io_error) g_previous_io_handler = current_io;
}

bool is_builtin_output(const std::string& name) {
  // The match is anchored at the start: "eDP-1" counts as built in, "DP-1" does not.
  for (const char* prefix : {"eDP", "LVDS", "DSI"})
    if (name.starts_with(prefix)) return true;
  return false;
}

std::atomic<std::size_t> g_opened{0};

}  // namespace

std::size_t connections_opened() { return g_opened.load(); }

core::Expected<Connection> Connection::open() {
  install_error_handler();
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return core::fail(core::ErrorCode::not_available, "no X display (DISPLAY is not set)");
  Display* dpy = XOpenDisplay(name);
  if (!dpy) return core::fail(core::ErrorCode::not_available, std::string("cannot open X display ") + name);
  // A lost server must end this connection's work, not the whole program (Xlib's default).
  XSetIOErrorExitHandler(
      dpy,
      [](Display* lost, void*) {
        std::lock_guard lock(g_displays_mutex);
        g_lost_displays.insert(lost);
      },
      nullptr);
  g_opened.fetch_add(1);
  std::lock_guard lock(g_displays_mutex);
  g_our_displays.insert(dpy);
  return Connection(dpy);
}

Connection::~Connection() {
  // A moved-from Connection holds null; the object it was moved into closes the display.
  if (!dpy_) return;
  XCloseDisplay(dpy_);
  std::lock_guard lock(g_displays_mutex);
  g_our_displays.erase(dpy_);
  g_lost_displays.erase(dpy_);
}

bool Connection::lost() const {
  std::lock_guard lock(g_displays_mutex);
  return g_lost_displays.contains(dpy_);
}

int sync_and_take_error(Display* dpy) {
  // Requests are only buffered and their errors arrive later; the round trip makes Xlib deliver
  // them to on_x_error before the slot is read. False keeps queued events.
  XSync(dpy, False);
  return take_error();
}

int take_error() {
  int code = g_last_error;
  g_last_error = 0;
  return code;
}

// False lets the server create a name it does not know yet, so asking for an atom nobody has used
// still works.
Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

std::string atom_name(Display* dpy, Atom a) {
  // None is not a valid atom, and asking the server for its name would raise an X error.
  if (a == None) return {};
  char* text = XGetAtomName(dpy, a);
  if (!text) return {};
  std::string out(text);
  XFree(text);
  return out;
}

std::vector<Monitor> list_monitors(Display* dpy) {
  std::vector<Monitor> out;
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(dpy, &event_base, &error_base)) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
    for (int i = 0; monitors && i < count; ++i) {
      const auto& m = monitors[i];
      // Checked before the casts below, where a negative size would turn into a huge unsigned one.
      if (m.width <= 0 || m.height <= 0) continue;
      Monitor mon{m.x,
                  m.y,
                  static_cast<unsigned>(m.width),
                  static_cast<unsigned>(m.height),
                  m.primary != 0,
                  false,
                  atom_name(dpy, m.name)};
      mon.builtin = is_builtin_output(mon.name);
      out.push_back(std::move(mon));
    }
    if (monitors) XRRFreeMonitors(monitors);
  }
  // Reached without the extension, when the monitor query fails, and when every monitor was
  // skipped, so callers always get at least one entry.
  if (out.empty()) {
    int screen = DefaultScreen(dpy);
    out.push_back({0, 0, static_cast<unsigned>(DisplayWidth(dpy, screen)),
                   static_cast<unsigned>(DisplayHeight(dpy, screen)), true, false, "screen"});
  }
  return out;
}

bool has_xtest(Display* dpy) {
  int event_base, error_base, major, minor;
  return XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor);
}

Time server_time(Display* dpy, Window window) {
  Atom prop = atom(dpy, "_HALVON_TIMESTAMP");
  unsigned char zero = 0;
  // Appending zero bytes leaves the property as it is, yet the server still sends a PropertyNotify
  // carrying its current time.
  XChangeProperty(dpy, window, prop, XA_STRING, 8, PropModeAppend, &zero, 0);
  XEvent ev;
  if (wait_event(dpy, ev, 1000, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == prop;
      }))
    return ev.xproperty.time;
  // After one second without the event the answer is CurrentTime, which is 0; callers that need a
  // real timestamp have to check for it.
  return CurrentTime;
}

bool wait_readable(Display* dpy, int timeout_ms) {
  // poll sees only the socket, so a request still in Xlib's buffer would never get the answer
  // being waited for. Events Xlib has already queued do not wake it either; look at the queue
  // first.
  XFlush(dpy);
  pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
  return poll(&pfd, 1, timeout_ms) > 0;
}

}  // namespace cua_actions::x11
