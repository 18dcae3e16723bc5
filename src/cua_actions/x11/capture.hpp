#pragma once
// Reading screen pixels from the root window.
//
// Full-screen captures go through one shared-memory image that is kept between screenshots:
// setting up a fresh segment of tens of megabytes costs far more than the capture itself.
#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace cua_actions::x11 {

// Pixels in B, G, R, X byte order (little-endian 0xXXRRGGBB), `stride` bytes per row, valid only
// during the call.
using PixelsUser = std::function<void(const uint8_t* pixels, unsigned width, unsigned height, size_t stride)>;

// Captures the rectangle of the root window of the display named by DISPLAY and hands it to
// `use`. False when it cannot be read (no display, a rectangle off the screen, a visual that is
// not 24/32-bit true colour). Thread-safe; captures run one at a time.
bool capture_rect(int x, int y, unsigned width, unsigned height, const PixelsUser& use);

// Runs `use` on the capture's own connection (opened when needed), so that what a screenshot
// asks of the server before capturing (the display list) needs no connection of its own. False
// when no connection could be opened. Runs one at a time with the captures.
bool with_capture_display(const std::function<void(Display*)>& use);

}  // namespace cua_actions::x11
