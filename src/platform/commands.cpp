// The platform's commands: the native language, the keyboard input source, the main window's
// shadow, and stopping or restarting processes.
#include "core/args.hpp"
#include "core/dispatcher.hpp"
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

core::Expected<void> refresh_macos_window_shadow(AppHandle*) { return {}; }

void register_commands(Dispatcher& d) {
  d.bind("set_native_app_language", [](const json& a, const CallContext& ctx) -> Result {
    HALVON_TRY(language, args::required<std::string>(a, "language", ctx.command));
    auto set = set_native_app_language(language);
    if (!set) return fail(set.error());
    return nullptr;
  });

  d.bind("get_keyboard_input_status",
         [](const json&, const CallContext&) -> Result { return to_json(get_keyboard_input_status()); });

  d.bind("refresh_macos_window_shadow", [](const json&, const CallContext& ctx) -> Result {
    auto refreshed = refresh_macos_window_shadow(ctx.app);
    if (!refreshed) return fail(refreshed.error());
    return nullptr;
  });

  d.bind("stop_process", [](const json& a, const CallContext& ctx) -> Result {
    HALVON_TRY(pid, args::required<uint32_t>(a, "pid", ctx.command));
    HALVON_TRY(state, core::require_state(ctx));
    std::optional<uint32_t> engine_pid;
    {
      std::lock_guard lock(state->sidecar_pid_mutex);
      engine_pid = state->sidecar_pid;
    }
    auto stopped = stop_engine_process(pid, engine_pid);
    if (!stopped) {
      std::fprintf(stderr, "%s\n", stopped.error().message.c_str());
      return fail(stopped.error());
    }
    return nullptr;
  });

  d.bind("restart_app", [](const json&, const CallContext& ctx) -> Result {
    if (!ctx.app) return fail(core::ErrorCode::internal, "application handle is not available");
    auto restarted = restart_app(*ctx.app);
    if (!restarted) return fail(restarted.error());
    return nullptr;
  });
}

}  // namespace platform
