#include "core/json_dumped.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

namespace core {
namespace {

// One object member as written to the output: its key (raw, without quotes) and where its
// `"key":value` text sits.
struct Member {
  const char* key;
  size_t key_len;
  size_t start;
  size_t end;
};

bool key_less(const Member& a, const Member& b) {
  // As std::string compares: bytes as unsigned, then length.
  int c = std::memcmp(a.key, b.key, std::min(a.key_len, b.key_len));
  return c != 0 ? c < 0 : a.key_len < b.key_len;
}

bool key_equal(const Member& a, const Member& b) {
  return a.key_len == b.key_len && std::memcmp(a.key, b.key, a.key_len) == 0;
}

// Bytes a string holds as they are: printable ASCII other than the quote and the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

class Scanner {
 public:
  Scanner(std::string_view text, KeyOrder order, int max_depth)
      : p_(text.data()), end_(text.data() + text.size()), order_(order), max_depth_(max_depth) {
    members_.clear();
  }

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool at(char c) const { return p_ < end_ && *p_ == c; }
  bool at_end() const { return p_ == end_; }
  void advance() { ++p_; }

  // A string token at p_. With `raw`, it must hold no escape, and `raw` gets its contents.
  bool string(std::string& out, std::string_view* raw = nullptr) {
    const char* start = p_++;
    for (;;) {
      while (p_ < end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ >= end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (raw || p_ + 1 >= end_) return false;
        // Escapes that dump writes back the same way; "\/" and "\u" it writes differently.
        char e = p_[1];
        if (e != '"' && e != '\\' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') return false;
        p_ += 2;
      } else if (c < 0x80) {
        ++p_;
      } else if (!utf8_sequence()) {
        return false;
      }
    }
    ++p_;
    if (raw) *raw = std::string_view(start + 1, static_cast<size_t>(p_ - start - 2));
    out.append(start, p_);
    return true;
  }

  // `depth` counts the arrays and objects around the value.
  bool value(std::string& out, int depth) {
    skip_ws();
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"':
        return string(out);
      case 't':
        return literal(out, "true");
      case 'f':
        return literal(out, "false");
      case 'n':
        return literal(out, "null");
      default:
        return number(out);
    }
  }

 private:
  // A multi-byte UTF-8 sequence at p_, checked as strictly as the parser does.
  bool utf8_sequence() {
    auto b = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    auto in = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
    unsigned char c = b(0);
    std::ptrdiff_t left = end_ - p_;
    int n = 0;
    bool ok = false;
    if (in(c, 0xC2, 0xDF)) {
      n = 2;
      ok = left >= 2 && in(b(1), 0x80, 0xBF);
    } else if (in(c, 0xE0, 0xEF)) {
      n = 3;
      unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      ok = left >= 3 && in(b(1), lo, hi) && in(b(2), 0x80, 0xBF);
    } else if (in(c, 0xF0, 0xF4)) {
      n = 4;
      unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      ok = left >= 4 && in(b(1), lo, hi) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF);
    }
    if (ok) p_ += n;
    return ok;
  }

  bool literal(std::string& out, std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    out.append(word);
    return true;
  }

