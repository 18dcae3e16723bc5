#pragma once
// The text helpers every module uses: UTF-8 checks and repair, trimming, ASCII case folding.
// Texts we hand on must always be valid UTF-8, but native messages can carry raw bytes (file
// names, tool output), so those are repaired rather than rejected.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace core::text {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the bytes there are not one.
std::size_t sequence_length(std::string_view text, std::size_t i);

bool is_valid(std::string_view text);

// Replaces every maximal invalid byte run with U+FFFD.
std::string repaired(std::string_view text);

// The Unicode scalar values of the text, repaired as repaired() does: each maximal invalid byte
// run is one U+FFFD.
std::u32string to_scalars(std::string_view text);

// UTF-8 of scalar values; anything that is not a scalar value (a surrogate, above U+10FFFF)
// becomes U+FFFD.
std::string from_scalars(std::u32string_view scalars);

// Whether a scalar value has the Unicode White_Space property.
bool is_white_space(char32_t c);

// Trims Unicode white space (the White_Space property, so ASCII blank, tab, CR, LF, VT and FF
// among them) from both ends. Bytes that are not valid UTF-8 are never white space: trimming
// stops at them and leaves them in place, so invalid text is trimmed only up to its first bad byte
// from either end.
std::string_view trim(std::string_view text);

// A child process's output as text: repaired, then trimmed.
std::string output_text(std::string_view bytes);

// ASCII letters lower-cased; every other byte, UTF-8 sequences included, unchanged.
std::string ascii_lower(std::string_view text);

// Number of Unicode scalar values in valid UTF-8.
std::size_t scalar_count(std::string_view text);

// Byte offset at which the scalar number `n` starts (text.size() when there are fewer).
std::size_t offset_of_scalar(std::string_view text, std::size_t n);

// Appends `text` (valid UTF-8) as a JSON string exactly as nlohmann::json writes it without
// ASCII-only output: quote, backslash and control characters escaped, everything else as it is.
void append_json_string(std::string& out, std::string_view text);

// Standard base64 with padding, in one exactly sized string.
std::string base64_encode(std::string_view bytes);

// The bytes as lower-case hex digits, two a byte ("0a1b…"): digests, random ids.
std::string hex_lower(std::string_view bytes);

// The value of one hexadecimal digit, or -1.
int hex_digit_value(char c);

struct PercentDecoding {
  bool plus_is_space = false;  // "+" is a space, as HTML forms encode one
  // A malformed escape, or one that decodes to NUL, is an error ("malformed percent escape",
  // "percent escape decodes to NUL"); otherwise a malformed escape stays as written.
  bool strict = false;
};

// Percent-encoding, always with upper-case hex digits ("%2F"): ASCII letters and digits and the
// bytes listed in `keep` stay, a blank becomes "+" when `blank_as_plus`, every other byte "%XX".
// Every URL we build is encoded with this (or form_encode), never by a URL library's own rules.
std::string percent_encode(std::string_view bytes, std::string_view keep, bool blank_as_plus = false);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a blank becomes "+", every
// other byte "%XX".
std::string form_encode(std::string_view text);

// The text with the hex digits of every percent escape upper-cased; nothing else changes. For
// URLs that went through a parser which writes escapes in lower case.
std::string upper_case_escapes(std::string_view url);

// One round of percent-decoding; the bytes come back as they decode, valid UTF-8 or not.
Expected<std::string> percent_decode(std::string_view text, PercentDecoding how = {});

// The extension of a path's last component in ASCII lower case, without its dot ("PDF" in
// "/x/scan.PDF" gives "pdf", "a." gives ""); nullopt when the name has no dot after its first
// character (".bashrc"), is empty or "..", or the extension is not valid UTF-8. Trailing slashes
// are ignored.
std::optional<std::string> lower_extension(std::string_view path);

}  // namespace core::text
