#pragma once
// Finding and starting applications: processes by name from /proc, windows by class, and
// launching through the desktop entries (the freedesktop counterpart of the app bundle).
#include <expected>
#include <string>

typedef struct _XDisplay Display;

namespace cua_actions {

// The lowest pid among the current user's processes whose name equals `name`, ignoring ASCII
// case (the kernel's 15-byte name, or the program file's name when that one is cut short);
// -1 when none. Names are compared as plain text, never as a pattern.
long find_process_by_name(const std::string& name);

// The pid of the first managed window whose WM_CLASS contains `name` (ignoring ASCII case);
// -1 when none.
long find_window_pid_by_class(Display* dpy, const std::string& name);

struct LaunchError {
  bool cannot_start = false;  // the launcher itself did not run, as opposed to refusing the app
  std::string text;
};

// Starts the application of the desktop entry named `name` (by id, name or program) without
// waiting for it. Answers the launched pid (0 when the launch went through D-Bus).
std::expected<long, LaunchError> launch_desktop_app(const std::string& name);

}  // namespace cua_actions
