#pragma once
// Computer-use actions: the desktop actions the engine asks for (pointer, keyboard, screenshots,
// applications), the click indicator and the takeover overlay.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace core {
class Dispatcher;
}

namespace cua_actions {

// Every action runs on one serial executor on the blocking pool: one at a time, in the order
// submitted, whoever submits it. Each answers a computer-use action result:
// {"ok": true, "data": {...}} or {"ok": false, "error": "..."}.
using ActionDone = std::function<void(nlohmann::json result)>;

// Queues one action and returns at once. `on_start` runs on the executor just before the action,
// `done` gets its result just after it, before the next action starts.
void submit(std::string action, nlohmann::json params, ActionDone done, std::function<void()> on_start = {});

// Queues one action and waits for its result.
nlohmann::json dispatch(std::string_view action, const nlohmann::json& params);

// Makes sure the click-indicator helper exists, building it from the source we ship when it is
// missing (the compiler at low priority, bounded in time). Failures are silent. One build at a
// time: a second call waits for the first.
void ensure_indicator_binary();

// ensure_indicator_binary() once per process start, from whichever comes first: start-up's
// preparation after the page's first load, or the first click (whose indicator then waits for
// it). Later calls return at once, or wait for the first to end.
void prepare_click_indicator();

// Prepares the screen capture (X connection, shared-memory image, encoder) for the display a
// screenshot takes when none is named, so that the first screenshot pays no set-up. Runs as the
// first task of the actions' executor and waits for it: start-up runs it once on the task pool.
// Failures are silent; screenshots then set up as they go.
void prepare_screen_capture();

// Ends the threads that keep X connections for the clipboard owner, the takeover overlay and the
// screen capture. Called once, at exit.
void stop_background_work();

// Binds abort_cua, cua_wait_decision and set_cua_takeover_overlay.
void register_commands(core::Dispatcher& dispatcher);

}  // namespace cua_actions
