#pragma once
// The fallbacks of the task-complete notification: the plain ("legacy") notification, then
// `osascript` with two scripts.
#include <expected>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace notifications {

inline constexpr std::string_view kNotifyComponent = "desktop-app";

// Logs the reason under `event`, then tries the legacy notification and `osascript`. Nothing, or
// the combined error text when everything failed.
core::Expected<void> fallback_to_macos_osascript(const std::string& title, const std::string& body,
                                                 std::string_view event, const std::string& reason);

// One `osascript` run: "-e <script> -- <title> <body>" with LANG and LC_ALL set to en_US.UTF-8.
core::Expected<void> show_macos_task_complete_notification_fallback(const std::string& title,
                                                                    const std::string& body,
                                                                    const std::string& script);

// Script A shows the notification through System Events; script B directly.
std::string osascript_notification_script(bool through_system_events);

}  // namespace notifications
