#pragma once
// Typed decoding of command arguments from the page's JSON argument object, by camelCase key.
// A missing or mistyped argument fails the call before the command runs; keys that no argument
// reads are ignored. Every argument error of every command is worded here, e.g.
//   invalid argument `pid` of command `stop_process`: missing
//   invalid argument `pid` of command `stop_process`: expected an unsigned 32-bit integer, got -1
//   invalid argument `input` of command `scan`: field `cloud`: expected a boolean, got a string
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/arg_decoders.hpp"
#include "core/result.hpp"

namespace core::args {

using json = nlohmann::json;

// --- Error texts -------------------------------------------------------------------------------

inline constexpr std::string_view kMissing = "missing";

// "invalid argument `<key>` of command `<cmd>`: <reason>", with the code invalid_argument.
Error arg_error(std::string_view cmd, std::string_view key, std::string_view reason);

// "expected <expected>, got <what the value is>"; numbers and booleans are shown as they are,
// other values only by their kind, so a long text never ends up in an error.
std::string wrong_type(std::string_view expected, const json& got);

// "field `<field>`: <reason>", for a field of a record inside one argument.
std::string field_error(std::string_view field, std::string_view reason);

// --- One value ---------------------------------------------------------------------------------

// The value as T, or the reason it is not one.
template <class T>
std::expected<T, std::string> decode_value(const json& v) {
  auto value = Decoder<T>::decode(v);
  if (!value) return std::unexpected(wrong_type(Decoder<T>::name, v));
  return std::move(*value);
}

// The argument under `key`, or null when there is none (or the arguments are not an object).
const json* find(const json& args, std::string_view key);

// --- Arguments of a command --------------------------------------------------------------------

// A required argument: absent or null is "missing".
template <class T>
Expected<T> required(const json& args, std::string_view key, std::string_view cmd) {
  const json* v = find(args, key);
  if (!v || v->is_null()) return std::unexpected(arg_error(cmd, key, kMissing));
  auto value = decode_value<T>(*v);
  if (!value) return std::unexpected(arg_error(cmd, key, value.error()));
  return std::move(*value);
}

// An optional argument: absent or null is "none".
template <class T>
Expected<std::optional<T>> optional(const json& args, std::string_view key, std::string_view cmd) {
  const json* v = find(args, key);
  if (!v || v->is_null()) return std::optional<T>{};
  auto value = decode_value<T>(*v);
  if (!value) return std::unexpected(arg_error(cmd, key, value.error()));
  return std::optional<T>{std::move(*value)};
}

// An argument of any JSON value that must be present; unlike the typed ones, null is a value.
Expected<json> present(const json& args, std::string_view key, std::string_view cmd);

// --- Fields of a record inside one argument ------------------------------------------------------
// These answer the reason only ("field `x`: missing"); the caller names the argument and the
// command with arg_error. As in a record, a required field may not be absent, but a null there is
// a value of the wrong type; an optional field reads absent and null as "none".

template <class T>
std::expected<T, std::string> required_field(const json& record, std::string_view field) {
  const json* v = find(record, field);
  if (!v) return std::unexpected(field_error(field, kMissing));
  auto value = decode_value<T>(*v);
  if (!value) return std::unexpected(field_error(field, value.error()));
  return value;
}

template <class T>
std::expected<std::optional<T>, std::string> optional_field(const json& record, std::string_view field) {
  const json* v = find(record, field);
  if (!v || v->is_null()) return std::optional<T>{};
  auto value = decode_value<T>(*v);
  if (!value) return std::unexpected(field_error(field, value.error()));
  return std::optional<T>{std::move(*value)};
}

// --- Into the members of a command's declared arguments ------------------------------------------
// The generated decoders (core/generated/command_args.cpp) read each argument into its member with
// these; each answers the argument's error, or nothing when the member is set.

template <class T>
std::optional<Error> read_required(const json& args, std::string_view key, std::string_view cmd, T& out) {
  auto value = required<T>(args, key, cmd);
  if (!value) return std::move(value.error());
  out = std::move(*value);
  return std::nullopt;
}

template <class T>
std::optional<Error> read_optional(const json& args, std::string_view key, std::string_view cmd,
                                   std::optional<T>& out) {
  auto value = optional<T>(args, key, cmd);
  if (!value) return std::move(value.error());
  out = std::move(*value);
  return std::nullopt;
}

// A value of any kind that must be there; null is a value.
std::optional<Error> read_present(const json& args, std::string_view key, std::string_view cmd, json& out);

// An object of texts. A value that is not a text fails as "expected a text value".
std::optional<Error> read_string_map(const json& args, std::string_view key, std::string_view cmd,
                                     std::optional<std::map<std::string, std::string>>& out);

// One record, read field by field by its generated `decode_fields` (found by argument lookup);
// a field's error names the argument: "invalid argument `input` of command `x`: field `y`: ...".
template <class R>
std::optional<Error> read_record(const json& args, std::string_view key, std::string_view cmd, R& out) {
  auto object = required<json::object_t>(args, key, cmd);
  if (!object) return std::move(object.error());
  if (auto fields = decode_fields(json(std::move(*object)), out); !fields)
    return arg_error(cmd, key, fields.error());
  return std::nullopt;
}

// An array of records; an item's error says which: "item 2: field `path`: missing".
template <class R>
std::optional<Error> read_records(const json& args, std::string_view key, std::string_view cmd,
                                  std::vector<R>& out) {
  auto items = required<json::array_t>(args, key, cmd);
  if (!items) return std::move(items.error());
  out.clear();
  out.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    const json& item = (*items)[i];
    auto where = "item " + std::to_string(i) + ": ";
    if (!item.is_object()) return arg_error(cmd, key, where + wrong_type(R::kRecordName, item));
    R record;
    if (auto fields = decode_fields(item, record); !fields)
      return arg_error(cmd, key, where + fields.error());
    out.push_back(std::move(record));
  }
  return std::nullopt;
}

// --- Arguments described at run time -----------------------------------------------------------
// For tables of commands that pass their arguments on as JSON: each argument is a decoder type
// plus whether it may be left out, and decodes with exactly the errors of required/optional.

enum class Presence {
  Required,  // absent or null is "missing"
  Optional,  // absent or null is "none"
  Present,   // must be there; null is a value
};

struct ArgSpec {
  Presence presence;
  std::string_view expected;
  std::optional<json> (*decode)(const json&);
};

template <class T>
std::optional<json> decode_as_json(const json& v) {
  auto value = Decoder<T>::decode(v);
  if (!value) return std::nullopt;
  return json(std::move(*value));
}

template <class T>
inline constexpr ArgSpec kRequired{Presence::Required, Decoder<T>::name, &decode_as_json<T>};
template <class T>
inline constexpr ArgSpec kOptional{Presence::Optional, Decoder<T>::name, &decode_as_json<T>};
inline constexpr ArgSpec kPresent{Presence::Present, Decoder<json>::name, &decode_as_json<json>};

// The decoded value as JSON, or nullopt for an optional argument that was left out.
Expected<std::optional<json>> decode(const json& args, std::string_view key, std::string_view cmd,
                                     const ArgSpec& spec);

}  // namespace core::args
