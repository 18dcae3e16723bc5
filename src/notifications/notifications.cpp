#include "notifications/notifications.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "core/app_handle.hpp"
#include "core/bind.hpp"
#include "core/text.hpp"
#include "logging/logging.hpp"
#include "notifications/fallback.hpp"
#include "platform/notify_dbus.hpp"

namespace notifications {

using namespace core;
namespace {

namespace notify = platform::notify;

constexpr std::string_view kCentreUnavailable = "failed to access UNUserNotificationCenter";
// The request fires after this delay, as a one-shot time-interval trigger would.
constexpr std::chrono::milliseconds kTriggerDelay{1000};
// A freedesktop sound-theme name: the usual sound of a new message.
constexpr const char* kDefaultSound = "message-new-instant";

void log(int level, std::string_view event, const std::string& text) {
  logging::log_with_level(level, kNotifyComponent, event, text);
}

// The service's ids of the notifications we scheduled: only their clicks are ours.
struct ScheduledIds {
  // Guards ids, which the delayed send fills and the click handler reads.
  std::mutex mutex;
  std::set<uint32_t> ids;
};
// Created on first use and deliberately not deleted, so a callback that runs while the program
// exits still finds a live mutex and set.
ScheduledIds& scheduled_ids() {
  static ScheduledIds* s = new ScheduledIds;
  return *s;
}

// The user clicked one of our notifications.
void notification_did_receive_response(uint32_t id, const std::string& action) {
  // "default" is the one action our scheduled notifications carry; another key is not a click on
  // them.
  if (action != "default") return;
  {
    // The lock covers the lookup alone and is released before the window is activated, so
    // application code does not run while it is held. Ids of plain fallback notifications are not
    // recorded, so they are ignored here.
    std::lock_guard lock(scheduled_ids().mutex);
    if (!scheduled_ids().ids.contains(id)) return;
  }
  AppHandle* handle = MACOS_APP_HANDLE.get();
  if (!handle) {
    log(logging::kWarn, "notification.task_complete.macos.click_focus_window_missing_handle",
        "Cannot focus main window from notification click because app handle is missing");
    return;
  }
  handle->activate_main_window();
  log(logging::kInfo, "notification.task_complete.macos.click_focus_window",
      "Focused main window from macOS notification click");
}

// Milliseconds since the epoch as decimal text. The cast cuts off fractions, so 1.2345 s gives
// "1234", and a clock set before the epoch gives "0" rather than a minus sign in the identifier.
std::string now_millis_text() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long ms = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return std::to_string(ms);
}

// Schedules the notification and answers its identifier at once; the service's own answer comes
// later, on the notification thread, and a failure there is only logged.
core::Expected<std::string> schedule_macos_task_complete_notification(const std::string& title,
                                                                      const std::string& body) {
  // Checked before posting because this is the last point where the caller can still learn of a
  // failure and use a fallback.
  if (!notify::is_connected())
    return core::fail(core::ErrorCode::not_available, std::string(kCentreUnavailable));
  // This text identifies the request in our log records. It is separate from the numeric id that
  // the service returns and that clicks are matched against.
  std::string identifier = "halvon-task-complete-" + now_millis_text();
  notify::Notification n{"Halvon", title, body, {{"default", "Open"}}, kDefaultSound};
  // The task runs after this function has returned, so it holds its own copies of the notification
  // and the identifier.
  notify::post(
      [n, identifier] {
        auto sent = notify::send(n);
        if (!sent) {
          log(logging::kWarn, "notification.task_complete.macos.request_completion_failed",
              "macOS task-complete notification completion handler returned error for " + identifier + ": " +
                  sent.error().message);
          return;
        }
        // The service assigns the id during the send, so it can be recorded only once the send has
        // succeeded.
        std::lock_guard lock(scheduled_ids().mutex);
        scheduled_ids().ids.insert(*sent);
      },
      kTriggerDelay);
  return identifier;
}

// Only writes the record; showing the notification another way is left to the caller.
void handle_macos_notification_permission_blocked(const std::string& reason) {
  log(logging::kWarn, "notification.task_complete.macos.permission_blocked",
      "macOS notification permission blocked: " + reason +
          ". System prompt cannot be re-shown after denial; user must re-enable in System Settings.");
}

// The answer to the authorisation request. A desktop notification service asks the user nothing,
// so an answering service counts as granted and there is no "denied" answer here.
void on_authorization_answer(const std::string& title, const std::string& body,
                             const core::Expected<std::string>& answer) {
  // Without an answer there is no point in scheduling, so the flow goes straight to the fallbacks.
  // Their result is discarded because the command has already answered; they log their own
  // outcome.
  if (!answer) {
    std::string t = "failed to request macOS notification authorization: " + answer.error().message;
    log(logging::kWarn, "notification.task_complete.macos.authorization_failed", t);
    handle_macos_notification_permission_blocked(t);
    (void)fallback_to_macos_osascript(title, body, "notification.task_complete.macos.authorization_failed",
                                      t);
    return;
  }
  log(logging::kInfo, "notification.task_complete.macos.authorization_granted",
      "macOS notification authorization granted");
  log(logging::kInfo, "notification.task_complete.macos.request_adding",
      "Submitting task-complete notification via UNUserNotificationCenter");
  auto scheduled = schedule_macos_task_complete_notification(title, body);
  // Only a lost connection ends up here. A send that fails later does not, and so starts no
  // fallback.
  if (!scheduled) {
    // Trimmed first so that a message of nothing but white space counts as no detail and does not
    // leave a dangling colon.
    std::string detail(core::text::trim(scheduled.error().message));
    std::string t = detail.empty() ? "macOS task-complete notification submission failed without detail"
                                   : "macOS task-complete notification submission failed: " + detail;
    (void)fallback_to_macos_osascript(title, body, "notification.task_complete.macos.request_failed", t);
    return;
  }
  // Success here means that the send has been posted with its delay, not that the notification is
  // on screen.
  log(logging::kInfo, "notification.task_complete.macos.request_succeeded",
      "macOS task-complete notification scheduled request " + *scheduled);
}

// Runs on the notification thread, after the command has answered.
void request_macos_notification_authorization(const std::string& title, const std::string& body) {
  // The command connected earlier on its own thread, but this runs later, so the connection is
  // looked at again before the service is asked anything.
  if (!notify::is_connected()) {
    std::string t = "failed to request macOS notification authorization: " + std::string(kCentreUnavailable);
    (void)fallback_to_macos_osascript(title, body, "notification.task_complete.macos.authorization_failed",
                                      t);
    return;
  }
  on_authorization_answer(title, body, notify::server_name());
}

// Walks upwards from the executable's folder. For /home/me/build/bin/app it looks in
// /home/me/build/bin, then /home/me/build, and stops with true at the first CMakeCache.txt.
bool is_build_tree(const std::filesystem::path& exe) {
  std::error_code ec;
  for (auto dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    // The error-code form does not throw: a folder that cannot be examined counts as having no
    // such file, and the walk goes on.
    if (std::filesystem::exists(dir / "CMakeCache.txt", ec)) return true;
    // The parent of the root is the root itself, so without this break the loop would not end.
    if (dir == dir.root_path()) break;
  }
  return false;
}

}  // namespace

