#include "core/json_dumped.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core {
namespace {

// One object member: its key (raw, without quotes) and where its `"key":value` text sits in the
// output (see Scanner::out_pos).
struct Member {
  const char* key;
  size_t key_len;
  size_t start;
  size_t end;
};

bool key_less(const Member& a, const Member& b) {
  // As std::string compares: bytes as unsigned, then length. Keys are short: compared here
  // rather than through a call.
  size_t n = std::min(a.key_len, b.key_len);
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a.key[i]), y = static_cast<unsigned char>(b.key[i]);
    if (x != y) return x < y;
  }
  return a.key_len < b.key_len;
}

bool key_equal(const Member& a, const Member& b) {
  return a.key_len == b.key_len && std::memcmp(a.key, b.key, a.key_len) == 0;
}

// By key. An event's objects mostly have a handful of members, which insertion sorts with less
// ado than std::sort; a large object goes to std::sort.
void sort_members(std::vector<Member>::iterator begin, std::vector<Member>::iterator end) {
  constexpr std::ptrdiff_t kInsertionLimit = 16;
  if (end - begin > kInsertionLimit) {
    std::sort(begin, end, key_less);
    return;
  }
  for (auto it = begin + 1; it < end; ++it) {
    Member m = *it;
    auto hole = it;
    for (; hole != begin && key_less(m, *(hole - 1)); --hole) *hole = *(hole - 1);
    *hole = m;
  }
}

// Bytes a string holds as they are: printable ASCII other than the quote and the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Copies `n` bytes and answers the end of the copy. A member's text is mostly a few to a few dozen
// bytes: up to 16 are moved as two overlapping words, inline, rather than through a call.
[[gnu::always_inline]] inline char* put(char* w, const char* from, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(w, &head, 8);
    std::memcpy(w + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(w, &head, 4);
    std::memcpy(w + n - 4, &tail, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) w[i] = from[i];
  } else {
    std::memcpy(w, from, n);
  }
  return w + n;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Scans JSON text once, checking it as strictly as nlohmann's parser and, when given an output,
// writing the compact text its dump would give. The output is the input with its white space
// left out and, in sorted order, each object's members put in key order; text is copied over in
// runs, up to the next piece of white space or the end of an object whose keys are out of order.
// Nothing else is written, so a value already written compactly costs one copy, or none when the
// caller takes the input's own bytes (`untouched`).
class Scanner {
 public:
  Scanner(std::string_view text, KeyOrder order, int max_depth)
      : p_(text.data()), end_(text.data() + text.size()), copied_(p_), order_(order), max_depth_(max_depth) {
    members_.clear();
  }

  // White space outside the value being written.
  [[gnu::always_inline]] void skip_ws() {
    while (p_ < end_ && is_blank(*p_)) ++p_;
  }
  bool at(char c) const { return p_ < end_ && *p_ == c; }
  bool at_end() const { return p_ == end_; }
  void advance() { ++p_; }
  const char* position() const { return p_; }

  // The next value is written to `out`, from the current position on.
  void begin_output(std::string* out) {
    out_ = out;
    copied_ = p_;
    edits_ = 0;
  }
  // Writes what is left of the value and stops writing.
  void end_output() {
    flush(p_);
    out_ = nullptr;
  }
  // Stops writing without writing what is left (the caller takes the input's bytes).
  void drop_output() { out_ = nullptr; }
  // Whether the output so far is the input's own text from begin_output() on, with nothing
  // written yet: the caller may take the input's bytes instead.
  bool untouched() const { return edits_ == 0; }

  // A string token at p_ without escapes; `raw` gets its contents.
  bool raw_string(std::string_view& raw) {
    const char* start = p_;
    if (!string(false)) return false;
    raw = std::string_view(start + 1, static_cast<size_t>(p_ - start - 2));
    return true;
  }

  // One value at p_ (white space before it already passed); `depth` counts the arrays and
  // objects around it.
  bool value(int depth) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string(true);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

 private:
  // Where input position `q` (not before copied_) lands in the output once the text up to it is
  // written. Holds until the output ends: white space left out later lies after `q`, and a
  // reordered object keeps its length.
  size_t out_pos(const char* q) const { return (out_ ? out_->size() : 0) + static_cast<size_t>(q - copied_); }

  void flush(const char* upto) {
    if (out_ && upto != copied_) out_->append(copied_, upto);
    copied_ = upto;
  }

  // White space inside the value being written: the text before it is written, it is left out.
  // Compact text has none, so the check stays inline and the work does not.
  [[gnu::always_inline]] void blank() {
    if (p_ < end_ && is_blank(*p_)) [[unlikely]]
      leave_out_blank();
  }
  [[gnu::noinline]] void leave_out_blank() {
    flush(p_);
    while (p_ < end_ && is_blank(*p_)) ++p_;
    copied_ = p_;
    ++edits_;
  }

  // The first byte from `p` on that a string does not hold as it is (kPlain), or end_.
  const char* next_special(const char* p) const {
    // Most strings an engine writes are keys and names of a few letters. Their first eight bytes
    // are looked at one by one: lines of one shape take the same branches each time, so the
    // processor runs ahead of the scan, where the vector search below makes each string's end
    // wait for its compare. (Four bytes or twelve measured slower on the relay's lines.)
    for (const char* stop = p + std::min<std::ptrdiff_t>(8, end_ - p); p < stop; ++p)
      if (!kPlain[static_cast<unsigned char>(*p)]) return p;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a quote, a backslash, a control character (below 0x20: below
    // 0xA0 once the top bit is flipped, compared as signed) or a byte of a multi-byte sequence
    // (the top bit set).
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80)),
                  control = _mm_set1_epi8(static_cast<char>(0xA0));
    while (end_ - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                 _mm_cmplt_epi8(_mm_xor_si128(v, flip), control));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit) | _mm_movemask_epi8(v));
      if (mask != 0) return p + std::countr_zero(mask);
      p += 16;
    }
