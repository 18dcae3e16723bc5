#include "session/forward_command.hpp"

#include <cctype>

#include "core/args.hpp"
#include "core/engine_forward.hpp"

namespace session {

using namespace core;
namespace {

std::string_view expected_name(Kind kind) {
  switch (kind) {
    case Kind::Text:
    case Kind::OptText: return args::Decoder<std::string>::name;
    case Kind::List: return "a sequence";
    case Kind::ListOfText: return args::Decoder<std::vector<std::string>>::name;
    case Kind::Any:
    case Kind::OptAny: return args::Decoder<json>::name;
    case Kind::U32:
    case Kind::OptU32: return args::Decoder<uint32_t>::name;
    case Kind::OptNumber: return args::Decoder<double>::name;
    case Kind::Bool:
    case Kind::OptBool: return args::Decoder<bool>::name;
  }
  return "value";
}

bool is_optional(Kind kind) {
  return kind == Kind::OptText || kind == Kind::OptAny || kind == Kind::OptU32 ||
         kind == Kind::OptNumber || kind == Kind::OptBool;
}

// The value to send for a present, non-null argument, or nullopt when its type is wrong.
std::optional<json> convert(Kind kind, const json& v) {
  switch (kind) {
    case Kind::Text:
    case Kind::OptText:
      if (v.is_string()) return v;
      return std::nullopt;
    case Kind::List:
      if (v.is_array()) return v;
      return std::nullopt;
    case Kind::ListOfText:
      if (args::Decoder<std::vector<std::string>>::decode(v)) return v;
      return std::nullopt;
    case Kind::Any:
    case Kind::OptAny: return v;
    case Kind::U32:
    case Kind::OptU32:
      if (auto n = args::Decoder<uint32_t>::decode(v)) return json(*n);
      return std::nullopt;
    case Kind::OptNumber:
      if (auto d = args::Decoder<double>::decode(v)) return json(*d);
      return std::nullopt;
    case Kind::Bool:
    case Kind::OptBool:
      if (v.is_boolean()) return v;
      return std::nullopt;
  }
  return std::nullopt;
}

core::Expected<json> decode_one(const Param& p, const json& args, std::string_view cmd) {
  auto it = args.find(p.key);
  bool absent = it == args.end();
  // "Any" alone takes null as a value; every other kind reads null as "none".
  if (absent || (it->is_null() && p.kind != Kind::Any)) {
    if (!is_optional(p.kind))
      return std::unexpected(args::arg_error(cmd, p.key, "missing required key " + std::string(p.key)));
    return p.none_as.empty() ? json(nullptr) : json::parse(p.none_as);
  }
  auto value = convert(p.kind, *it);
  if (!value)
    return std::unexpected(args::arg_error(cmd, p.key,
                                           "invalid type: expected " + std::string(expected_name(p.kind)) +
                                               ", found " + std::string(args::json_type_name(*it))));
  return std::move(*value);
}

}  // namespace

std::string lower_camel_case(std::string_view command) {
  std::string out;
  bool upper_next = false;
  for (char c : command) {
    if (c == '_') {
      upper_next = true;
      continue;
    }
    out += upper_next ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper_next = false;
  }
  return out;
}

core::Expected<json> decode_params(const ForwardCommand& entry, const json& args) {
  static const json kNoArgs = json::object();
  const json& source = args.is_object() ? args : kNoArgs;
  json params = json::object();
  for (const Param& p : entry.params) {
    auto value = decode_one(p, source, entry.command);
    if (!value) return std::unexpected(std::move(value.error()));
    params[std::string(p.send_as.empty() ? p.key : p.send_as)] = std::move(*value);
  }
  return params;
}

Result run_forward(const ForwardCommand& entry, const json& args, const CallContext& ctx) {
  HALVON_TRY(state, require_state(ctx));
  (void)state;
  HALVON_TRY(params, decode_params(entry, args));
  if (entry.own_step) {
    auto stepped = entry.own_step(params, ctx);
    if (!stepped) return fail(std::move(stepped.error()));
  }
  std::string method = entry.method.empty() ? lower_camel_case(entry.command) : std::string(entry.method);
  return forward_to_engine(ctx, method, std::move(params));
}

}  // namespace session
