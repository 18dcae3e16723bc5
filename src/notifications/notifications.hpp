#pragma once
// Task-complete notifications through the desktop notification service, and the checks that
// decide whether the notification click handler is installed at start-up.
//
// On Linux the macOS notification centre is the freedesktop notification service on the session
// bus (org.freedesktop.Notifications): the "delegate" is our subscription to its ActionInvoked
// signal, "authorisation" is the service answering GetServerInformation, and a scheduled request
// is a Notify call with a "default" action, made one second later. The legacy centre is a plain
// Notify call without actions, and the last fallback runs `osascript` from PATH, as on macOS.
#include <expected>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace core {
class Dispatcher;
}

namespace notifications {

// Whether the program runs as an installed application rather than as a development build. The
// macOS rule (inside an ".app" bundle) becomes: no folder from the executable's own folder up to
// the root holds a "CMakeCache.txt", i.e. the executable does not sit in a CMake build tree. An
// installed copy (/usr/bin, /opt, a package) has none. False when the executable's path is unknown.
bool is_running_from_macos_app_bundle();

// HALVON_FORCE_MACOS_NOTIFICATION_CENTER: true for yes, false for no, nullopt when unset or
// unrecognised.
std::optional<bool> parse_force_macos_notification_center_env();

// Why the notification click handler was not installed.
std::string macos_notification_center_skip_reason();

// Connects the click handler that brings the main window forward. Idempotent.
core::Expected<void> install_macos_notification_delegate();

// The command: answers null, or an error text when every way of showing it failed in the call.
core::Result show_task_complete_notification(const std::string& title, const std::string& body);

// Binds show_task_complete_notification.
void register_commands(core::Dispatcher& dispatcher);

}  // namespace notifications
