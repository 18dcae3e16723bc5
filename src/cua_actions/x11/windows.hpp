#pragma once
// Top-level application windows through EWMH: finding them by process, reading and changing
// their placement, and activating them. The window manager carries the requests out.
#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace cua_actions::x11 {

// The managed windows in the window manager's stacking-independent order (_NET_CLIENT_LIST).
std::vector<Window> client_windows(Display* dpy);

std::optional<long> window_pid(Display* dpy, Window w);
// The two WM_CLASS strings (instance, class), empty when unset.
std::vector<std::string> window_class(Display* dpy, Window w);
std::string window_title(Display* dpy, Window w);

// The first managed window of process `pid`, if any.
std::optional<Window> window_of_pid(Display* dpy, long pid);

// The window the window manager reports as active.
std::optional<Window> active_window(Display* dpy);

bool is_fullscreen(Display* dpy, Window w);
void set_fullscreen(Display* dpy, Window w, bool on);

// Outer size of a window as the application set it.
std::optional<std::pair<unsigned, unsigned>> window_size(Display* dpy, Window w);

// Asks the window manager to move (and, with a size, resize) the window; gravity is static so the
// position is that of the client area's frame origin.
void move_resize(Display* dpy, Window w, int x, int y, std::optional<std::pair<unsigned, unsigned>> size);

// Asks the window manager to raise and focus the window, as a pager would.
void activate(Display* dpy, Window w);

}  // namespace cua_actions::x11
