#pragma once
// Engine forwarding: a command that becomes one request line for the engine.
#include <string_view>

#include "core/dispatcher.hpp"

namespace core {

inline constexpr std::string_view kChannelClosed = "channel closed";
inline constexpr std::string_view kEngineNotTaking =
    "the engine is not taking requests: its request queue stayed full";

// Puts {"method": <method>, "params": <params>} on the engine request queue, keys sorted at every
// level, in the command's turn when the dispatcher gave it one (so requests reach the engine in
// the order the page sent them), waiting while the queue is full for at most AppState's
// `engine_send_wait`. Answers null; "channel closed" (code channel_closed) once the engine
// supervisor has given up; kEngineNotTaking (code timeout) when the wait ran out.
Result forward_to_engine(const CallContext& ctx, std::string_view method, json params);

// Sends one request text as forward_to_engine does, giving up at `deadline` at the latest.
Expected<void> send_engine_request(const CallContext& ctx, std::string text,
                                   std::chrono::steady_clock::time_point deadline);

// The request text itself, compact with sorted keys (exposed for the reply-waiting commands).
std::string engine_request_text(std::string_view method, const json& params);

}  // namespace core
