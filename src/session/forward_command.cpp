/*
 * Runs a forwarding command from its table row: the arguments are decoded into a params object,
 * the row's own step may change or refuse them, and the result is handed on for the engine. An
 * error at one stage ends the call before the next.
 */
#include "session/forward_command.hpp"

#include <cctype>

#include "core/args.hpp"
#include "core/engine_forward.hpp"

namespace session {

using namespace core;
namespace {

// An absent optional value becomes the JSON that none_as spells, so "[]" is sent as an empty
// array.
core::Expected<json> decode_one(const Param& p, const json& args, std::string_view cmd) {
  HALVON_TRY(value, args::decode(args, p.key, cmd, p.kind));
  if (value) return std::move(*value);
  return p.none_as.empty() ? json(nullptr) : json::parse(p.none_as);
}

}  // namespace

// Underscores are dropped and the character after them is raised: "set_work_dir" gives
// "setWorkDir".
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

std::string engine_method(const ForwardCommand& entry) {
  return entry.method.empty() ? lower_camel_case(entry.command) : std::string(entry.method);
}

core::Expected<json> decode_params(const ForwardCommand& entry, const json& args) {
  static const json kNoArgs = json::object();
  // Arguments that are not an object count as an empty one, so required parameters still report
  // themselves as missing.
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
  // The step gets params by reference, so its edits are what is sent.
  if (entry.own_step) {
    auto stepped = entry.own_step(params, ctx);
    if (!stepped) return fail(std::move(stepped.error()));
  }
  return forward_to_engine(ctx, engine_method(entry), std::move(params));
}

}  // namespace session
