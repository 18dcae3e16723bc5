/*
 * Checks, repairs and converts UTF-8, and encodes bytes for JSON, base64, hex and URLs. The UTF-8
 * side rests on sequence_length(), which judges one sequence: is_valid(), trim() and walk() step
 * by it, and decode() may only run on a length it accepted. walk() drives both repaired() and
 * to_scalars(), so the two agree on where each replacement character falls. The functions share no
 * mutable state, and those that return a string_view point into the caller's text, which must
 * outlive the result.
 */
#include "core/text.hpp"

#include <cstdint>
#include <cstring>

namespace core::text {
namespace {

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Valid range of the second byte for each lead byte; later bytes are always 0x80..0xBF.
bool second_ok(unsigned char lead, unsigned char c) {
  // The four special leads narrow the second byte. After E0 or F0 a lower byte would be an
  // overlong form, after ED a higher one would encode a surrogate, and after F4 a higher one would
  // pass U+10FFFF. So E0 80 80 fails here although 80 is an ordinary continuation byte.
  if (lead == 0xE0) return in(c, 0xA0, 0xBF);
  if (lead == 0xED) return in(c, 0x80, 0x9F);
  if (lead == 0xF0) return in(c, 0x90, 0xBF);
  if (lead == 0xF4) return in(c, 0x80, 0x8F);
  return in(c, 0x80, 0xBF);
}

// Zero means the byte cannot start a sequence: a continuation byte (80..BF), C0 or C1, which could
// only begin overlong forms, or F5 and above, which lie past U+10FFFF.
std::size_t expected_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (in(lead, 0xC2, 0xDF)) return 2;
  if (in(lead, 0xE0, 0xEF)) return 3;
  if (in(lead, 0xF0, 0xF4)) return 4;
  return 0;
}

// How many bytes of a broken sequence at i belong together (the maximal valid prefix), so that
// each broken run becomes exactly one replacement character.
std::size_t invalid_run(std::string_view text, std::size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  std::size_t want = expected_length(lead);
  if (want < 2) return 1;
  std::size_t n = 1;
  // Stops at the first byte that does not fit, which is then examined afresh as a possible lead.
  // E2 82 41 gives 2, so the "A" survives; E0 80 gives 1, and the 80 becomes a broken run of its
  // own.
  while (n < want && i + n < text.size()) {
    auto c = static_cast<unsigned char>(text[i + n]);
    if (n == 1 ? !second_ok(lead, c) : !in(c, 0x80, 0xBF)) break;
    ++n;
  }
  return n;
}

// Expects a length from sequence_length() that is not 0, since it checks nothing itself and treats
// every length beyond 3 as 4. E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
char32_t decode(std::string_view text, std::size_t i, std::size_t len) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t sequence_length(std::string_view text, std::size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  std::size_t want = expected_length(lead);
  // A sequence cut off by the end of the text counts as invalid. The caller must pass i below
  // text.size(), because the lead byte is read before this check.
  if (want == 0 || i + want > text.size()) return 0;
  for (std::size_t k = 1; k < want; ++k) {
    auto c = static_cast<unsigned char>(text[i + k]);
    if (k == 1 ? !second_ok(lead, c) : !in(c, 0x80, 0xBF)) return 0;
  }
  return want;
}

bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Plain ASCII, the bulk of most texts, eight bytes at a time.
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      // The mask picks the top bit of each byte, so byte order does not matter, and memcpy allows
      // reading from an unaligned address. On a hit, the code below advances one character at a
      // time before the fast loop is tried again.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= text.size()) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {

// Walks the text: `valid(i, len)` for each valid sequence, `invalid()` once for each maximal
// invalid byte run.
template <class Valid, class Invalid>
void walk(std::string_view text, Valid valid, Invalid invalid) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = sequence_length(text, i);
    if (len) {
      valid(i, len);
      i += len;
    } else {
      invalid();
      // invalid_run() returns at least 1, so the walk ends on every input.
      i += invalid_run(text, i);
    }
  }
}

}  // namespace

std::string repaired(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk(
      text, [&](std::size_t i, std::size_t len) { out.append(text.substr(i, len)); },
      [&] { out.append("\xEF\xBF\xBD"); });  // U+FFFD
  return out;
}

