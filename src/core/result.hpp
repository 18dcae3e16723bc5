#pragma once
// Every command answers a JSON value or an error text; failures are values, never exceptions
// that cross a module boundary.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace core {

using json = nlohmann::json;
using Result = std::expected<json, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace core

// Early return for std::expected values: `HALVON_TRY(x, expr);` declares `x` from the value or
// returns the error to the caller.
#define HALVON_TRY(var, expr)                                   \
  auto var##_result_ = (expr);                                  \
  if (!var##_result_) return std::unexpected(std::move(var##_result_.error())); \
  auto var = std::move(*var##_result_)
