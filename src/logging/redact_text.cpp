#include "redact_text.hpp"

#include <array>
#include <regex>
#include <string_view>

#include "core/text.hpp"
#include "record.hpp"

namespace logging {
namespace {

// The patterns run only on texts that hold one of these (lower-cased); most log messages hold
// none, and a pattern costs far more than this scan.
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

bool may_hold_credential(std::string_view text) {
  std::string lowered = core::text::ascii_lower(text);
  for (auto trigger : kTriggers)
    if (lowered.find(trigger) != std::string::npos) return true;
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
