#include "x_session.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace cua_test {
namespace {

bool window_manager_running(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
  bool running = false;
  if (check != None) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, AnyPropertyType, &type, &format,
                           &items, &after, &data) == Success &&
        items > 0)
      running = true;
    if (data) XFree(data);
  }
  XCloseDisplay(dpy);
  return running;
}

// The window manager is ready once it frames a new window. Openbox can drop a map request that
// arrives while it is still starting, so the probe is mapped again until it is framed.
bool window_manager_frames_windows(const std::string& display, std::chrono::seconds limit) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
  bool framed = false;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (int attempt = 0; !framed && std::chrono::steady_clock::now() < deadline; ++attempt) {
    XUnmapWindow(dpy, probe);
    XMapWindow(dpy, probe);
    XSync(dpy, False);
    for (int i = 0; i < 20 && !framed; ++i) {
      Window root, parent, *children = nullptr;
      unsigned count = 0;
      if (XQueryTree(dpy, probe, &root, &parent, &children, &count)) framed = parent != root;
      if (children) XFree(children);
      if (!framed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  XDestroyWindow(dpy, probe);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return framed;
}

}  // namespace

XSession::XSession(unsigned width, unsigned height, bool window_manager) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  if (!getenv("CUA_TEST_XVFB_LOG")) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> argv = {"Xvfb", "-displayfd", "3",   "-screen", "0",
                                   screen, "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) throw std::runtime_error("cannot start Xvfb");
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(&pfd, 1, 200) <= 0) continue;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not report its display");
  display_ = ":" + number.substr(0, number.find('\n'));
  setenv("DISPLAY", display_.c_str(), 1);
  if (!window_manager) return;
  wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"});
  for (int i = 0; i < 300 && !window_manager_running(display_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!window_manager_running(display_) ||
      !window_manager_frames_windows(display_, std::chrono::seconds(20))) {
    wm_.reset();
    kill(xvfb_, SIGTERM);
    waitpid(xvfb_, nullptr, 0);
    throw std::runtime_error("openbox did not come up on " + display_);
  }
}

XSession::~XSession() {
  wm_.reset();
  if (xvfb_ > 0) {
    kill(xvfb_, SIGTERM);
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
