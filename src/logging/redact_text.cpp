#include "redact_text.hpp"

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "generated/credential_shapes.hpp"
#include "record.hpp"

namespace logging {
namespace {

using generated::CredentialShape;
using generated::kCredentialShapes;

// RE2 runs in time linear in the text with no recursion, so any text a log record carries is safe
// to search.
RE2::Options shape_options() {
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  return options;
}

struct CompiledShape {
  const CredentialShape* shape;
  std::unique_ptr<RE2> re;
  int groups;
};

struct Shapes {
  std::vector<CompiledShape> each;
  // Every shape at once: most texts hold none, and one pass without groups tells so quickly.
  std::unique_ptr<RE2> any;
};

const Shapes& shapes() {
  static const Shapes compiled = [] {
    Shapes s;
    std::string any;
    for (const auto& shape : kCredentialShapes) {
      auto re = std::make_unique<RE2>(shape.pattern, shape_options());
      // A shape that does not compile is a fault of the generated table, which its tests catch;
      // leave it out rather than stop the program over a log line.
      if (!re->ok()) continue;
      if (!any.empty()) any += '|';
      any += "(?:";
      any += shape.pattern;
      any += ')';
      int groups = re->NumberOfCapturingGroups();
      s.each.push_back({&shape, std::move(re), groups});
    }
    s.any = std::make_unique<RE2>(any, shape_options());
    return s;
  }();
  return compiled;
}

// Every credential shape holds one of the table's triggers, compared without regard to ASCII case
// (the "://" of a URL, the names of headers and name=value pairs, "eyJ", the prefixes of providers'
// tokens). The shapes are matched with Unicode case folding, under which the Kelvin sign is a "k"
// and the long s an "s": a text holding either is always searched.
constexpr auto kTriggers = [] {
  std::array<std::string_view, generated::kCredentialTriggers.size() + 2> all{};
  std::size_t at = 0;
  for (auto trigger : generated::kCredentialTriggers) all[at++] = trigger;
  all[at++] = "\xE2\x84\xAA";
  all[at++] = "\xC5\xBF";
  return all;
}();

constexpr std::array<unsigned char, 256> kAsciiLower = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return table;
}();

unsigned char lower_byte(char c) { return kAsciiLower[static_cast<unsigned char>(c)]; }

// The first two bytes of every trigger, as bits of a 64 Ki-bit set: most places in a text are
// passed over with one look into it.
constexpr std::array<std::uint64_t, 1024> kTriggerStarts = [] {
  std::array<std::uint64_t, 1024> bits{};
  for (auto trigger : kTriggers) {
    if (trigger.size() < 2) throw "every trigger is at least two bytes long";  // stops the build
    unsigned pair = static_cast<unsigned char>(trigger[0]) | static_cast<unsigned char>(trigger[1]) << 8;
    bits[pair / 64] |= std::uint64_t{1} << (pair % 64);
  }
  return bits;
}();

bool trigger_at(std::string_view text, std::size_t at, std::string_view trigger) {
  if (text.size() - at < trigger.size()) return false;
  for (std::size_t i = 0; i < trigger.size(); ++i)
    if (lower_byte(text[at + i]) != static_cast<unsigned char>(trigger[i])) return false;
  return true;
}

bool starts_with_marker(std::string_view value) {
  if (value.size() < kRedacted.size()) return false;
  for (std::size_t i = 0; i < kRedacted.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char m = kRedacted[i];
    if (m >= 'A' && m <= 'Z') m = static_cast<char>(m - 'A' + 'a');
    if (c != m) return false;
  }
  return true;
}

// The replacement's "$1".."$9" are the match's groups (empty when unmatched), "$M" the marker.
void append_replacement(std::string& out, std::string_view replacement,
                        const std::vector<re2::StringPiece>& match) {
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    char next = i + 1 < replacement.size() ? replacement[i + 1] : '\0';
    if (replacement[i] == '$' && next == 'M') {
      out += kRedacted;
      ++i;
    } else if (replacement[i] == '$' && next >= '1' && next <= '9') {
      auto group = static_cast<std::size_t>(next - '0');
      if (group < match.size() && !match[group].empty()) out.append(match[group].data(), match[group].size());
      ++i;
    } else {
      out += replacement[i];
    }
  }
}

std::string replace_each(const std::string& text, const CompiledShape& compiled) {
  std::vector<re2::StringPiece> match(static_cast<std::size_t>(compiled.groups) + 1);
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  bool replaced = false;
  while (from <= text.size() && compiled.re->Match(text, from, text.size(), RE2::UNANCHORED, match.data(),
                                                   static_cast<int>(match.size()))) {
    auto start = static_cast<std::size_t>(match[0].data() - text.data());
    auto end = start + match[0].size();
    auto value_group = static_cast<std::size_t>(compiled.shape->value_group);
    bool already_hidden = value_group > 0 && value_group < match.size() &&
                          starts_with_marker({match[value_group].data(), match[value_group].size()});
    if (!already_hidden) {
      out.append(text, copied, start - copied);
      append_replacement(out, compiled.shape->replacement, match);
      copied = end;
      replaced = true;
    }
    // No shape matches an empty text; the step keeps the loop going forward should one ever do.
    from = end > start ? end : end + 1;
  }
  if (!replaced) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace

bool may_hold_credential(std::string_view text) {
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    unsigned pair = lower_byte(text[at]) | static_cast<unsigned>(lower_byte(text[at + 1])) << 8;
    if ((kTriggerStarts[pair / 64] >> (pair % 64) & 1) == 0) continue;
    for (auto trigger : kTriggers)
      if (trigger_at(text, at, trigger)) return true;
  }
  return false;
}

std::string redact_text(std::string text) {
  // Most texts hold no credential name at all; they need no search.
  if (!may_hold_credential(text)) return text;
  const Shapes& s = shapes();
  if (s.any->ok() && !RE2::PartialMatch(text, *s.any)) return text;
  for (const auto& compiled : s.each) text = replace_each(text, compiled);
  return text;
}

}  // namespace logging
