#pragma once
// Computer-use actions: the desktop actions the engine asks for (pointer, keyboard, screenshots,
// applications), the click indicator and the takeover overlay.
#include <string_view>

#include <nlohmann/json.hpp>

namespace core { class Dispatcher; }

namespace cua_actions {

// Runs one action and always answers a computer-use action result:
// {"ok": true, "data": {...}} or {"ok": false, "error": "..."}. Blocking; call it from the
// blocking pool, one action at a time.
nlohmann::json dispatch(std::string_view action, const nlohmann::json& params);

// Makes sure the click-indicator helper exists, building it from the source we ship when it is
// missing. Failures are silent. Start-up runs it once on a detached thread.
void ensure_indicator_binary();

// Binds abort_cua, cua_wait_decision and set_cua_takeover_overlay.
void register_commands(core::Dispatcher& dispatcher);

}  // namespace cua_actions
