#pragma once
// Typed decoding of command arguments from the page's JSON argument object, by camelCase key.
// A missing or mistyped argument fails the call before the command runs; keys that no argument
// reads are ignored.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace core::args {

using json = nlohmann::json;

// The error texts name the key and the command, e.g.
//   invalid args `pid` for command `stop_process`: missing required key pid
//   invalid args `pid` for command `stop_process`: invalid type: expected u32, found string
// and carry the code invalid_argument.
Error arg_error(std::string_view cmd, std::string_view key, std::string_view reason);

template <class T>
struct Decoder;  // specialised below for every argument type the command table uses

template <>
struct Decoder<std::string> {
  static constexpr std::string_view name = "string";
  static std::optional<std::string> decode(const json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  }
};
template <>
struct Decoder<bool> {
  static constexpr std::string_view name = "boolean";
  static std::optional<bool> decode(const json& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  }
};
template <>
struct Decoder<uint32_t> {
  static constexpr std::string_view name = "u32";
  static std::optional<uint32_t> decode(const json& v) {
    if (v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX) return static_cast<uint32_t>(v.get<uint64_t>());
    if (v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= UINT32_MAX)
      return static_cast<uint32_t>(v.get<int64_t>());
    return std::nullopt;
  }
};
template <>
struct Decoder<uint64_t> {
  static constexpr std::string_view name = "u64";
  static std::optional<uint64_t> decode(const json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    return std::nullopt;
  }
};
template <>
struct Decoder<int64_t> {
  static constexpr std::string_view name = "i64";
  static std::optional<int64_t> decode(const json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
      return static_cast<int64_t>(v.get<uint64_t>());
    return std::nullopt;
  }
};
template <>
struct Decoder<double> {
  static constexpr std::string_view name = "number";
  static std::optional<double> decode(const json& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
  }
};
template <>
struct Decoder<json> {  // any JSON value, passed through
  static constexpr std::string_view name = "any";
  static std::optional<json> decode(const json& v) { return v; }
};
template <>
struct Decoder<std::vector<std::string>> {
  static constexpr std::string_view name = "a sequence of strings";
  static std::optional<std::vector<std::string>> decode(const json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : v) {
      if (!item.is_string()) return std::nullopt;
      out.push_back(item.get<std::string>());
    }
    return out;
  }
};

std::string_view json_type_name(const json& v);

// A required argument: absent (or null) fails with "missing required key <key>".
template <class T>
Expected<T> required(const json& args, std::string_view key, std::string_view cmd) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || it->is_null())
    return std::unexpected(arg_error(cmd, key, "missing required key " + std::string(key)));
  auto value = Decoder<T>::decode(*it);
  if (!value)
    return std::unexpected(arg_error(cmd, key,
                                     "invalid type: expected " + std::string(Decoder<T>::name) +
                                         ", found " + std::string(json_type_name(*it))));
  return std::move(*value);
}

// An optional argument: absent or null is "none".
template <class T>
Expected<std::optional<T>> optional(const json& args, std::string_view key, std::string_view cmd) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  auto value = Decoder<T>::decode(*it);
  if (!value)
    return std::unexpected(arg_error(cmd, key,
                                     "invalid type: expected " + std::string(Decoder<T>::name) +
                                         ", found " + std::string(json_type_name(*it))));
  return std::optional<T>{std::move(*value)};
}

}  // namespace core::args
