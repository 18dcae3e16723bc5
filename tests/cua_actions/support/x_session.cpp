#include "x_session.hpp"

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "xvfb.hpp"

namespace cua_test {
namespace {

using Clock = std::chrono::steady_clock;

// The 32-bit items of a property of the root window (empty when it is not set).
std::vector<long> root_property(Display* dpy, const char* name) {
  Atom type;
  int format;
  unsigned long items = 0, after;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, name, False), 0, 1024, False,
                         AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
      data && format == 32)
    out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
  if (data) XFree(data);
  return out;
}

bool window_manager_running(Display* dpy) { return !root_property(dpy, "_NET_SUPPORTING_WM_CHECK").empty(); }

bool client_listed(Display* dpy, Window w) {
  auto list = root_property(dpy, "_NET_CLIENT_LIST");
  return std::find(list.begin(), list.end(), static_cast<long>(w)) != list.end();
}

// Checks `done` again after every event on `dpy` (the root window selects PropertyChangeMask
// there, so every change of the window manager's root properties wakes it), until it holds or
// the deadline passes.
template <class Done>
bool wait_until(Display* dpy, Clock::time_point deadline, Done done) {
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
    if (done()) return true;
    while (!XPending(dpy)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
      poll(&pfd, 1, static_cast<int>(left.count()));
    }
  }
}

// The window manager is ready once it manages a new window. Openbox can drop a map request that
// arrives while it is still starting, so the probe is mapped again until it is managed.
//
// Openbox finishes with a window after the window is gone: it moves, resizes and reparents it by
// its id while it lets it go. The probe's id must not reach a test's window before that, so the
// probe's connection stays open for the session (a closed connection's ids go to the next client)
// and the session waits until openbox has dropped the probe from its client list, which it
// updates last.
bool window_manager_manages_windows(Display* dpy, Clock::time_point deadline) {
  Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
  bool managed = false;
  while (!managed && Clock::now() < deadline) {
    XUnmapWindow(dpy, probe);
    XMapWindow(dpy, probe);
    XSync(dpy, False);
    auto attempt_end = std::min(deadline, Clock::now() + std::chrono::seconds(1));
    managed = wait_until(dpy, attempt_end, [&] { return client_listed(dpy, probe); });
  }
  XDestroyWindow(dpy, probe);
  XSync(dpy, False);
  return managed && wait_until(dpy, deadline, [&] { return !client_listed(dpy, probe); });
}

}  // namespace

XSession::XSession(unsigned width, unsigned height, bool window_manager) {
  auto server = start_xvfb(std::to_string(width) + "x" + std::to_string(height) + "x24");
  xvfb_ = server.pid;
  display_ = server.display;
  setenv("DISPLAY", display_.c_str(), 1);
  if (!window_manager) return;
  // Watching the root window's properties from before openbox starts, so none of its changes is missed.
  probe_ = XOpenDisplay(display_.c_str());
  if (probe_) XSelectInput(probe_, DefaultRootWindow(probe_), PropertyChangeMask);
  wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"});
  if (!probe_ ||
      !wait_until(probe_, Clock::now() + std::chrono::seconds(15),
                  [&] { return window_manager_running(probe_); }) ||
      !window_manager_manages_windows(probe_, Clock::now() + std::chrono::seconds(20))) {
    if (probe_) XCloseDisplay(probe_);
    probe_ = nullptr;
    wm_.reset();
    kill(xvfb_, SIGTERM);
    waitpid(xvfb_, nullptr, 0);
    throw std::runtime_error("openbox did not come up on " + display_);
  }
  XSelectInput(probe_, DefaultRootWindow(probe_), NoEventMask);
  XSync(probe_, False);
}

XSession::~XSession() {
  if (probe_) XCloseDisplay(probe_);
  // The server goes first: openbox can miss a SIGTERM that comes between its last check and its
  // next wait, but it always ends when its display does.
  if (xvfb_ > 0) kill(xvfb_, SIGTERM);
  wm_.reset();
  if (xvfb_ > 0) {
    int status = 0;
    waitpid(xvfb_, &status, 0);
  }
}

void send_mark(unsigned long window, long n) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) throw std::runtime_error("cannot open the display to send a mark");
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dpy, "CUA_TEST_MARK", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = n;
  // With no event mask the event goes to the client that created the window.
  XSendEvent(dpy, window, False, NoEventMask, &ev);
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

std::string test_bin_dir() { return std::filesystem::canonical("/proc/self/exe").parent_path().string(); }

}  // namespace cua_test