  // Integers of up to 18 digits, which every parser reads and dump writes back digit for digit.
  bool number(std::string& out) {
    const char* start = p_;
    bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ >= end_) return false;
    if (*p_ == '0') {
      if (negative) return false;  // "-0" comes back as "0"
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      const char* digits = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ - digits > 18) return false;
    } else {
      return false;
    }
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    out.append(start, p_);
    return true;
  }

  bool array(std::string& out, int depth) {
    if (depth > max_depth_) return false;
    ++p_;
    out.push_back('[');
    skip_ws();
    if (at(']')) {
      ++p_;
      out.push_back(']');
      return true;
    }
    for (;;) {
      if (!value(out, depth)) return false;
      skip_ws();
      if (at(']')) break;
      if (!at(',')) return false;
      ++p_;
      out.push_back(',');
    }
    ++p_;
    out.push_back(']');
    return true;
  }

  bool object(std::string& out, int depth) {
    if (depth > max_depth_) return false;
    ++p_;
    out.push_back('{');
    size_t base = members_.size();
    size_t first = out.size();
    skip_ws();
    if (at('}')) {
      ++p_;
      out.push_back('}');
      return true;
    }
    for (;;) {
      skip_ws();
      if (!at('"')) return false;
      Member m{};
      m.start = out.size();
      std::string_view key;
      if (!string(out, &key)) return false;
      m.key = key.data();
      m.key_len = key.size();
      skip_ws();
      if (!at(':')) return false;
      ++p_;
      out.push_back(':');
      if (!value(out, depth)) return false;
      m.end = out.size();
      members_.push_back(m);
      skip_ws();
      if (at('}')) break;
      if (!at(',')) return false;
      ++p_;
      out.push_back(',');
    }
    ++p_;
    auto begin = members_.begin() + static_cast<std::ptrdiff_t>(base);
    bool ascending = true;
    for (auto it = begin; it + 1 != members_.end() && ascending; ++it) ascending = key_less(*it, *(it + 1));
    if (!ascending) {
      std::sort(begin, members_.end(), key_less);
      // A repeated key keeps one of its values in the parsed tree: left to the parser.
      if (std::adjacent_find(begin, members_.end(), key_equal) != members_.end()) return false;
      if (order_ == KeyOrder::sorted) {
        reorder_.assign(out, first, std::string::npos);
        out.resize(first);
        for (auto it = begin; it != members_.end(); ++it) {
          if (it != begin) out.push_back(',');
          out.append(reorder_, it->start - first, it->end - it->start);
        }
      }
    }
    members_.resize(base);
    out.push_back('}');
    return true;
  }

  const char* p_;
  const char* end_;
  KeyOrder order_;
  int max_depth_;
  // Kept per thread, so that a busy reader allocates nothing for them per line.
  static thread_local std::vector<Member> members_;
  static thread_local std::string reorder_;
};

thread_local std::vector<Member> Scanner::members_;
thread_local std::string Scanner::reorder_;

}  // namespace

bool append_dumped(std::string_view text, std::string& out, KeyOrder order, int max_depth) {
  size_t size = out.size();
  Scanner scan(text, order, max_depth);
  bool ok = scan.value(out, 0);
  if (ok) {
    scan.skip_ws();
    ok = scan.at_end();
  }
  if (!ok) out.resize(size);
  return ok;
}

bool split_event_line(std::string_view line, EventLine& out, KeyOrder order, int max_depth) {
  out.event = {};
  out.data.clear();
  Scanner scan(line, order, max_depth);
  scan.skip_ws();
  if (!scan.at('{') || max_depth < 1) return false;
  scan.advance();
  bool has_event = false, has_data = false;
  std::string skipped;
  scan.skip_ws();
  if (!scan.at('}')) {
    for (;;) {
      scan.skip_ws();
      if (!scan.at('"')) return false;
      std::string_view key;
      skipped.clear();
      if (!scan.string(skipped, &key)) return false;
      scan.skip_ws();
      if (!scan.at(':')) return false;
      scan.advance();
      if (key == "event") {
        scan.skip_ws();
        if (has_event || !scan.at('"') || !scan.string(skipped, &out.event)) return false;
        has_event = true;
      } else if (key == "data") {
        if (has_data || !scan.value(out.data, 1)) return false;
        has_data = true;
      } else if (!scan.value(skipped, 1)) {
        return false;
      }
      scan.skip_ws();
      if (scan.at('}')) break;
      if (!scan.at(',')) return false;
      scan.advance();
    }
  }
  scan.advance();
  scan.skip_ws();
  if (!scan.at_end() || !has_event) return false;
  if (!has_data) out.data = "null";
  return true;
}

}  // namespace core
