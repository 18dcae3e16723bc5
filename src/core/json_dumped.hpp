#pragma once
// The compact text a JSON value gets when it is parsed and dumped again, written straight from the
// text for the common shapes, without building the value. Relaying a busy engine's events through
// a parsed tree costs several allocations per line; most lines need none of it.
#include <string>
#include <string_view>

namespace core {

enum class KeyOrder {
  sorted,     // objects come out with their keys sorted (a std::map object)
  as_written  // objects keep the order their keys were written in
};

// Appends to `out` exactly what nlohmann's parse of `text` followed by
// dump(-1, ' ', false, replace) would give, and answers true; `text` must hold one value and
// nothing but white space around it. Answers false, with `out` as it was, whenever that cannot be
// done without the parser: the text is not JSON, or holds a shape left to the parser (a number
// with a fraction, an exponent or more than 18 digits, "-0", a "\/" or "\u" escape, a repeated
// key, an escape in a key, nesting deeper than `max_depth`). A false is never a verdict on the
// text; the caller then parses it.
bool append_dumped(std::string_view text, std::string& out, KeyOrder order, int max_depth = 128);

// One engine line {"event": <name>, "data": <value>, ...} taken apart the same way, in one pass
// over the line: `event` the name (a string without escapes), `data` the compact text of the data
// ("null" when there is none). The data is the line's own bytes when they are that text already
// (compact, keys in the order asked for); otherwise it is written into `text`. Both views are
// valid while the line and this EventLine are. False when the line is anything else or holds a
// shape left to the parser; the caller then parses the line. A line taken is valid UTF-8 and JSON
// throughout, every member checked, not only "event" and "data".
struct EventLine {
  std::string_view event;
  std::string_view data;
  std::string text;  // kept between lines, so that its memory is reused
};
bool split_event_line(std::string_view line, EventLine& out, KeyOrder order, int max_depth = 128);

}  // namespace core
