#pragma once
// Reading screen pixels from the root window.
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace cua_actions::x11 {

// Pixels in B, G, R, X byte order (little-endian 0xXXRRGGBB), `stride` bytes per row.
struct Capture {
  unsigned width = 0;
  unsigned height = 0;
  size_t stride = 0;
  std::vector<uint8_t> pixels;
};

// Captures the root-window rectangle through shared memory when the server offers it, else
// through XGetImage. Nothing when the rectangle cannot be read or the visual is not 24/32-bit
// true colour.
std::optional<Capture> capture_rect(Display* dpy, int x, int y, unsigned width, unsigned height);

}  // namespace cua_actions::x11
