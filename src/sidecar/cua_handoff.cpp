/*
 * Passes computer-use requests to the actions module and sends each outcome back to the engine as
 * one line of JSON. The submit function only builds two callbacks, one that logs the start and one
 * that logs and sends the result, and returns without waiting. The second owns the sender, so the
 * engine's stdin queue keeps counting it until that callback is destroyed.
 */
#include "cua_handoff.hpp"

#include "cua_actions/cua_actions.hpp"
#include "manager_log.hpp"

namespace sidecar {
namespace {

using nlohmann::json;

using manager_log::log_info;

}  // namespace

std::string cua_result_line(const std::string& request_id, const json& result) {
  json line{{"data", {{"requestId", request_id}, {"result", result}}}, {"event", "cuaActionResult"}};
  try {
    // Invalid UTF-8 in a result is replaced instead of throwing, so the engine still gets its
    // answer. Line breaks inside strings are escaped, which keeps the record on one line.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const json::exception&) {
    return "";
  }
}

void submit_cua_action(std::string action, std::string request_id, json params, StdinSender sender) {
  // Captures a copy, because `action` itself is moved into submit below.
  auto on_start = [action] { log_info("[CUA-native] Executing action: " + action); };
  // Runs on the actions' executor before the next action starts, so results reach the engine in
  // request order.
  auto done = [request_id = std::move(request_id), sender = std::move(sender)](json result) {
    // Used for the log line only: a result that is no object, or whose "ok" is missing or not a
    // boolean, is logged as false but still sent as it is.
    auto ok = result.is_object() ? result.find("ok") : result.end();
    bool is_ok = result.is_object() && ok != result.end() && ok->is_boolean() && ok->get<bool>();
    log_info(std::string("[CUA-native] Action result: ok=") + (is_ok ? "true" : "false"));
    (void)sender.send(cua_result_line(request_id, result));
  };
  cua_actions::submit(std::move(action), std::move(params), std::move(done), std::move(on_start));
}

}  // namespace sidecar
