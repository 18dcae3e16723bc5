#pragma once
// Small UTF-8 helpers for log texts. Records must always be valid UTF-8, but native messages can
// carry raw bytes (file names, tool output), so those are repaired rather than rejected.
#include <cstddef>
#include <string>
#include <string_view>

namespace core::text {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the bytes there are not one.
std::size_t sequence_length(std::string_view text, std::size_t i);

bool is_valid(std::string_view text);

// Replaces every maximal invalid byte run with U+FFFD.
std::string repaired(std::string_view text);

// Trims Unicode white space (the White_Space property) from both ends of valid UTF-8.
std::string_view trim(std::string_view text);

// Number of Unicode scalar values in valid UTF-8.
std::size_t scalar_count(std::string_view text);

// Byte offset at which the scalar number `n` starts (text.size() when there are fewer).
std::size_t offset_of_scalar(std::string_view text, std::size_t n);

}  // namespace core::text
