#include "redact_text.hpp"

#include <array>
#include <regex>
#include <string_view>

#include "core/text.hpp"
#include "record.hpp"

namespace logging {
namespace {

// The patterns run only on texts where one of these (lower-cased) is followed by a value; most
// log messages hold none, and a pattern costs far more than this scan.
constexpr std::array<std::string_view, 9> kTriggers = {"://",    "auth", "bearer", "key",       "token",
                                                       "secret", "pass", "pwd",    "credential"};

constexpr const char* kCredentialNames =
    "api[_-]?key|apikey|x-api-key|access[_-]?token|refresh[_-]?token|auth[_-]?token|id[_-]?token|"
    "session[_-]?token|token|secret|client[_-]?secret|password|passwd|pwd|passphrase|private[_-]?key|"
    "privatekey|credentials?|auth|bearer";

constexpr auto kFlags = std::regex::ECMAScript | std::regex::icase | std::regex::optimize;

const std::regex& url_credentials() {
  static const std::regex re(R"(\b([a-z][a-z0-9+.-]*://)[^\s/@:]+:[^\s/@]+@)", kFlags);
  return re;
}
const std::regex& authorization() {
  static const std::regex re(
      R"(\b(proxy-)?(authorization)(["']?\s*[:=]\s*["']?)(?:(bearer|basic|token|digest)\s+)?[^\s"',;]+)",
      kFlags);
  return re;
}
const std::regex& bearer() {
  static const std::regex re(R"(\b(bearer)\s+[A-Za-z0-9._~+/=-]{6,})", kFlags);
  return re;
}
const std::regex& named_value() {
  static const std::regex re(std::string(R"((["']?)\b()") + kCredentialNames +
                                 R"()\1(\s*[:=]\s*)(["']?)(?!\[REDACTED\])[^\s"',;&}]+)",
                             kFlags);
  return re;
}

// Whether some trigger is followed by what every pattern needs after its name: a ":" or "="
// (after the rest of the name, quotes and blanks), white space after "bearer", an "@" after
// "://". Ordinary sentences that merely mention a token or authorization skip the patterns.
bool may_hold_credential(std::string_view text) {
  std::string lowered = core::text::ascii_lower(text);
  auto is_name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  };
  auto is_blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  for (auto trigger : kTriggers) {
    for (std::size_t at = lowered.find(trigger); at != std::string::npos;
         at = lowered.find(trigger, at + 1)) {
      std::size_t after = at + trigger.size();
      if (trigger == "://") {
        if (lowered.find('@', after) != std::string::npos) return true;
        break;
      }
      if (trigger == "bearer" && after < lowered.size() && is_blank(lowered[after])) return true;
      while (after < lowered.size() && is_name_char(lowered[after])) ++after;
      while (after < lowered.size() &&
             (lowered[after] == '"' || lowered[after] == '\'' || is_blank(lowered[after])))
        ++after;
      if (after < lowered.size() && (lowered[after] == ':' || lowered[after] == '=')) return true;
    }
  }
  return false;
}

// Replaces each match with what `replacement` builds from it.
template <class Build>
std::string replace_each(const std::string& text, const std::regex& re, Build replacement) {
  std::string out;
  bool replaced = false;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.cbegin(), text.cend(), re), end; it != end; ++it) {
    const std::smatch& m = *it;
    out.append(last, m[0].first);
    out += replacement(m);
    last = m[0].second;
    replaced = true;
  }
  if (!replaced) return text;
  out.append(last, text.cend());
  return out;
}

}  // namespace

std::string redact_text(std::string text) {
  if (!may_hold_credential(text)) return text;
  const std::string redacted(kRedacted);
  text =
      replace_each(text, url_credentials(), [&](const std::smatch& m) { return m.str(1) + redacted + "@"; });
  text = replace_each(text, authorization(), [&](const std::smatch& m) {
    std::string scheme = m[4].matched ? m.str(4) + " " : "";
    return m.str(1) + m.str(2) + m.str(3) + scheme + redacted;
  });
  text = replace_each(text, bearer(), [&](const std::smatch& m) { return m.str(1) + " " + redacted; });
  return replace_each(text, named_value(), [&](const std::smatch& m) {
    return m.str(1) + m.str(2) + m.str(1) + m.str(3) + m.str(4) + redacted;
  });
}

}  // namespace logging
