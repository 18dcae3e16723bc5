// A lean relay written for the relay benchmark alone, as the anchor the engine host's relay is
// held to: it reads as much as the pipe holds at a time, splits the lines, checks each line's
// UTF-8 and JSON structure, finds its "event" and "data", and wraps each event as
// ["sidecar:<event>",<data>] in new memory, the text a page would be handed. It shares no code
// with the relay, and leaves out what the relay must do beyond that: writing the data compact
// with its keys in sorted order, the events the host handles itself, logging.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lean {

// Whether `text` is well-formed UTF-8: ASCII eight bytes at a time, other sequences checked as
// RFC 3629 asks (no overlong forms, no surrogates, nothing above U+10FFFF).
inline bool utf8_ok(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || end - p < n) return false;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i < n; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += n;
  }
  return true;
}

// A recursive-descent walk over one JSON value that checks its structure and nothing more.
class Walk {
 public:
  explicit Walk(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool at(char c) const { return p_ < end_ && *p_ == c; }
  bool done() const { return p_ == end_; }
  const char* here() const { return p_; }
  void step() { ++p_; }

  bool string() {
    static constexpr auto kStop = [] {
      std::array<bool, 256> stop{};
      for (int c = 0; c < 0x20; ++c) stop[c] = true;
      stop['"'] = stop['\\'] = true;
      return stop;
    }();
    ++p_;
    for (;;) {
      while (p_ < end_ && !kStop[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ >= end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_ == '"') break;
      if (++p_ >= end_) return false;  // the escaped character
      ++p_;
    }
    ++p_;
    return true;
  }

  bool value(int depth = 0) {
    if (depth > 128 || p_ >= end_) return false;
    switch (*p_) {
      case '"':
        return string();
      case '{':
        return container('}', depth, true);
      case '[':
        return container(']', depth, false);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

 private:
  bool word(std::string_view w) {
    if (static_cast<size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) return false;
    p_ += w.size();
    return true;
  }
  bool number() {
    const char* start = p_;
    if (at('-')) ++p_;
    while (p_ < end_ &&
           ((*p_ >= '0' && *p_ <= '9') || *p_ == '.' || *p_ == 'e' || *p_ == 'E' || *p_ == '+' || *p_ == '-'))
      ++p_;
    return p_ > start && p_[-1] >= '0' && p_[-1] <= '9';
  }
  bool container(char close, int depth, bool keyed) {
    ++p_;
    ws();
    if (at(close)) {
      ++p_;
      return true;
    }
    for (;;) {
      ws();
      if (keyed) {
        if (!at('"') || !string()) return false;
        ws();
        if (!at(':')) return false;
        ++p_;
        ws();
      }
      if (!value(depth + 1)) return false;
      ws();
      if (at(close)) break;
      if (!at(',')) return false;
      ++p_;
    }
    ++p_;
    return true;
  }

  const char* p_;
  const char* end_;
};

// One line taken apart: false unless it is a JSON object with a string "event".
inline bool split(std::string_view line, std::string_view& event, std::string_view& data) {
  Walk w(line);
  w.ws();
  if (!w.at('{')) return false;
  w.step();
  event = {};
  data = "null";
  w.ws();
  while (!w.at('}')) {
    w.ws();
    const char* key = w.here();
    if (!w.at('"') || !w.string()) return false;
    std::string_view name(key + 1, static_cast<size_t>(w.here() - key - 2));
    w.ws();
    if (!w.at(':')) return false;
    w.step();
    w.ws();
    const char* start = w.here();
    if (!w.value(1)) return false;
    std::string_view text(start, static_cast<size_t>(w.here() - start));
    if (name == "event" && text.size() >= 2 && text[0] == '"') event = text.substr(1, text.size() - 2);
    if (name == "data") data = text;
    w.ws();
    if (w.at(','))
      w.step();
    else if (!w.at('}'))
      return false;
  }
  w.step();
  w.ws();
  return w.done() && event.data() != nullptr;
}

// Reads `fd` to its end, handing each event's page text to `take`. Answers the number of lines
// that were not events.
inline long relay(int fd, const std::function<void(std::string_view event, std::string&& item)>& take) {
  std::vector<char> buf(size_t{128} << 10);
  size_t have = 0;
  long refused = 0;
  for (;;) {
    if (buf.size() - have < (size_t{64} << 10)) buf.resize(buf.size() * 2);
    ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    const char* start = buf.data();
    const char* end = buf.data() + have;
    while (const char* nl =
               static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(end - start)))) {
      std::string_view line(start, static_cast<size_t>(nl - start));
      std::string_view event, data;
      if (utf8_ok(line) && split(line, event, data)) {
        std::string item;
        item.reserve(event.size() + data.size() + 13);
        item += "[\"sidecar:";
        item += event;
        item += "\",";
        item += data;
        item += ']';
        take(event, std::move(item));
      } else {
        ++refused;
      }
      start = nl + 1;
    }
    have = static_cast<size_t>(end - start);
    std::memmove(buf.data(), start, have);
  }
  return refused;
}

}  // namespace lean
