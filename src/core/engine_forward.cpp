/*
 * Builds the JSON text of a request, sends it in the command's turn or straight to the queue, and
 * maps a closed or full queue to an error without awaiting the engine's reply.
 */
#include "core/engine_forward.hpp"

#include <algorithm>

namespace core {

std::string engine_request_text(std::string_view method, const json& params) {
  // nlohmann::json keeps object keys in a std::map, so dump() writes them sorted by bytes.
  json request{{"method", method}, {"params", params}};
  // Bytes that are not valid UTF-8 become U+FFFD here; the default handler would throw instead.
  return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

Expected<void> send_engine_request(const CallContext& ctx, std::string text,
                                   std::chrono::steady_clock::time_point deadline) {
  HALVON_TRY(state, require_state(ctx));
  if (!state->engine_queue) return fail(ErrorCode::channel_closed, std::string(kChannelClosed));
  // The nearer limit wins: forward_to_engine passes time_point::max(), so for it this is now plus
  // engine_send_wait.
  deadline = std::min(deadline, std::chrono::steady_clock::now() + state->engine_send_wait);
  using Outcome = EngineQueue::SendOutcome;
  // A turn counts only for the queue it was taken on; with another queue, or no turn, the text
  // goes in directly.
  Outcome sent = ctx.turn && ctx.turn->queue() == state->engine_queue
                     ? ctx.turn->send(std::move(text), deadline)
                     : state->engine_queue->send_until(std::move(text), deadline);
  if (sent == Outcome::Closed) return fail(ErrorCode::channel_closed, std::string(kChannelClosed));
  if (sent == Outcome::TimedOut) return fail(ErrorCode::timeout, std::string(kEngineNotTaking));
  return {};
}

// Taken by value: the commands hand over the parameters they built, with std::move.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
Result forward_to_engine(const CallContext& ctx, std::string_view method, json params) {
  auto sent = send_engine_request(ctx, engine_request_text(method, params),
                                  std::chrono::steady_clock::time_point::max());
  if (!sent) return std::unexpected(std::move(sent.error()));
  return nullptr;
}

}  // namespace core
