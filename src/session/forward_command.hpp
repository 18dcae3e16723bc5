#pragma once
// A declarative description of the engine forwarding commands: each names its engine method and
// its parameters (kind, key sent, value for "none"), plus at most one step of its own that runs
// after decoding and before the request is queued.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/dispatcher.hpp"

namespace session {

// The argument kinds the engine requests know. "Opt" kinds accept absence and null as "none".
enum class Kind {
  Text,        // a string, required
  OptText,     // a string, or none
  List,        // an array of any values, required
  ListOfText,  // an array of strings, required
  Any,         // any JSON value, null included; the key must be present
  OptAny,      // any JSON value, or none
  U32,         // an integer 0..4294967295, required
  OptU32,
  OptNumber,   // any JSON number, sent as a double (42 goes out as 42.0)
  Bool,
  OptBool,
};

struct Param {
  std::string_view key;
  Kind kind;
  // What "none" is sent as, as JSON text; empty means null.
  std::string_view none_as = {};
  // The key in "params" when it differs from the argument's key.
  std::string_view send_as = {};
};

// A command's own step: may check or adjust the decoded params, or refuse the call.
using OwnStep = core::Expected<void> (*)(core::json& params, const core::CallContext& ctx);

struct ForwardCommand {
  std::string_view command;
  std::span<const Param> params;
  std::string_view method = {};  // empty: the lowerCamelCase form of the command name
  OwnStep own_step = nullptr;
};

// Every engine forwarding command of the agent session area.
std::span<const ForwardCommand> forward_commands();

// "new_chat" -> "newChat".
std::string lower_camel_case(std::string_view command);

// Decodes the arguments in declaration order; the first bad one fails the call with the
// dispatcher's argument error. Keys no parameter reads are ignored.
core::Expected<core::json> decode_params(const ForwardCommand& entry, const core::json& args);

// The whole call: decode, own step, queue. Answers null or an error.
core::Result run_forward(const ForwardCommand& entry, const core::json& args, const core::CallContext& ctx);

}  // namespace session
