/*
 * Turns one JSON value into the C++ type a command asks for, with the decoder chosen at compile
 * time by that type. Each specialisation pairs a `decode` function with a `name` that completes an
 * error message. A value of the wrong kind or range gives an empty optional, because the kind is
 * tested before the value is extracted. The narrower integer and the byte array build on the
 * unsigned 64-bit decoder, so a change to what that one accepts reaches them too.
 */
#pragma once
// The argument types commands read, each with the JSON values it accepts and how an error names
// what it expected. A number type takes only the integers it can hold exactly; nothing is rounded
// or wrapped.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::args {

// Declared without a body, so asking for a type that has no specialisation fails at compile time.
template <class T>
struct Decoder;  // specialised below for every argument type the commands use

template <>
struct Decoder<std::string> {
  static constexpr std::string_view name = "a string";
  static std::optional<std::string> decode(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  }
};

// Only JSON true and false are taken; 0, 1 and "true" are refused.
template <>
struct Decoder<bool> {
  static constexpr std::string_view name = "a boolean";
  static std::optional<bool> decode(const nlohmann::json& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  }
};

template <>
struct Decoder<std::uint64_t> {
  static constexpr std::string_view name = "an unsigned 64-bit integer";
  static std::optional<std::uint64_t> decode(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // The library may hold a non-negative integer as signed, for example when the value was built
    // from an int, so that form is accepted as well. Negative numbers and floating-point values,
    // even 5.0, are refused.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
  }
};

template <>
struct Decoder<std::uint32_t> {
  static constexpr std::string_view name = "an unsigned 32-bit integer";
  static std::optional<std::uint32_t> decode(const nlohmann::json& v) {
    auto wide = Decoder<std::uint64_t>::decode(v);
    // Checked before the cast, which would turn 4294967296 into 0.
    if (!wide || *wide > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*wide);
  }
};

template <>
struct Decoder<std::int64_t> {
  static constexpr std::string_view name = "a signed 64-bit integer";
  static std::optional<std::int64_t> decode(const nlohmann::json& v) {
    // is_number_integer is also true for unsigned values, so they are excluded here and
    // range-checked below; 9223372036854775808 is one past the maximum and is refused.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
    return std::nullopt;
  }
};

template <>
struct Decoder<double> {
  static constexpr std::string_view name = "a number";
  static std::optional<double> decode(const nlohmann::json& v) {
    // Integers count as numbers too, so 3 is accepted and becomes 3.0.
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
  }
};

// Any JSON value, passed through.
template <>
struct Decoder<nlohmann::json> {
  static constexpr std::string_view name = "any value";
  static std::optional<nlohmann::json> decode(const nlohmann::json& v) { return v; }
};

// An array of any values.
template <>
struct Decoder<nlohmann::json::array_t> {
  static constexpr std::string_view name = "an array";
  static std::optional<nlohmann::json::array_t> decode(const nlohmann::json& v) {
    if (!v.is_array()) return std::nullopt;
    return v.get<nlohmann::json::array_t>();
  }
};

// An object of any members.
template <>
struct Decoder<nlohmann::json::object_t> {
  static constexpr std::string_view name = "an object";
  static std::optional<nlohmann::json::object_t> decode(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    return v.get<nlohmann::json::object_t>();
  }
};

// One element that is not a string rejects the whole array, so no partial list is returned. An
// empty array gives an empty vector.
template <>
struct Decoder<std::vector<std::string>> {
  static constexpr std::string_view name = "an array of strings";
  static std::optional<std::vector<std::string>> decode(const nlohmann::json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      if (!item.is_string()) return std::nullopt;
      out.push_back(item.get<std::string>());
    }
    return out;
  }
};

// Raw bytes, as the page sends a Uint8Array: an array of integers 0 to 255.
template <>
struct Decoder<std::vector<std::uint8_t>> {
  static constexpr std::string_view name = "an array of bytes (integers 0 to 255)";
  static std::optional<std::vector<std::uint8_t>> decode(const nlohmann::json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto n = Decoder<std::uint64_t>::decode(item);
      // Refuses 256, -1 and 1.5 alike: the first by this range test, the other two because the
      // unsigned decoder returns nothing.
      if (!n || *n > 255) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(*n));
    }
    return out;
  }
};

}  // namespace core::args
