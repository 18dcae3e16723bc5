// The platform's commands: the native language, the keyboard input source, the main window's
// shadow, and stopping or restarting processes.
#include "core/bind.hpp"
#include "core/json_bytes.hpp"
#include "core/result.hpp"
#include "platform/keyboard_input_status.hpp"
#include "platform/main_window.hpp"
#include "platform/native_language.hpp"
#include "platform/platform.hpp"
#include "platform/process_control.hpp"

namespace platform {

using namespace core;

void activate_main_window(AppHandle& app) { app.activate_main_window(); }

// There is nothing to redraw here, so it succeeds without touching the handle, and a null one is
// fine.
core::Expected<void> refresh_macos_window_shadow(AppHandle*) { return {}; }

// The handlers share one shape: a failed step becomes the command's error, and success is answered
// with null. The keyboard query differs, as it answers with data and has no error branch.
void register_commands(Dispatcher& d) {
  bind<cmd::SetNativeAppLanguage>(d, [](cmd::SetNativeAppLanguage in, const CallContext&) -> Result {
    auto set = set_native_app_language(in.language);
    if (!set) return fail(set.error());
    return nullptr;
  });

  bind<cmd::GetKeyboardInputStatus>(d, [](cmd::GetKeyboardInputStatus, const CallContext&) -> Result {
    return to_json(get_keyboard_input_status());
  });

  bind<cmd::RefreshMacosWindowShadow>(d, [](cmd::RefreshMacosWindowShadow, const CallContext& ctx) -> Result {
    auto refreshed = refresh_macos_window_shadow(ctx.app);
    if (!refreshed) return fail(refreshed.error());
    return nullptr;
  });

  bind<cmd::StopProcess>(d, [](cmd::StopProcess in, const CallContext& ctx) -> Result {
    HALVON_TRY(state, core::require_state(ctx));
    std::optional<uint32_t> engine_pid;
    {
      // The engine's pid is copied under the lock, which is released before the stop begins.
      // Whoever else needs the mutex does not wait for a process to end.
      std::lock_guard lock(state->sidecar_pid_mutex);
      engine_pid = state->sidecar_pid;
    }
    auto stopped = stop_engine_process(in.pid, engine_pid);
    if (!stopped) {
      // The failure is also written to stderr, besides being returned to the caller.
      std::fprintf(stderr, "%s\n", stopped.error().message.c_str());
      return fail(stopped.error());
    }
    return nullptr;
  });

  bind<cmd::RestartApp>(d, [](cmd::RestartApp, const CallContext& ctx) -> Result {
    // restart_app takes a reference, so a null handle has to be turned away before it is
    // dereferenced.
    if (!ctx.app) return fail(core::ErrorCode::internal, "application handle is not available");
    auto restarted = restart_app(*ctx.app);
    if (!restarted) return fail(restarted.error());
    return nullptr;
  });
}

}  // namespace platform
