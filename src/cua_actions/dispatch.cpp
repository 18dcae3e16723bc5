#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <string>

#include "actions.hpp"
#include "core/runtime.hpp"
#include "cua_actions.hpp"
#include "timing_log.hpp"
#include "x11/capture.hpp"
#include "x11/worker.hpp"

namespace cua_actions {
namespace {

// The desktop (pointer, keyboard, clipboard, windows) is one shared thing: every action, whoever
// asks for it, runs on this one executor, one at a time, in the order asked.
core::runtime::SerialExecutor& actions_executor() {
  static core::runtime::SerialExecutor executor;
  return executor;
}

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

// Runs on the executor.
json run_and_log(std::string_view action, const json& params) {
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

}  // namespace

void submit(std::string action, json params, ActionDone done, std::function<void()> on_start) {
  auto task = [action = std::move(action), params = std::move(params), done = std::move(done),
               on_start = std::move(on_start)] {
    if (on_start) on_start();
    json result = run_and_log(action, params);
    if (done) done(std::move(result));
  };
  // Refused only once the program is shutting down, when nobody is left to hear the answer.
  (void)actions_executor().post(std::move(task));
}

void prepare_screen_capture() {
  // A screenshot nobody sees, taken as an action is: its capture work runs on the capture thread,
  // whose X connection, shared image, encoder and buffers are then ready when the first real one
  // comes, and the actions' own thread has run the same path. It is neither logged nor kept.
  auto ready = std::make_shared<std::promise<void>>();
  auto done = ready->get_future();
  bool posted = actions_executor().post([ready] {
    try {
      (void)handle_screenshot(json::object());
    } catch (...) {
      // The first real screenshot then simply sets up as it goes.
    }
    ready->set_value();
  });
  if (!posted) return;
  try {
    done.get();
  } catch (const std::future_error&) {
    // The executor dropped the task at shutdown.
  }
}

void stop_background_work() {
  x11::stop_all_workers();
  x11::stop_capture_thread();
}

json dispatch(std::string_view action, const json& params) {
  auto answer = std::make_shared<std::promise<json>>();
  auto result = answer->get_future();
  submit(std::string(action), params, [answer](json r) { answer->set_value(std::move(r)); });
  try {
    return result.get();
  } catch (const std::future_error&) {
    return error_result(std::string(action) + " action failed");
  }
}

}  // namespace cua_actions
