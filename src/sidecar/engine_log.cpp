/*
 * Turns engine log records into the runtime log's input type and makes redacted copies of JSON
 * values. Decoding first brings both accepted shapes, array and object, into one object, then
 * reads the fields by name, so the two shapes share the same checks. Redaction is separate: it
 * walks a value recursively and decides by key name alone.
 */
#include "engine_log.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace sidecar {
namespace {

using nlohmann::json;

// The order is part of the format: in an array record, element 0 is "level" and element 14 is
// "data". Moving a name here changes what such records mean.
constexpr std::array<std::string_view, 15> kFields = {
    "level", "source", "component", "event", "message", "category", "outcome", "traceId",
    "sessionId", "requestId", "mode", "workspace", "actor", "target", "data"};

std::string type_error(std::string_view key, const json& v) {
  return std::string("invalid type: ") + v.type_name() + ", expected a string for `" + std::string(key) + "`";
}

// Compares letters and digits only, lower-cased, so "Api-Key" and "api_key" both become "apikey".
// The markers match anywhere in the name, but a plain "token" only at its end: "session_token" is
// secret, "maxTokens" is not.
bool is_secret_key(std::string_view key) {
  std::string norm;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') norm += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) norm += c;
  }
  for (std::string_view marker : {"apikey", "authorization", "password", "refreshtoken", "accesstoken", "cookie", "secret"})
    if (norm.find(marker) != std::string::npos) return true;
  return norm.size() >= 5 && norm.compare(norm.size() - 5, 5, "token") == 0;
}

}  // namespace

std::expected<logging::LogInput, std::string> decode_log_input(const json& value) {
  json fields = json::object();
  if (value.is_array()) {
    // The length must match exactly; an array record marks an absent field with null instead of
    // leaving it out.
    if (value.size() != kFields.size())
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct LogInput with 15 elements");
    for (size_t i = 0; i < kFields.size(); ++i) fields[std::string(kFields[i])] = value[i];
  } else if (value.is_object()) {
    fields = value;
  } else {
    return std::unexpected(std::string("invalid type: ") + value.type_name() + ", expected struct LogInput");
  }

  std::string error;
  // Reads one field and keeps only the first error, so a record with several faults reports the
  // one read earliest below. Null counts as absent, which for a required field means "missing".
  auto text = [&](std::string_view key, bool required) -> std::optional<std::string> {
    auto it = fields.find(key);
    if (it == fields.end() || it->is_null()) {
      if (required && error.empty()) error = "missing field `" + std::string(key) + "`";
      return std::nullopt;
    }
    if (!it->is_string()) {
      if (error.empty()) error = type_error(key, *it);
      return std::nullopt;
    }
    return it->get<std::string>();
  };
  logging::LogInput in;
  in.level = text("level", false);
  in.source = text("source", true).value_or("");
  in.component = text("component", false);
  in.event = text("event", true).value_or("");
  in.message = text("message", false);
  in.category = text("category", false);
  in.outcome = text("outcome", false);
  in.traceId = text("traceId", false);
  in.sessionId = text("sessionId", false);
  in.requestId = text("requestId", false);
  in.mode = text("mode", false);
  in.workspace = text("workspace", false);
  in.actor = text("actor", false);
  in.target = text("target", false);
  if (auto it = fields.find("data"); it != fields.end() && !it->is_null()) in.data = *it;
  // Checked once after all the reads; until then a faulty required field merely holds "".
  if (!error.empty()) return std::unexpected(error);
  return in;
}

json redact_for_log(const json& value) {
  if (value.is_array()) {
    json out = json::array();
    for (const auto& item : value) out.push_back(redact_for_log(item));
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    // The whole value under a secret key is replaced, be it a text, an object or an array, and
    // nothing below it is visited.
    for (auto it = value.begin(); it != value.end(); ++it)
      out[it.key()] = is_secret_key(it.key()) ? json("[REDACTED]") : redact_for_log(it.value());
    return out;
  }
  return value;
}

}  // namespace sidecar
