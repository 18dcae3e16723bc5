#pragma once
// A declarative description of the engine forwarding commands: each names its engine method and
// its parameters (kind, key sent, value for "none"), plus at most one step of its own that runs
// after decoding and before the request is queued.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.hpp"
#include "core/dispatcher.hpp"

namespace session {

// The argument kinds the engine requests know, as decoders of the command arguments: "Opt"
// kinds accept absence and null as "none"; "Any" must be present and takes null as a value.
namespace kind {
inline constexpr auto Text = core::args::kRequired<std::string>;
inline constexpr auto OptText = core::args::kOptional<std::string>;
inline constexpr auto List = core::args::kRequired<core::json::array_t>;  // an array of any values
inline constexpr auto ListOfText = core::args::kRequired<std::vector<std::string>>;
inline constexpr auto Any = core::args::kPresent;
inline constexpr auto OptAny = core::args::kOptional<core::json>;
inline constexpr auto U32 = core::args::kRequired<std::uint32_t>;  // an integer 0..4294967295
inline constexpr auto OptU32 = core::args::kOptional<std::uint32_t>;
inline constexpr auto OptNumber = core::args::kOptional<double>;  // sent as a double: 42 goes out as 42.0
inline constexpr auto Bool = core::args::kRequired<bool>;
inline constexpr auto OptBool = core::args::kOptional<bool>;
}  // namespace kind

struct Param {
  std::string_view key;
  core::args::ArgSpec kind;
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

// The engine method a row sends: its own, or the lowerCamelCase form of the command name. The
// rows and the engine's list of methods are generated from schema/commands.mjs.
std::string engine_method(const ForwardCommand& entry);

// Decodes the arguments in declaration order; the first bad one fails the call with the
// dispatcher's argument error. Keys no parameter reads are ignored.
core::Expected<core::json> decode_params(const ForwardCommand& entry, const core::json& args);

// The whole call: decode, own step, queue. Answers null or an error.
core::Result run_forward(const ForwardCommand& entry, const core::json& args, const core::CallContext& ctx);

}  // namespace session
