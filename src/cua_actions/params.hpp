#pragma once
// Reading action parameters. A parameter of the wrong JSON type counts as missing; parameters
// that are not an object make every parameter missing.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace cua_actions {

const nlohmann::json* param(const nlohmann::json& params, const char* key);

// An array of at least two elements that are all numbers.
std::optional<std::vector<double>> strict_position(const nlohmann::json& params, const char* key);

// The number elements of an array, in order, others skipped; nothing when it is not an array.
std::optional<std::vector<double>> lenient_position(const nlohmann::json& params, const char* key);

// "amount" as a signed 32-bit count taken from the low bits of a 64-bit integer; 5 otherwise.
int32_t scroll_amount(const nlohmann::json& params);

std::optional<std::string> text_param(const nlohmann::json& params, const char* key);

}  // namespace cua_actions
