#include "applescript.hpp"

#include <array>

#include "params.hpp"

namespace cua_actions {
namespace {

// Statements that would start other programs or load code; refused wherever they appear,
// comments and string literals included.
constexpr std::array<std::string_view, 7> kBlockedPhrases = {
    "do shell script", "do shell", "run script", "load script", "store script", "call method", "nsapplescript"};

// Unicode white space, so that a no-break or ideographic space cannot hide a phrase.
bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == ' ' || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string checked_form(std::string_view script) {
  std::u32string out;
  bool pending_blank = false;
  for (char32_t c : decode_utf8(std::string(script))) {
    if (is_white(c)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += U' ';
    pending_blank = false;
    out += c >= 'A' && c <= 'Z' ? c + 32 : c;
  }
  return encode_utf8(out);
}

}  // namespace

std::optional<std::string_view> blocked_applescript_phrase(std::string_view script) {
  std::string checked = checked_form(script);
  for (auto phrase : kBlockedPhrases)
    if (checked.find(phrase) != std::string::npos) return phrase;
  return std::nullopt;
}

std::string wrap_applescript(std::string_view script) {
  return "try\n" + std::string(script) + "\nreturn \"OK\"\non error errMsg\nreturn \"ERROR: \" & errMsg\nend try";
}

std::string applescript_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace cua_actions
