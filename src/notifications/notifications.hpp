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
#include <functional>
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

// Hands a flow to the thread it runs on; false when that thread takes no more work.
using FlowHandOver = std::function<bool(std::function<void()>)>;

// The command's end on the notification-centre path: logs that authorisation is requested and
// that the command has finished, then hands the authorisation flow to `hand_over` (the
// notification thread in the program). The flow's records therefore follow the command's, however
// soon it runs. Answers null.
core::Result request_authorization_after_answer(const std::string& title, const std::string& body,
                                                const FlowHandOver& hand_over);

// Binds show_task_complete_notification.
void register_commands(core::Dispatcher& dispatcher);

}  // namespace notifications
