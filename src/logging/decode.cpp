// Decoding a LogInput from the JSON the front end (append_log) and the engine send.
#include <array>

#include "logging.hpp"
#include "core/args.hpp"

namespace logging {
namespace {

using nlohmann::json;

using TextField = std::optional<std::string> LogInput::*;

struct OptionalText {
  std::string_view key;
  TextField field;
};

// The fifteen keys in declared order; the array form of a record follows this order too.
constexpr std::array<std::string_view, 15> kKeys = {"level",     "source",    "component", "event",     "message",
                                                   "category",  "outcome",   "traceId",   "sessionId", "requestId",
                                                   "mode",      "workspace", "actor",     "target",    "data"};

constexpr std::array<OptionalText, 12> kOptionalTexts = {{
    {"level", &LogInput::level},
    {"component", &LogInput::component},
    {"message", &LogInput::message},
    {"category", &LogInput::category},
    {"outcome", &LogInput::outcome},
    {"traceId", &LogInput::traceId},
    {"sessionId", &LogInput::sessionId},
    {"requestId", &LogInput::requestId},
    {"mode", &LogInput::mode},
    {"workspace", &LogInput::workspace},
    {"actor", &LogInput::actor},
    {"target", &LogInput::target},
}};

std::string type_error(std::string_view key, const json& value) {
  return "invalid type for `" + std::string(key) + "`: expected string, found " +
         std::string(core::args::json_type_name(value));
}

// Looks a key up in the object form, or its position in the array form.
const json* field(const json& record, std::string_view key) {
  if (record.is_object()) {
    auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
  }
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i] == key) return &record[i];
  return nullptr;
}

std::expected<std::string, std::string> required_text(const json& record, std::string_view key) {
  const json* v = field(record, key);
  if (!v) return std::unexpected("missing field `" + std::string(key) + "`");
  if (!v->is_string()) return std::unexpected(type_error(key, *v));
  return v->get<std::string>();
}

}  // namespace

std::expected<LogInput, std::string> decode_log_input(const json& record) {
  if (record.is_array() && record.size() != kKeys.size())
    return std::unexpected("invalid length " + std::to_string(record.size()) + ", expected 15 fields of a log record");
  if (!record.is_object() && !record.is_array())
    return std::unexpected("invalid type: expected a log record, found " + std::string(core::args::json_type_name(record)));

  LogInput input;
  auto source = required_text(record, "source");
  if (!source) return std::unexpected(source.error());
  input.source = std::move(*source);
  auto event = required_text(record, "event");
  if (!event) return std::unexpected(event.error());
  input.event = std::move(*event);

  for (const auto& [key, member] : kOptionalTexts) {
    const json* v = field(record, key);
    if (!v || v->is_null()) continue;
    if (!v->is_string()) return std::unexpected(type_error(key, *v));
    input.*member = v->get<std::string>();
  }
  if (const json* data = field(record, "data"); data && !data->is_null()) input.data = *data;
  return input;
}

}  // namespace logging
