#pragma once
// Engine log records ("__halvonLog") and the redacted copies that debug relay lines show.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "logging/logging.hpp"

namespace sidecar {

// Decodes an engine record as the runtime log's record type: "source" and "event" are required
// texts, the other texts optional (null counts as absent), "data" any value, unknown keys ignored.
// Also accepts the fifteen fields as an array in declared order.
std::expected<logging::LogInput, std::string> decode_log_input(const nlohmann::json& value);

// A copy with the values of secret-named keys replaced by "[REDACTED]".
nlohmann::json redact_for_log(const nlohmann::json& value);

}  // namespace sidecar
