#include <chrono>
#include <exception>
#include <mutex>
#include <string>

#include "actions.hpp"
#include "cua_actions.hpp"
#include "timing_log.hpp"

namespace cua_actions {
namespace {

// The desktop (pointer, keyboard, clipboard, windows) is one shared thing: actions never
// interleave, whoever calls them.
std::mutex g_desktop_mutex;

json run_action(std::string_view action, const json& params) {
  if (action == "click") return handle_click(params, false);
  if (action == "right_click") return handle_click(params, true);
  if (action == "move") return handle_move(params);
  if (action == "drag") return handle_drag(params);
  if (action == "scroll") return handle_scroll(params);
  if (action == "type") return handle_type(params);
  if (action == "press") return handle_press(params);
  if (action == "press_combination") return handle_press_combination(params);
  if (action == "open_app") return handle_open_app(params);
  if (action == "screenshot") return handle_screenshot(params);
  if (action == "run_applescript") return handle_run_applescript(params);
  if (action == "check_permissions") return handle_check_permissions(params);
  return error_result("Unknown CUA action: " + std::string(action));
}

}  // namespace

json dispatch(std::string_view action, const json& params) {
  std::lock_guard lock(g_desktop_mutex);
  auto start = std::chrono::steady_clock::now();
  json result;
  try {
    result = run_action(action, params);
  } catch (const std::exception& e) {
    result = error_result(std::string(action) + " action failed: " + e.what());
  } catch (...) {
    result = error_result(std::string(action) + " action failed");
  }
  try {
    log_native_action_timing(kTimingComponent, action, start, params, result);
  } catch (...) {
    // The answer never depends on the log.
  }
  return result;
}

}  // namespace cua_actions
