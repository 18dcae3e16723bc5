#pragma once
// Engine forwarding: a command that becomes one request line for the engine.
#include <string_view>

#include "core/dispatcher.hpp"

namespace core {

inline constexpr std::string_view kChannelClosed = "channel closed";

// Puts {"method": <method>, "params": <params>} on the engine request queue, keys sorted at every
// level, waiting while the queue is full. Answers null, or "channel closed" (code channel_closed)
// once the engine supervisor has given up.
Result forward_to_engine(const CallContext& ctx, std::string_view method, json params);

// The request text itself, compact with sorted keys (exposed for the reply-waiting commands).
std::string engine_request_text(std::string_view method, const json& params);

}  // namespace core
