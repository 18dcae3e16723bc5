#pragma once
// JSON decoding for text that comes from outside the process (the page, the engine, files):
// nesting is bounded so that hostile input is refused instead of exhausting the stack.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace core {

inline constexpr int kMaxJsonDepth = 128;

// Parses `text` as exactly one JSON value. Fails with the parser's message, or with
// "JSON nesting is deeper than <n> levels" when arrays/objects nest deeper than `max_depth`;
// either way the code is invalid_argument.
Expected<nlohmann::json> parse_json_bounded(std::string_view text, int max_depth = kMaxJsonDepth);

// Depth of the deepest array/object in an already built value (a scalar has depth 0).
int json_depth(const nlohmann::json& value);

}  // namespace core
