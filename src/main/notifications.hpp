#pragma once
// Task-complete notifications through the desktop notification service, and the checks that
// decide whether the notification click handler is installed at start-up.
#include <expected>
#include <optional>
#include <string>

namespace app {

class Dispatcher;

// Whether the program runs as an installed application (as opposed to a development build).
bool is_running_from_macos_app_bundle();

// HALVON_FORCE_MACOS_NOTIFICATION_CENTER: true for yes, false for no, nullopt when unset or
// unrecognised.
std::optional<bool> parse_force_macos_notification_center_env();

// Why the notification click handler was not installed.
std::string macos_notification_center_skip_reason();

// Connects the click handler that brings the main window forward.
std::expected<void, std::string> install_macos_notification_delegate();

// Binds show_task_complete_notification and the language, keyboard and window commands.
void register_desktop_commands(Dispatcher& dispatcher);

}  // namespace app
