/*
 * Finds arguments in a command's JSON object and turns each failure into an Error whose text names
 * the key and the command. Lookups go through `find`, so arguments that are not an object behave
 * like an object without keys. The `read_` functions serve types fixed at compile time and answer
 * nothing on success, while `decode` takes its type and presence rule from an ArgSpec at run time.
 */
#include "core/args.hpp"

namespace core::args {

Error arg_error(std::string_view cmd, std::string_view key, std::string_view reason) {
  std::string out = "invalid argument `";
  out += key;
  out += "` of command `";
  out += cmd;
  out += "`: ";
  out += reason;
  return Error(ErrorCode::invalid_argument, std::move(out));
}

namespace {

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return v.dump();
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "a value of another kind";
  }
}

}  // namespace

std::string wrong_type(std::string_view expected, const json& got) {
  return "expected " + std::string(expected) + ", got " + describe(got);
}

std::string field_error(std::string_view field, std::string_view reason) {
  return "field `" + std::string(field) + "`: " + std::string(reason);
}

// The pointer leads into `args`, so it is valid only while that object lives and is not changed.
const json* find(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

Expected<json> present(const json& args, std::string_view key, std::string_view cmd) {
  const json* v = find(args, key);
  if (!v) return std::unexpected(arg_error(cmd, key, kMissing));
  return *v;
}

std::optional<Error> read_present(const json& args, std::string_view key, std::string_view cmd, json& out) {
  auto value = present(args, key, cmd);
  if (!value) return std::move(value.error());
  out = std::move(*value);
  return std::nullopt;
}

std::optional<Error> read_string_map(const json& args, std::string_view key, std::string_view cmd,
                                     std::optional<std::map<std::string, std::string>>& out) {
  auto object = optional<json::object_t>(args, key, cmd);
  if (!object) return std::move(object.error());
  // Emptied before the texts are checked: a non-text value leaves `out` without a map, while an
  // argument of the wrong type returned above and left it alone.
  out.reset();
  if (!*object) return std::nullopt;
  std::map<std::string, std::string> texts;
  // `object` is this function's own decoded copy, so moving its texts out leaves `args` as it was.
  // An empty object still yields a map, unlike null.
  for (auto& [name, value] : **object) {
    if (!value.is_string()) return arg_error(cmd, key, wrong_type("a text value", value));
    texts.emplace(name, std::move(value.get_ref<std::string&>()));
  }
  out = std::move(texts);
  return std::nullopt;
}

Expected<std::optional<json>> decode(const json& args, std::string_view key, std::string_view cmd,
                                     const ArgSpec& spec) {
  const json* v = find(args, key);
  // For `{"a": null}`, Optional answers none and Required answers "missing", but Present hands the
  // null to its decoder. An absent key is "missing" for Present too.
  bool left_out = !v || (v->is_null() && spec.presence != Presence::Present);
  if (left_out) {
    if (spec.presence == Presence::Optional) return std::optional<json>{};
    return std::unexpected(arg_error(cmd, key, kMissing));
  }
  auto value = spec.decode(*v);
  if (!value) return std::unexpected(arg_error(cmd, key, wrong_type(spec.expected, *v)));
  return value;
}

}  // namespace core::args
