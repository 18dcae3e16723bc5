/*
 * Gives the notification interface fixed answers: no bundle, no forced setting, one constant skip
 * reason, an install that succeeds without connecting anything, and no commands bound.
 */
#include "notifications.hpp"

namespace app {

bool is_running_from_macos_app_bundle() { return false; }
std::optional<bool> parse_force_macos_notification_center_env() { return std::nullopt; }
std::string macos_notification_center_skip_reason() {
  return "Skipping macOS notification delegate: not running from an application bundle";
}
std::expected<void, std::string> install_macos_notification_delegate() { return {}; }
void register_desktop_commands(Dispatcher&) {}

}  // namespace app
