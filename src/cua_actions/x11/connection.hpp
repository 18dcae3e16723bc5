#pragma once
// A private Xlib connection for one piece of desktop work. Every caller opens its own, so no
// Display is ever shared between threads; X errors on our connections are recorded instead of
// ending the process (Xlib's default), while errors on other connections (GTK's) go to the
// handler that was installed before ours.
#include <X11/Xlib.h>

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace cua_actions::x11 {

class Connection {
 public:
  // Opens the display named by DISPLAY. Fails with a readable text when there is none.
  static core::Expected<Connection> open();

  Connection(Connection&& other) noexcept : dpy_(other.dpy_) { other.dpy_ = nullptr; }
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  ~Connection();

  Display* get() const { return dpy_; }
  operator Display*() const { return dpy_; }
  Window root() const { return DefaultRootWindow(dpy_); }
  // True once the server connection broke; every later request on it is a no-op.
  bool lost() const;

 private:
  explicit Connection(Display* dpy) : dpy_(dpy) {}
  Display* dpy_;
};

// How many connections this process has opened so far.
std::size_t connections_opened();

// Syncs with the server and answers the error code of the last failed request on this
// connection since the previous call (0 when none failed).
int sync_and_take_error(Display* dpy);

// The same without the sync, right after a request that waited for its reply: by then the
// server has answered every earlier request, so their errors are in.
int take_error();

Atom atom(Display* dpy, const char* name);
std::string atom_name(Display* dpy, Atom a);

// One physical monitor as XRandR reports it, in root-window pixels (X11 has no point/pixel split).
struct Monitor {
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  bool primary = false;
  bool builtin = false;  // an internal panel (eDP, LVDS, DSI outputs)
  std::string name;
};

// The active monitors in the server's order. Without XRandR monitors, the whole screen is one.
std::vector<Monitor> list_monitors(Display* dpy);

// Whether the XTest extension is there to take synthetic input.
bool has_xtest(Display* dpy);

// The server's current time, read through a property change on `window` (which must select
// PropertyChangeMask). Needed for selection ownership, which must not use CurrentTime.
Time server_time(Display* dpy, Window window);

// Waits up to `timeout_ms` for an event matching `pred` on `dpy`; answers true with it in `out`.
template <class Pred>
bool wait_event(Display* dpy, XEvent& out, int timeout_ms, Pred pred);

bool wait_readable(Display* dpy, int timeout_ms);

}  // namespace cua_actions::x11

#include "connection_wait.hpp"
