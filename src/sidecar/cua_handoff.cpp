#include "cua_handoff.hpp"

#include <deque>
#include <mutex>

#include "cua_actions/cua_actions.hpp"
#include "logging/logging.hpp"
#include "core/runtime.hpp"

namespace sidecar {
namespace {

using nlohmann::json;

struct CuaRequest {
  std::string action;
  std::string request_id;
  json params;
  StdinSender sender;
};

// Requests in the order the stdout readers handed them over. Each blocking-pool task takes the
// oldest one while holding the action lock, so actions run strictly in that order whichever pool
// thread gets the lock first.
std::mutex g_action_lock;
std::mutex g_pending_mutex;
std::deque<CuaRequest> g_pending;

void log_info(const std::string& msg) {
  logging::log_with_level(logging::kInfo, "sidecar-manager", "sidecar.info", msg);
}

void run_cua_action_request() {
  std::lock_guard action_lock(g_action_lock);
  CuaRequest request;
  {
    std::lock_guard lock(g_pending_mutex);
    if (g_pending.empty()) return;
    request = std::move(g_pending.front());
    g_pending.pop_front();
  }
  log_info("[CUA-native] Executing action: " + request.action);
  json result;
  try {
    result = cua_actions::dispatch(request.action, request.params);
  } catch (const std::exception& e) {
    // An action must never take the executor down; the engine still gets an answer.
    result = json{{"error", std::string("CUA action failed: ") + e.what()}, {"ok", false}};
  }
  auto ok = result.is_object() ? result.find("ok") : result.end();
  bool is_ok = result.is_object() && ok != result.end() && ok->is_boolean() && ok->get<bool>();
  log_info(std::string("[CUA-native] Action result: ok=") + (is_ok ? "true" : "false"));
  // Still under the action lock: the next action starts only once this result is queued.
  (void)request.sender.send(cua_result_line(request.request_id, result));
}

}  // namespace

std::string cua_result_line(const std::string& request_id, const json& result) {
  json line{{"data", {{"requestId", request_id}, {"result", result}}}, {"event", "cuaActionResult"}};
  try {
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const json::exception&) {
    return "";
  }
}

void submit_cua_action(std::string action, std::string request_id, json params, StdinSender sender) {
  {
    std::lock_guard lock(g_pending_mutex);
    g_pending.push_back({std::move(action), std::move(request_id), std::move(params), std::move(sender)});
  }
  core::runtime::spawn_blocking(run_cua_action_request);
}

}  // namespace sidecar
