/*
 * Looks up action parameters and converts them without throwing on a wrong type: every typed
 * reader goes through the same lookup and then checks the JSON type itself.
 */
#include "params.hpp"

namespace cua_actions {

// The pointer refers into the caller's JSON, so it must not outlive it.
const nlohmann::json* param(const nlohmann::json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

std::optional<std::vector<double>> strict_position(const nlohmann::json& params, const char* key) {
  const auto* v = param(params, key);
  if (!v || !v->is_array() || v->size() < 2) return std::nullopt;
  std::vector<double> out;
  for (const auto& e : *v) {
    // One element that is not a number rejects the whole array.
    if (!e.is_number()) return std::nullopt;
    out.push_back(e.get<double>());
  }
  return out;
}

std::optional<std::vector<double>> lenient_position(const nlohmann::json& params, const char* key) {
  const auto* v = param(params, key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<double> out;
  for (const auto& e : *v)
    if (e.is_number()) out.push_back(e.get<double>());
  return out;
}

// 4294967295 becomes -1 and 4294967297 becomes 1. The unsigned test comes first because
// is_number_integer also accepts unsigned values. Fractions and strings give 5.
int32_t scroll_amount(const nlohmann::json& params) {
  const auto* v = param(params, "amount");
  if (!v) return 5;
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return 5;
    return static_cast<int32_t>(static_cast<uint32_t>(u));
  }
  if (v->is_number_integer()) return static_cast<int32_t>(static_cast<uint32_t>(v->get<int64_t>()));
  return 5;
}

std::optional<std::string> text_param(const nlohmann::json& params, const char* key) {
  const auto* v = param(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace cua_actions
