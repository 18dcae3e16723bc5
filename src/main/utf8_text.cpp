/*
 * Trims, counts, validates and repairs UTF-8 text without keeping state between calls. All but the
 * counter step through the text with decode_at, whose length of 0 marks a malformed position:
 * trimming stops there, validation fails, and the lossy copy inserts a replacement character.
 */
#include "utf8_text.hpp"

#include <cstdint>

namespace app {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the well-formed UTF-8 character at `i`; 0 length when it is not one.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Needs i < s.size(), as the lead byte is read before the bounds check; the callers' loops
  // ensure it.
  unsigned char lead = b(i);
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  char32_t c = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E3 80 80 goes from 0x3 to 0xC0 to 0x3000, the
    // ideographic space.
    c = (c << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values above U+10FFFF are not well-formed.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // For example, C0 80 decodes to 0, below the two-byte minimum of 0x80, and is refused.
  if (c < kMin[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  out = c;
  return len;
}

}  // namespace

std::string trim_unicode_whitespace(std::string_view text) {
  std::size_t start = 0;
  char32_t c = 0;
  while (start < text.size()) {
    std::size_t len = decode_at(text, start, c);
    if (len == 0 || !is_white_space(c)) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last character.
    std::size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80 && end - back < 4) --back;
    std::size_t len = decode_at(text, back, c);
    // A shorter length means stray continuation bytes follow the character: in 41 20 80 the space
    // at index 1 has length 1, not 2, so nothing is trimmed.
    if (len != end - back || !is_white_space(c)) break;
    end = back;
  }
  return std::string(text.substr(start, end - start));
}

std::size_t utf8_char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char ch : text)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

bool is_valid_utf8(std::string_view text) {
  char32_t c = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = decode_at(text, i, c);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t c = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = decode_at(bytes, i, c);
    // Only one byte is skipped per mark, so a cut-off E2 82 at the end yields two marks.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace app