#endif
    while (p < end_ && kPlain[static_cast<unsigned char>(*p)]) ++p;
    return p;
  }

  // A string token at p_. Without `escapes`, a backslash refuses it.
  bool string(bool escapes) {
    const char* p = p_ + 1;
    for (;;) {
      p = next_special(p);
      if (p >= end_) return false;
      auto c = static_cast<unsigned char>(*p);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escapes || p + 1 >= end_) return false;
        // Escapes that dump writes back the same way; "\/" and "\u" it writes differently.
        char e = p[1];
        if (e != '"' && e != '\\' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') return false;
        p += 2;
      } else {
        p_ = p;
        if (!utf8_sequence()) return false;
        p = p_;
      }
    }
    p_ = p + 1;
    return true;
  }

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

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  // Integers of up to 18 digits, which every parser reads and dump writes back digit for digit.
  bool number() {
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
    return !(p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E'));
  }

  bool array(int depth) {
    if (depth > max_depth_) return false;
    ++p_;
    blank();
    if (at(']')) {
      ++p_;
      return true;
    }
    for (;;) {
      if (!value(depth)) return false;
      blank();
      if (at(']')) break;
      if (!at(',')) return false;
      ++p_;
      blank();
    }
    ++p_;
    return true;
  }

  bool object(int depth) {
    if (depth > max_depth_) return false;
    const char* open = p_++;
    const unsigned long edits_before = edits_;
    const size_t base = members_.size();
    blank();
    if (at('}')) {
      ++p_;
      return true;
    }
    for (;;) {
      if (!at('"')) return false;
      Member m{};
      m.start = out_pos(p_);
      std::string_view key;
      if (!raw_string(key)) return false;
      m.key = key.data();
      m.key_len = key.size();
      blank();
      if (!at(':')) return false;
      ++p_;
      blank();
      if (!value(depth)) return false;
      m.end = out_pos(p_);
      members_.push_back(m);
      blank();
      if (at('}')) break;
      if (!at(',')) return false;
      ++p_;
      blank();
    }
    auto begin = members_.begin() + static_cast<std::ptrdiff_t>(base);
    bool ascending = true;
    for (auto it = begin; it + 1 != members_.end() && ascending; ++it) ascending = key_less(*it, *(it + 1));
    if (!ascending) {
      size_t first = begin->start;
      sort_members(begin, members_.end());
      // A repeated key keeps one of its values in the parsed tree: left to the parser.
      if (std::adjacent_find(begin, members_.end(), key_equal) != members_.end()) return false;
      if (order_ == KeyOrder::sorted && out_) write_in_key_order(open, first, begin, edits_before);
    }
    members_.resize(base);
    ++p_;
    return true;
  }

  // Writes the object that opens at `open` and whose last member ends before p_, at its closing
  // brace: its members, sorted from `begin` on, in that order, then the brace.
  void write_in_key_order(const char* open, size_t first, std::vector<Member>::iterator begin,
                          unsigned long edits_before) {
    if (edits_ == edits_before) {
      // Nothing inside was left out or moved, so each member's text is still the input's own:
      // written in key order straight from there. Positions map back by a fixed offset.
      const char* base_in = copied_;
      const size_t base_out = out_->size();
      // What comes before the object, its opening brace, the members with a comma between each
      // two, and the closing brace.
      size_t size = static_cast<size_t>(open + 1 - copied_) + static_cast<size_t>(members_.end() - begin);
      for (auto it = begin; it != members_.end(); ++it) size += it->end - it->start;
      // Every byte of the new length is written below: none is filled first. (The callback may be
      // handed the new capacity rather than the size asked for, so the size is the one known here.)
      const size_t total = base_out + size;
      out_->resize_and_overwrite(total, [&](char* out, size_t) {
        char* w = put(out + base_out, copied_, static_cast<size_t>(open + 1 - copied_));
        for (auto it = begin; it != members_.end(); ++it) {
          if (it != begin) *w++ = ',';
          const char* from = base_in + (it->start - base_out);
          w = put(w, from, it->end - it->start);
        }
        *w = '}';
        return total;
      });
    } else {
      // Written as it came, then its members moved into place through a copy.
      flush(p_);
      reorder_.assign(*out_, first, std::string::npos);
      out_->resize(first);
      for (auto it = begin; it != members_.end(); ++it) {
        if (it != begin) out_->push_back(',');
        out_->append(reorder_, it->start - first, it->end - it->start);
      }
      out_->push_back('}');
    }
    // The closing brace is written: an event's payload then needs no further append.
    copied_ = p_ + 1;
    ++edits_;
  }

  const char* p_;
  const char* end_;
  // Input before copied_ is in the output (or left out); from there to p_ it is still to write.
  const char* copied_;
  std::string* out_ = nullptr;
  // How often the output stopped following the input (white space left out, members moved).
  unsigned long edits_ = 0;
  KeyOrder order_;
  int max_depth_;
  // Kept per thread, so that a busy reader allocates nothing for them per line; looked up once
  // per scan.
  static thread_local std::vector<Member> kept_members;
  static thread_local std::string kept_reorder;
  std::vector<Member>& members_ = kept_members;
  std::string& reorder_ = kept_reorder;
};

