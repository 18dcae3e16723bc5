// Decoding a LogInput from the JSON the front end (append_log) and the engine send.
#include <array>

#include "core/args.hpp"
#include "logging.hpp"

namespace logging {
namespace {

using nlohmann::json;

// Used in error texts only; the number in it has to be kept in step with kKeys by hand.
constexpr std::string_view kRecord = "a log record (an object, or an array of its 15 fields)";

using TextField = std::optional<std::string> LogInput::*;

// Ties a JSON key to the LogInput member it fills, so one loop can decode all the optional texts.
struct OptionalText {
  std::string_view key;
  TextField field;
};

// The fifteen keys in declared order; the array form of a record follows this order too.
constexpr std::array<std::string_view, 15> kKeys = {
    "level",     "source",    "component", "event",     "message", "category", "outcome", "traceId",
    "sessionId", "requestId", "mode",      "workspace", "actor",   "target",   "data"};

// The other three keys are handled apart: "source" and "event" are required, and "data" stays
// JSON.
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

// Looks a key up in the object form, or its position in the array form.
const json* field(const json& record, std::string_view key) {
  // A key missing from the object gives nullptr. In the array form "event", fourth in kKeys, is
  // record[3]; the array must have as many values as kKeys, which decode_log_input checks before
  // the first call.
  if (record.is_object()) {
    auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
  }
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i] == key) return &record[i];
  return nullptr;
}

// Unlike an optional field, a null here is not taken as absent; it goes to the text decoder like
// any other value.
core::Expected<std::string> required_text(const json& record, std::string_view key) {
  const json* v = field(record, key);
  if (!v)
    return core::fail(core::ErrorCode::invalid_argument, core::args::field_error(key, core::args::kMissing));
  auto text = core::args::decode_value<std::string>(*v);
  if (!text) return core::fail(core::ErrorCode::invalid_argument, core::args::field_error(key, text.error()));
  return std::move(*text);
}

}  // namespace

// Checks the shape, then "source", "event" and the optional texts in table order; the first error
// ends the decoding. Keys of an object that are not in kKeys are ignored.
core::Expected<LogInput> decode_log_input(const json& record) {
  if (record.is_array() && record.size() != kKeys.size())
    return core::fail(core::ErrorCode::invalid_argument, core::args::wrong_type(kRecord, record) + " of " +
                                                             std::to_string(record.size()) + " values");
  if (!record.is_object() && !record.is_array())
    return core::fail(core::ErrorCode::invalid_argument, core::args::wrong_type(kRecord, record));

  LogInput input;
  auto source = required_text(record, "source");
  if (!source) return core::fail(std::move(source.error()));
  input.source = std::move(*source);
  auto event = required_text(record, "event");
  if (!event) return core::fail(std::move(event.error()));
  input.event = std::move(*event);

  for (const auto& [key, member] : kOptionalTexts) {
    const json* v = field(record, key);
    // Null means unset, which is how the array form leaves a field out without shifting the ones
    // after it.
    if (!v || v->is_null()) continue;
    auto text = core::args::decode_value<std::string>(*v);
    if (!text)
      return core::fail(core::ErrorCode::invalid_argument, core::args::field_error(key, text.error()));
    input.*member = std::move(*text);
  }
  // Any JSON type is accepted and copied as it is; null leaves the member unset.
  if (const json* data = field(record, "data"); data && !data->is_null()) input.data = *data;
  return input;
}

}  // namespace logging
