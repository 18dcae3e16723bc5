#pragma once
// The takeover overlay as an X window: a glowing frame around one monitor with a light that
// runs along it. Without a compositor nothing can be translucent, so the window is shaped to the
// frame alone (the desktop stays visible, also in screenshots) and takes no input.
#include <expected>
#include <string>

#include "core/result.hpp"

namespace cua_actions::x11 {

// Creates the overlay or moves the existing one to the rectangle, raises and shows it.
core::Expected<void> show_overlay_window(int x, int y, unsigned width, unsigned height);

// Closes the overlay; answers whether one was open.
bool close_overlay_window();

bool overlay_window_exists();

}  // namespace cua_actions::x11