std::u32string to_scalars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  walk(
      text, [&](std::size_t i, std::size_t len) { out.push_back(decode(text, i, len)); },
      [&] { out.push_back(kReplacement); });
  return out;
}

std::string from_scalars(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) {
    // Replaced before the length is chosen, so a surrogate or too large value is written by the
    // three-byte branch as EF BF BD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Repair comes first, so a bad byte at either end is already U+FFFD, which is not white space and
// stops the trim. The outer std::string copies the view before the repaired temporary is
// destroyed.
std::string output_text(std::string_view bytes) { return std::string(trim(repaired(bytes))); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = sequence_length(text, begin);
    if (len == 0 || !is_white_space(decode(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the likely lead, but not past begin, so the front and
    // back trims cannot cross.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(text[start])) --start;
    std::size_t len = sequence_length(text, start);
    // The sequence must reach exactly to end. With a blank followed by a stray 80, start lands on
    // the blank and len is 1 while two bytes remain, so trimming stops and both stay.
    if (len != end - start || !is_white_space(decode(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if (!is_continuation(c)) ++n;
  return n;
}

std::size_t offset_of_scalar(std::string_view text, std::size_t n) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each scalar is counted at its lead byte, as in scalar_count(). In "é1", n = 1 skips the byte
    // at offset 1 and returns 2.
    if (is_continuation(text[i])) continue;
    if (n == 0) return i;
    --n;
  }
  return text.size();
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;  // copied in runs between the bytes that need escaping
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // The unsigned type matters: as a negative char, a UTF-8 byte from 0x80 up would fall below
    // 0x20 and be escaped.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  }
  // Writes what follows the last escaped byte, or the whole text when nothing needed escaping.
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                      (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  // One or two bytes are left over. They fill the high end of the 24-bit group and "=" replaces
  // the unused digits: the single byte 0x4D gives indices 19 and 16, hence "TQ==".
  if (std::size_t rest = bytes.size() - i) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_encode(std::string_view bytes, std::string_view keep, bool blank_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    // NUL is escaped even if `keep` contains it. This test also runs before the blank rule, so a
    // blank listed in `keep` stays a blank despite `blank_as_plus`.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 (c != 0 && keep.find(static_cast<char>(c)) != std::string_view::npos);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && blank_as_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string form_encode(std::string_view text) { return percent_encode(text, "*-._", true); }

std::string upper_case_escapes(std::string_view url) {
  std::string out(url);
  for (std::size_t i = 0; i + 2 < out.size(); ++i) {
    // Only a "%" with two hex digits after it is an escape. In "%%2f" the first "%" is passed over
    // by itself, and the second is still found and becomes "%2F".
    if (out[i] != '%' || hex_digit_value(out[i + 1]) < 0 || hex_digit_value(out[i + 2]) < 0) continue;
    for (std::size_t k = i + 1; k <= i + 2; ++k)
      if (out[k] >= 'a' && out[k] <= 'f') out[k] = static_cast<char>(out[k] - 'a' + 'A');
    i += 2;
  }
  return out;
}

Expected<std::string> percent_decode(std::string_view text, PercentDecoding how) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && how.plus_is_space) {
      out.push_back(' ');
      continue;
    }
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Both digits must lie inside the text; for "a%4" the index i + 2 equals the size, so the
    // escape is malformed. When not strict, only the "%" is copied here and the following
    // characters go through the loop normally.
    int hi = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      if (how.strict) return fail(ErrorCode::invalid_argument, "malformed percent escape");
      out.push_back(c);
      continue;
    }
    char decoded = static_cast<char>(hi * 16 + lo);
    if (decoded == '\0' && how.strict)
      return fail(ErrorCode::invalid_argument, "percent escape decodes to NUL");
    out.push_back(decoded);
    // Skips the two digits, so decoded output is never decoded again: "%2541" gives "%41".
    i += 2;
  }
  return out;
}

std::optional<std::string> lower_extension(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  auto slash = path.rfind('/');
  auto comp = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (comp.empty() || comp == "..") return std::nullopt;
  auto dot = comp.rfind('.');
  // The last dot decides, so "a.tar.gz" gives "gz", while a name whose only dot comes first has no
  // extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  auto ext = comp.substr(dot + 1);
  if (!is_valid(ext)) return std::nullopt;
  return ascii_lower(ext);
}

}  // namespace core::text
