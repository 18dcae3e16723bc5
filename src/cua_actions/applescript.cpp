#include "applescript.hpp"

#include <array>

#include "core/text.hpp"

namespace cua_actions {
namespace {

// Statements that would start other programs or load code; refused wherever they appear,
// comments and string literals included.
constexpr std::array<std::string_view, 7> kBlockedPhrases = {"do shell script", "do shell",     "run script",
                                                             "load script",     "store script", "call method",
                                                             "nsapplescript"};

std::string checked_form(std::string_view script) {
  std::u32string out;
  bool pending_blank = false;
  for (char32_t c : core::text::to_scalars(script)) {
    // Unicode white space, so that a no-break or ideographic space cannot hide a phrase.
    if (core::text::is_white_space(c)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += U' ';
    pending_blank = false;
    out += c >= 'A' && c <= 'Z' ? c + 32 : c;
  }
  return core::text::from_scalars(out);
}

}  // namespace

std::optional<std::string_view> blocked_applescript_phrase(std::string_view script) {
  std::string checked = checked_form(script);
  for (auto phrase : kBlockedPhrases)
    if (checked.find(phrase) != std::string::npos) return phrase;
  return std::nullopt;
}

std::string wrap_applescript(std::string_view script) {
  return "try\n" + std::string(script) +
         "\nreturn \"OK\"\non error errMsg\nreturn \"ERROR: \" & errMsg\nend try";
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
