#pragma once
// Trimming of Unicode white space (the White_Space property) from both ends of UTF-8 text, and
// counting of characters (Unicode scalar values).
#include <cstddef>
#include <string>
#include <string_view>

namespace app {

// Leaves invalid UTF-8 in place: only well-formed white-space sequences are removed.
std::string trim_unicode_whitespace(std::string_view text);

// Counts every byte that does not continue a UTF-8 sequence.
std::size_t utf8_char_count(std::string_view text);

}  // namespace app
