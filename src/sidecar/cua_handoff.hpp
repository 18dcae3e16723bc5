#pragma once
// Hands the engine's computer-use requests to the actions module on the blocking pool.
#include <nlohmann/json.hpp>
#include <string>

#include "line_queue.hpp"

namespace sidecar {

// Queues one request and returns at once. Actions run one at a time, in the order their requests
// were submitted, and each result line is queued to `sender`'s engine before the next action
// starts. A result for an engine that has gone is dropped without a word.
void submit_cua_action(std::string action, std::string request_id, nlohmann::json params, StdinSender sender);

// The result line: {"data":{"requestId":...,"result":...},"event":"cuaActionResult"}.
std::string cua_result_line(const std::string& request_id, const nlohmann::json& result);

}  // namespace sidecar
