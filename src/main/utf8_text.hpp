#pragma once
// Small UTF-8 helpers: trimming Unicode white space (the White_Space property), counting
// characters (Unicode scalar values), validating, and lossy decoding.
#include <cstddef>
#include <string>
#include <string_view>

namespace app {

// Leaves invalid UTF-8 in place: only well-formed white-space sequences are removed.
std::string trim_unicode_whitespace(std::string_view text);

// Counts every byte that does not continue a UTF-8 sequence.
std::size_t utf8_char_count(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Every byte that does not belong to a well-formed character becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace app