bool is_running_from_macos_app_bundle() {
  std::error_code ec;
  // On Linux this link names the running executable. If it cannot be read the answer is false,
  // which sends the command to the fallbacks.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return false;
  return !is_build_tree(exe);
}

std::optional<bool> parse_force_macos_notification_center_env() {
  const char* raw = std::getenv("HALVON_FORCE_MACOS_NOTIFICATION_CENTER");
  // Text that is not valid UTF-8 is treated like an unset variable, before any trimming or
  // comparing.
  if (!raw || !core::text::is_valid(raw)) return std::nullopt;
  // Case and surrounding white space do not matter: " Yes " becomes "yes" and gives true, while
  // "2" matches neither list and gives nullopt.
  std::string v = core::text::ascii_lower(core::text::trim(raw));
  if (v == "1" || v == "true" || v == "yes") return true;
  if (v == "0" || v == "false" || v == "no") return false;
  return std::nullopt;
}

// Meant for a caller that has already decided to skip, since the second text is returned without
// reading the variable. The checks follow the command's order, so a development run is named as
// the reason even if the variable also says no.
std::string macos_notification_center_skip_reason() {
  if (!is_running_from_macos_app_bundle())
    return "Skipping macOS UNUserNotificationCenter because the app is not running from an installed app "
           "bundle "
           "(development run).";
  return "Skipping macOS UNUserNotificationCenter because HALVON_FORCE_MACOS_NOTIFICATION_CENTER disabled "
         "it.";
}

