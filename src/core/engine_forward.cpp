#include "core/engine_forward.hpp"

namespace core {

std::string engine_request_text(std::string_view method, const json& params) {
  // nlohmann::json keeps object keys in a std::map, so dump() writes them sorted by bytes.
  json request{{"method", method}, {"params", params}};
  return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result forward_to_engine(const CallContext& ctx, std::string_view method, json params) {
  HALVON_TRY(state, require_state(ctx));
  if (!state->engine_queue || !state->engine_queue->send(engine_request_text(method, params)))
    return fail(ErrorCode::channel_closed, std::string(kChannelClosed));
  return nullptr;
}

}  // namespace core
