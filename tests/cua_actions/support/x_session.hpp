#pragma once
// A private X server (Xvfb on a free display number) with the openbox window manager, for one
// test process. DISPLAY points at it while it lives.
#include <memory>
#include <string>

#include "child.hpp"

struct _XDisplay;

namespace cua_test {

class XSession {
 public:
  // Starts Xvfb with one screen of `width` x `height` and, unless told not to, openbox.
  XSession(unsigned width, unsigned height, bool window_manager = true);
  ~XSession();
  const std::string& display() const { return display_; }

 private:
  pid_t xvfb_ = -1;
  // The connection that checked the window manager, open while the session lives (see the .cpp).
  _XDisplay* probe_ = nullptr;
  std::unique_ptr<Child> wm_;
  std::string display_;
};

// Sends the CUA_TEST_MARK client message numbered `n` to `window` on a connection of its own to
// DISPLAY, and waits until the server has queued it for the window's owner.
void send_mark(unsigned long window, long n);

// Where the test programs are (the directory of this test executable).
std::string test_bin_dir();

}  // namespace cua_test
