// The core's desktop commands: task-complete notifications, the native language, the keyboard
// input source and the main window's shadow.
#include "args.hpp"
#include "dispatcher.hpp"
#include "keyboard_input_status.hpp"
#include "main_window.hpp"
#include "native_language.hpp"
#include "notifications.hpp"

namespace app {

// Forwards to the handle's own method, so a caller needs nothing but the AppHandle.
void activate_main_window(AppHandle& app) { app.activate_main_window(); }

// Does nothing and succeeds for whatever handle it is given, null included.
std::expected<void, std::string> refresh_macos_window_shadow(AppHandle*) { return {}; }

void register_desktop_commands(Dispatcher& d) {
  d.bind("show_task_complete_notification", [](const json& a, const CallContext& ctx) -> Result {
    HALVON_TRY(title, args::required<std::string>(a, "title", ctx.command));
    HALVON_TRY(body, args::required<std::string>(a, "body", ctx.command));
    // The notification call's result is itself the answer, whereas the two setters below turn
    // success into null.
    return show_task_complete_notification(title, body);
  });

  d.bind("set_native_app_language", [](const json& a, const CallContext& ctx) -> Result {
    HALVON_TRY(language, args::required<std::string>(a, "language", ctx.command));
    // The language is handed over as the page gave it; if it is refused, the page gets the
    // setter's own error text.
    auto set = set_native_app_language(language);
    if (!set) return fail(set.error());
    return nullptr;
  });

  d.bind("get_keyboard_input_status",
         [](const json&, const CallContext&) -> Result { return to_json(get_keyboard_input_status()); });

  d.bind("refresh_macos_window_shadow", [](const json&, const CallContext& ctx) -> Result {
    // The handle goes on unchecked because the function ignores it; a body that used it would
    // first have to test for null.
    auto refreshed = refresh_macos_window_shadow(ctx.app);
    if (!refreshed) return fail(refreshed.error());
    return nullptr;
  });
}

}  // namespace app
