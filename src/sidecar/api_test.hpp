#pragma once
// The API-key test: one tiny chat-completion request to a user-given endpoint, answered with a
// success record or one user-facing sentence in English or Chinese.
#include <optional>
#include <string>

#include "core/result.hpp"

namespace sidecar {

core::Result test_api(const std::string& api_key, const std::string& base_url,
                      const std::optional<std::string>& model, const std::optional<std::string>& language);

// The user-facing sentence for an internal error text.
std::string sanitize_api_test_error(const std::string& internal, bool chinese);
// The first 4xx/5xx code in `text`, preferring one after a status marker.
std::optional<std::string> extract_http_status_code(const std::string& text);
// `text`, or its first `limit` characters followed by "..." when it is longer.
std::string clip_for_log(const std::string& text, size_t limit);

}  // namespace sidecar