core::Expected<void> install_macos_notification_delegate() {
  // Set before connecting, so that the handler is in place by the time a click can arrive.
  notify::set_action_handler(notification_did_receive_response);
  if (!notify::connect()) return core::fail(core::ErrorCode::not_available, std::string(kCentreUnavailable));
  return {};
}

Result show_task_complete_notification(const std::string& raw_title, const std::string& raw_body) {
  std::string title(core::text::trim(raw_title));
  std::string body(core::text::trim(raw_body));
  // Only the lengths are logged, not what the notification says.
  log(logging::kInfo, "notification.task_complete.requested",
      "Task completion notification requested (title_len=" + std::to_string(core::text::scalar_count(title)) +
          ", body_len=" + std::to_string(core::text::scalar_count(body)) + ")");

  // Turns "nothing or an error" into the command's answer: null on success, the error otherwise.
  auto answer = [](core::Expected<void> r) -> Result {
    if (!r) return fail(std::move(r.error()));
    return nullptr;
  };
  // The comparison holds only for an explicit no; nullopt and true both pass. A yes does not lift
  // the first condition, so a build-tree run still takes the fallback. That fallback runs within
  // the call, so its failure reaches the caller.
  if (!is_running_from_macos_app_bundle() || parse_force_macos_notification_center_env() == false)
    return answer(fallback_to_macos_osascript(title, body,
                                              "notification.task_complete.macos.skipped_non_bundle",
                                              macos_notification_center_skip_reason()));

  // Needed before the flow is posted, since the flow expects a connection. A failure here can
  // still be answered directly.
  if (auto installed = install_macos_notification_delegate(); !installed)
    return answer(fallback_to_macos_osascript(
        title, body, "notification.task_complete.macos.delegate_failed",
        "failed to install macOS notification delegate: " + installed.error().message));

  return request_authorization_after_answer(
      title, body, [](std::function<void()> flow) { return notify::post(std::move(flow)); });
}

// The flow is given copies of title and body, because it may run after the caller's strings are
// gone. Passing the hand-over in leaves the choice of thread to the caller, while the order of
// records is fixed here.
Result request_authorization_after_answer(const std::string& title, const std::string& body,
                                          const FlowHandOver& hand_over) {
  log(logging::kInfo, "notification.task_complete.macos.authorization_requesting",
      "Requesting macOS notification authorization asynchronously");
  // The command's last record is written before the flow leaves this thread: the notification
  // thread may run it at once, and its records must still come after this one. A hand-over
  // refused at exit drops the flow, as every task still waiting on that thread is dropped.
  log(logging::kInfo, "notification.task_complete.completed",
      "Task completion notification command finished");
  (void)hand_over([title, body] { request_macos_notification_authorization(title, body); });
  // Null whether or not the flow was accepted; the command's answer does not report on the
  // notification itself.
  return nullptr;
}

}  // namespace notifications

namespace notifications {

// The handler needs nothing from the call context: a later click finds the window through
// MACOS_APP_HANDLE instead.
void register_commands(core::Dispatcher& d) {
  core::bind<core::cmd::ShowTaskCompleteNotification>(
      d, [](core::cmd::ShowTaskCompleteNotification in, const core::CallContext&) -> core::Result {
        return show_task_complete_notification(in.title, in.body);
      });
}

}  // namespace notifications
