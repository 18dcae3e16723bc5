#include "app/setup.hpp"

#include <malloc.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/app_handle.hpp"
#include "core/build_flavor.hpp"
#include "core/dispatcher.hpp"
#include "core/guarded.hpp"
#include "core/runtime.hpp"
#include "cua_actions/cua_actions.hpp"
#include "logging/logging.hpp"
#include "notifications/notifications.hpp"
#include "platform/notify_dbus.hpp"
#include "platform/process_control.hpp"
#include "sidecar/sidecar.hpp"
#include "sidecar/start_hold.hpp"
#include "update/legacy_cleanup.hpp"
#include "update/update.hpp"

namespace app {

using namespace core;
namespace {

constexpr std::string_view kComponent = "desktop-app";
// How long the exit waits for commands still running before it ends the process under them.
constexpr std::chrono::milliseconds kRuntimeStopLimit{1000};
// How long the exit waits for the update jobs (a download ends at its next block, the legacy
// cleanup's wait at once; an install still running is left to the process's end).
constexpr std::chrono::milliseconds kUpdateStopLimit{1000};

void install_notification_delegate() {
  auto installed = notifications::install_macos_notification_delegate();
  if (installed)
    logging::log_with_level(logging::kInfo, kComponent, "notification.macos.delegate_installed",
                            "Installed macOS UNUserNotificationCenter delegate during setup");
  else
    logging::log_with_level(
        logging::kWarn, kComponent, "notification.macos.delegate_install_failed",
        "Failed to install macOS notification delegate during setup: " + installed.error().message);
}

// The longest the engine's start waits for the window.
constexpr std::chrono::milliseconds kEngineHoldLimit{5000};
// At most this many processors, the engine's start and the window's first paint compete.
constexpr int kFewProcessors = 2;

int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

// A wait of the engine host from the environment (milliseconds), for tests that must not wait
// the full time; unset or unreadable leaves the default.
// Tests shorten these waits; a production build keeps its own.
void take_wait_from_env(const char* name, std::chrono::milliseconds& wait) {
  const char* text = core::build::test_switch(name);
  if (!text || !*text) return;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  constexpr long long kMaxMs = 3'600'000;
  if (*end != '\0' || value < 0 || value > kMaxMs) return;
  wait = std::chrono::milliseconds(value);
}

}  // namespace

void keep_freed_memory_for_reuse() {
  // By default the allocator maps every block over 128 KiB on its own and unmaps it when freed,
  // and gives the top of a heap back as soon as it is free. Only after a large block is freed
  // does it raise both limits, and a call that frees several at once (the files of a log
  // export, each several MiB) still gives them back. A large answer then pays for its memory
  // anew every time: the system hands out each page of it zeroed, one fault at a time, which
  // on a virtual machine can cost more than the work itself. These are the limits the
  // allocator would end up at by itself (blocks up to 32 MiB from the heap, up to 64 MiB of
  // free heap kept), set from the start.
  (void)::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  (void)::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

void give_back_start_up_memory() {
  // The limits stay as they are: a large answer later still finds its memory kept after the first.
  (void)::malloc_trim(0);
}

void hold_engine_for_window(bool by_processors) {
  std::chrono::milliseconds limit = kEngineHoldLimit;
  if (const char* given = core::build::test_switch("HALVON_TEST_ENGINE_START_HOLD"); given && *given) {
    if (std::string_view(given) == "off") return;
    take_wait_from_env("HALVON_TEST_ENGINE_START_HOLD", limit);
  } else {
    int processors = usable_processors();
    if (!by_processors || processors <= 0 || processors > kFewProcessors) return;
  }
  sidecar::hold_engine_start(limit);
}

void report_failures_to_log() {
  core::set_failure_reporter([](std::string_view where, std::string_view what) {
    std::string text = std::string(where) + " failed: " + std::string(what);
    std::fprintf(stderr, "%s\n", text.c_str());
    logging::log_with_level(logging::kError, kComponent, "app.callback_failed", text);
  });
}

void run_app_setup(AppHandle& app, Dispatcher& dispatcher, const SetupHooks& hooks) {
  auto queue = std::make_shared<EngineQueue>(kEngineQueueCapacity);
  MACOS_APP_HANDLE.set_once(&app);
  update::cleanup_legacy_macos_apps_async();

  if (notifications::is_running_from_macos_app_bundle() &&
      notifications::parse_force_macos_notification_center_env() != false) {
    // Connecting to the session bus may take up to its time-out: not on the main thread.
    core::runtime::spawn(install_notification_delegate);
  } else {
    logging::log_with_level(logging::kWarn, kComponent, "notification.macos.delegate_skipped_disabled",
                            notifications::macos_notification_center_skip_reason());
  }

  auto state = std::make_shared<AppState>(queue);
  take_wait_from_env("HALVON_ENGINE_SEND_WAIT_MS", state->engine_send_wait);
  take_wait_from_env("HALVON_ENGINE_PING_INTERVAL_MS", state->engine_ping_interval);
  take_wait_from_env("HALVON_ENGINE_PING_DEADLINE_MS", state->engine_ping_deadline);
  queue->set_stall_limit(state->engine_send_wait);
  dispatcher.set_state(state);
  state = dispatcher.state();

  core::Expected<void> registered =
      hooks.register_shortcut ? hooks.register_shortcut(kAbortShortcut)
                              : core::fail(core::ErrorCode::not_available, "no window shell is running");
  if (registered) {
    logging::log_with_level(logging::kInfo, kComponent, "shortcut.registered",
                            "Registered Cmd/Ctrl+Shift+2 abort shortcut");
  } else {
    std::fprintf(stderr, "Failed to register global shortcut Cmd+Shift+2: %s\n",
                 registered.error().message.c_str());
    logging::log_with_level(logging::kWarn, kComponent, "shortcut.register_failed",
                            "Failed to register Cmd/Ctrl+Shift+2: " + registered.error().message);
  }

  sidecar::start_supervisor(app, state);
}

void on_global_shortcut(AppHandle& app, std::string_view shortcut, bool pressed) {
  if (!pressed) return;
  std::string text = "Global shortcut pressed: " + std::string(shortcut);
  std::fprintf(stderr, "%s\n", text.c_str());
  logging::log_with_level(logging::kInfo, kComponent, "shortcut.pressed", text);
  app.emit("global:abort-cua", nlohmann::json::object());
}

void on_app_exit(Dispatcher& dispatcher) {
  // From here on the engine's end is expected: no crash report, no restart.
  sidecar::begin_shutdown();
  auto state = dispatcher.state();
  if (!state) return;
  std::lock_guard lock(state->sidecar_pid_mutex);
  auto pid = state->sidecar_pid;
  state->sidecar_pid.reset();
  if (!pid) return;
  std::string text = "App exiting \u2014 killing sidecar PID " + std::to_string(*pid);
  std::fprintf(stderr, "%s\n", text.c_str());
  logging::log_with_level(logging::kInfo, kComponent, "app.exit.kill_sidecar", text);
  platform::kill_pid(*pid);
}

}  // namespace app

namespace app {

void stop_background_work() {
  sidecar::stop_supervisor();
  cua_actions::stop_background_work();
  update::stop_background_work(kUpdateStopLimit);
  // Notification calls still running on the task pool are cut short, so the pool stops promptly.
  platform::notify::shutdown();
  core::runtime::shutdown(kRuntimeStopLimit);
}

}  // namespace app
