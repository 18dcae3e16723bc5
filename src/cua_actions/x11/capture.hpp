#pragma once
// Reading screen pixels from the root window.
//
// One capture thread, started on first use and kept until the program exits, owns everything a
// screenshot needs of the X server: its connection and one shared-memory image kept between
// screenshots (setting up a fresh segment of tens of megabytes costs far more than the capture
// itself). Every other thread posts its work to that thread and waits for it, so the work that
// warms the capture (the start-up preparation) warms exactly the thread later screenshots run on.
#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace cua_actions::x11 {

// Pixels in B, G, R, X byte order (little-endian 0xXXRRGGBB), `stride` bytes per row, valid only
// during the call.
using PixelsUser = std::function<void(const uint8_t* pixels, unsigned width, unsigned height, size_t stride)>;

// What a job on the capture thread may ask of it. Valid only during the job.
class CaptureSession {
 public:
  virtual ~CaptureSession() = default;
  // The capture thread's own connection.
  virtual Display* display() = 0;
  // Captures the rectangle of the root window and hands it to `use`. False when it cannot be read
  // (a rectangle off the screen, a visual that is not 24/32-bit true colour, a lost server).
  virtual bool capture(int x, int y, unsigned width, unsigned height, const PixelsUser& use) = 0;
};

// Runs `job` on the capture thread, connected to the display named by DISPLAY, and waits for it.
// When the server goes away under the job, it runs once more on a new connection, so a job must
// set all of its outputs on every run. False when no connection could be opened (the job did not
// run) or the server was lost under both runs.
bool on_capture_thread(const std::function<void(CaptureSession&)>& job);

// Lets the capture thread finish the jobs already posted, closes its connection and joins it;
// later jobs are refused (on_capture_thread answers false). Called once, at exit.
void stop_capture_thread();

// Captures the rectangle of the root window of the display named by DISPLAY and hands it to
// `use`. False when it cannot be read (no display, a rectangle off the screen, a visual that is
// not 24/32-bit true colour). Runs on the capture thread.
bool capture_rect(int x, int y, unsigned width, unsigned height, const PixelsUser& use);

}  // namespace cua_actions::x11
