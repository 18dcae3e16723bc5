/*
 * Tries up to three ways of showing a task-complete notification and stops at the first that
 * works: a plain message through the desktop notification service, osascript through System
 * Events, then osascript directly. fallback_to_macos_osascript drives the chain on the calling
 * thread and logs each change of course, starting with the caller's reason for being here. The
 * helpers below it do not log: they put what went wrong into the returned error, and the driver
 * decides what to record and what to pass on.
 */
#include "notifications/fallback.hpp"

#include <cerrno>
#include <cstring>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "logging/logging.hpp"
#include "platform/notify_dbus.hpp"

namespace notifications {

using namespace core;
namespace {

void fallback_log(int level, std::string_view event, const std::string& text) {
  logging::log_with_level(level, kNotifyComponent, event, text);
}

// The legacy centre: a plain notification without actions (nothing to click) and without sound.
core::Expected<void> deliver_legacy_notification(const std::string& title, const std::string& body) {
  // The connection has to be there before anything is sent. A refusal here has no further detail,
  // so it gets a fixed code and text, while a failed send below keeps the service's own code and
  // message.
  if (!platform::notify::connect())
    return core::fail(core::ErrorCode::not_available, "failed to access NSUserNotificationCenter");
  auto sent = platform::notify::send({"Halvon", title, body, {}, ""});
  if (!sent)
    return core::fail(sent.error().code,
                      "failed to access NSUserNotificationCenter: " + sent.error().message);
  return {};
}

}  // namespace

// The script text depends on the flag alone. Title and body are read from argv when it runs, so
// quotes or line breaks in them cannot change the script.
std::string osascript_notification_script(bool through_system_events) {
  // Both variables start as empty strings and are replaced only if the argument exists: with one
  // argument the title is set and the body stays "".
  std::string script =
      "\n"
      "on run argv\n"
      "set notifyTitle to \"\"\n"
      "set notifyBody to \"\"\n"
      "if (count of argv) > 0 then set notifyTitle to item 1 of argv\n"
      "if (count of argv) > 1 then set notifyBody to item 2 of argv\n";
  if (through_system_events)
    script +=
        "tell application \"System Events\"\n"
        "  display notification notifyBody with title notifyTitle sound name \"default\"\n"
        "end tell\n";
  else
    script += "display notification notifyBody with title notifyTitle sound name \"default\"\n";
  script += "end run\n";
  return script;
}

core::Expected<void> show_macos_task_complete_notification_fallback(const std::string& title,
                                                                    const std::string& body,
                                                                    const std::string& script) {
  // Looked up on PATH here, so that a missing tool reads as "cannot be started" and not as a
  // failure of the program that sets its environment.
  auto osascript = core::paths::find_in_path("osascript");
  if (!osascript)
    return core::fail(core::errno_error(
        ENOENT, "failed to run osascript for macOS notification: " + std::string(std::strerror(ENOENT))));
  // Title and body travel as arguments, never inside the script text.
  auto run = run_capture({"env", "LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8", osascript->string(), "-e", script,
                          "--", title, body});
  // An error here means there is no exit status to judge, unlike the non-zero status handled
  // below.
  if (!run)
    return core::fail(run.error().code,
                      "failed to run osascript for macOS notification: " + run.error().message);
  if (run->exit_status == 0) return {};
  // The tool's stderr is arbitrary bytes, so it is repaired before trimming. The result is copied
  // into a string within the same expression, while the repaired temporary still exists.
  std::string err(core::text::trim(core::text::repaired(run->err)));
  if (!err.empty()) return core::fail(core::ErrorCode::failed, "macOS fallback notification failed: " + err);
  return core::fail(core::ErrorCode::failed, "failed to show macOS fallback task-complete notification");
}

core::Expected<void> fallback_to_macos_osascript(const std::string& title, const std::string& body,
                                                 std::string_view event, const std::string& reason) {
  fallback_log(logging::kWarn, event, reason);
  auto legacy = deliver_legacy_notification(title, body);
  if (legacy) {
    fallback_log(logging::kInfo, "notification.task_complete.macos.fallback_legacy_succeeded",
                 "macOS NSUserNotificationCenter fallback task-complete notification succeeded");
    return {};
  }
  fallback_log(
      logging::kWarn, "notification.task_complete.macos.fallback_legacy_failed",
      "macOS NSUserNotificationCenter fallback failed; continuing with osascript: " + legacy.error().message);
  fallback_log(logging::kInfo, "notification.task_complete.macos.fallback_osascript",
               "Falling back to osascript for task-complete notification");

  // Each attempt looks up osascript again and runs it to its end, so the second script starts only
  // after the first has failed.
  auto first =
      show_macos_task_complete_notification_fallback(title, body, osascript_notification_script(true));
  if (!first) {
    auto second =
        show_macos_task_complete_notification_fallback(title, body, osascript_notification_script(false));
    if (!second) {
      std::string text =
          "macOS fallback notification failed after primary path error: " + first.error().message +
          "; secondary attempt failed: " + second.error().message;
      fallback_log(logging::kError, "notification.task_complete.macos.fallback_failed", text);
      // The code comes from the last attempt, while the text carries both osascript errors. The
      // plain notification's error is not part of it and is found only in the log record above.
      return core::fail(second.error().code, text);
    }
  }
  // Reached when either script exited with 0.
  fallback_log(logging::kInfo, "notification.task_complete.macos.fallback_succeeded",
               "macOS fallback task-complete notification succeeded");
  return {};
}

}  // namespace notifications