thread_local std::vector<Member> Scanner::kept_members;
thread_local std::string Scanner::kept_reorder;

}  // namespace

bool append_dumped(std::string_view text, std::string& out, KeyOrder order, int max_depth) {
  size_t size = out.size();
  Scanner scan(text, order, max_depth);
  scan.skip_ws();
  scan.begin_output(&out);
  bool ok = scan.value(0);
  if (ok) {
    scan.end_output();
    scan.skip_ws();
    ok = scan.at_end();
  }
  if (!ok) out.resize(size);
  return ok;
}

bool split_event_line(std::string_view line, EventLine& out, KeyOrder order, int max_depth) {
  out.event = {};
  out.data = {};
  out.text.clear();
  Scanner scan(line, order, max_depth);
  scan.skip_ws();
  if (!scan.at('{') || max_depth < 1) return false;
  scan.advance();
  bool has_event = false, has_data = false;
  scan.skip_ws();
  if (!scan.at('}')) {
    for (;;) {
      scan.skip_ws();
      if (!scan.at('"')) return false;
      std::string_view key;
      if (!scan.raw_string(key)) return false;
      scan.skip_ws();
      if (!scan.at(':')) return false;
      scan.advance();
      scan.skip_ws();
      if (key == "event") {
        if (has_event || !scan.at('"') || !scan.raw_string(out.event)) return false;
        has_event = true;
      } else if (key == "data") {
        if (has_data) return false;
        const char* start = scan.position();
        scan.begin_output(&out.text);
        if (!scan.value(1)) return false;
        if (scan.untouched()) {
          // Already compact and in key order: the line's own bytes are the payload.
          scan.drop_output();
          out.data = std::string_view(start, static_cast<size_t>(scan.position() - start));
        } else {
          scan.end_output();
          out.data = out.text;
        }
        has_data = true;
      } else if (!scan.value(1)) {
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
