#pragma once
// Reading action parameters. A parameter of the wrong JSON type counts as missing; parameters
// that are not an object make every parameter missing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cua_actions {

const nlohmann::json* param(const nlohmann::json& params, const char* key);

// An array of at least two elements that are all numbers.
std::optional<std::vector<double>> strict_position(const nlohmann::json& params, const char* key);

// The number elements of an array, in order, others skipped; nothing when it is not an array.
std::optional<std::vector<double>> lenient_position(const nlohmann::json& params, const char* key);

// "amount" as a signed 32-bit count taken from the low bits of a 64-bit integer; 5 otherwise.
int32_t scroll_amount(const nlohmann::json& params);

std::optional<std::string> text_param(const nlohmann::json& params, const char* key);

// Unicode scalar values of UTF-8 text; invalid bytes count as U+FFFD each.
std::u32string decode_utf8(const std::string& text);
std::string encode_utf8(const std::u32string& text);

}  // namespace cua_actions

namespace cua_actions {

// White space (ASCII) trimmed at both ends.
std::string trim_spaces(std::string_view text);

// ASCII letters lower-cased; other bytes unchanged.
std::string ascii_lower(std::string text);

// A child's output as text: invalid UTF-8 replaced by U+FFFD, white space trimmed at both ends.
std::string trim_utf8_lossy(const std::string& bytes);

}  // namespace cua_actions
