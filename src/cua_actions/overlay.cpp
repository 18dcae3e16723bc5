/*
 * Picks the monitor that the overlay should cover and opens or closes the overlay window there. A
 * request to show it lists the monitors through a fresh X connection, matches the identifier
 * against their geometry and passes the chosen rectangle to the overlay window code. The choice
 * works on two supplied query functions, so it can run without an X server. Failures travel back
 * as error values with a prefix telling which query failed.
 */
#include "overlay.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/text.hpp"
#include "display.hpp"
#include "x11/connection.hpp"
#include "x11/overlay_window.hpp"

namespace cua_actions {
namespace {

// The identifier is the geometry itself, such as "0,0,1920,1080", so it changes when the monitor
// is moved or changes resolution.
std::string monitor_key(const OverlayMonitor& m) {
  return std::to_string(m.x) + "," + std::to_string(m.y) + "," + std::to_string(m.width) + "," +
         std::to_string(m.height);
}

// Accepts the whole trimmed text or nothing. from_chars takes no leading plus, so one is stripped
// first, and "+-5" is then refused explicitly. Trailing characters, as in "12px", and values
// outside the range of T also give no result.
template <class T>
std::optional<T> parse_integer(std::string text, bool allow_minus) {
  text = std::string(core::text::trim(text));
  std::string_view v = text;
  if (!v.empty() && v.front() == '+') {
    v.remove_prefix(1);
    if (!v.empty() && v.front() == '-') return std::nullopt;
  } else if (!allow_minus && !v.empty() && v.front() == '-') {
    return std::nullopt;
  }
  T out{};
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (v.empty() || ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
  return out;
}

OverlayPlacement placement_of(const OverlayMonitor& m) { return {m.scale, m.x, m.y, m.width, m.height}; }

// Empty pieces are kept and counted, so "1,,2,3" still splits into four and is left for
// parse_integer to refuse.
std::optional<std::vector<std::string>> split4(const std::string& id) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = id.find(',', start);
    parts.push_back(id.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  return parts;
}

// Callers pass 32-bit values widened to 64 bits, so neither the subtraction nor a sum of four
// distances can overflow.
uint64_t distance(int64_t a, int64_t b) { return static_cast<uint64_t>(a > b ? a - b : b - a); }

core::Expected<std::vector<OverlayMonitor>> x11_monitors() {
  auto conn = x11::Connection::open();
  if (!conn) return core::fail(std::move(conn.error()));
  std::vector<OverlayMonitor> out;
  for (const auto& m : x11::list_monitors(*conn))
    out.push_back({m.name.empty() ? std::nullopt : std::optional(m.name), m.x, m.y, m.width, m.height, 1.0});
  return out;
}

core::Expected<std::optional<OverlayMonitor>> x11_primary() {
  auto conn = x11::Connection::open();
  if (!conn) return core::fail(std::move(conn.error()));
  for (const auto& m : x11::list_monitors(*conn))
    if (m.primary)
      return OverlayMonitor{
          m.name.empty() ? std::nullopt : std::optional(m.name), m.x, m.y, m.width, m.height, 1.0};
  return std::optional<OverlayMonitor>{};
}

}  // namespace

// Tries the exact key, the closest geometry, the primary monitor, the monitor containing the point
// (0,0) and finally the first in the list. An identifier that cannot be parsed is not an error; it
// falls through to the primary monitor.
core::Expected<OverlayPlacement> resolve_overlay_display(const OverlayMonitors& monitors,
                                                         const std::optional<std::string>& display_id) {
  auto list = monitors.list();
  if (!list) return core::fail(list.error().code, "list monitors failed: " + list.error().message);
  if (list->empty()) return core::fail(core::ErrorCode::not_found, "no monitor detected");

  std::string id = display_id ? std::string(core::text::trim(*display_id)) : std::string();
  if (!id.empty()) {
    for (const auto& m : *list)
      if (monitor_key(m) == id) return placement_of(m);
    if (auto parts = split4(id)) {
      auto x = parse_integer<int32_t>((*parts)[0], true);
      auto y = parse_integer<int32_t>((*parts)[1], true);
      auto w = parse_integer<uint32_t>((*parts)[2], false);
      auto h = parse_integer<uint32_t>((*parts)[3], false);
      if (x && y && w && h && *w != 0 && *h != 0) {
        const OverlayMonitor* best = nullptr;
        // The score adds the differences in x, y, width and height. For "1900,0,1920,1080", a
        // monitor at 1920,0 of the same size scores 20 and one at 0,0 scores 1900, so the first
        // wins. On a tie the earlier monitor stays. The list is not empty here, so best is set
        // after the loop.
        uint64_t best_score = 0;
        for (const auto& m : *list) {
          uint64_t score =
              distance(m.x, *x) + distance(m.y, *y) + distance(m.width, *w) + distance(m.height, *h);
          if (!best || score < best_score) {
            best = &m;
            best_score = score;
          }
        }
        std::fprintf(stderr, "[CUA-overlay] fuzzy matched display_id=%s -> %s\n", id.c_str(),
                     monitor_key(*best).c_str());
        return placement_of(*best);
      }
    }
  }

  auto primary = monitors.primary();
  if (!primary)
    return core::fail(primary.error().code, "query primary monitor failed: " + primary.error().message);
  if (*primary) return placement_of(**primary);
  // The right and bottom edges are exclusive, and the sums are done in 64 bits so that a large
  // position plus width cannot wrap.
  for (const auto& m : *list)
    if (m.x <= 0 && 0 < static_cast<int64_t>(m.x) + m.width && m.y <= 0 &&
        0 < static_cast<int64_t>(m.y) + m.height)
      return placement_of(m);
  return placement_of(list->front());
}

core::Expected<void> set_cua_takeover_overlay(bool enabled, const std::optional<std::string>& display_id) {
  std::fprintf(stderr, "[CUA-overlay] request enabled=%s display_id=%s\n", enabled ? "true" : "false",
               display_id ? display_id->c_str() : "");
  if (!enabled) {
    if (x11::close_overlay_window()) std::fprintf(stderr, "[CUA-overlay] overlay closed\n");
    return {};
  }
  auto placement = resolve_overlay_display({x11_monitors, x11_primary}, display_id);
  if (!placement) return core::fail(std::move(placement.error()));
  // A scale that is zero, negative or not finite becomes 1, which keeps the divisions below
  // meaningful. The logical values only feed the log; the window gets physical pixels.
  double s = std::isfinite(placement->scale) && placement->scale > 0 ? placement->scale : 1.0;
  double lx = placement->x / s, ly = placement->y / s;
  double lw = std::max(placement->width / s, 1.0), lh = std::max(placement->height / s, 1.0);
  std::fprintf(stderr, "[CUA-overlay] target physical=%ux%u@%d,%d logical=%sx%s@%s,%s scale=%s\n",
               placement->width, placement->height, placement->x, placement->y, shortest(lw).c_str(),
               shortest(lh).c_str(), shortest(lx).c_str(), shortest(ly).c_str(), shortest(s).c_str());
  return x11::show_overlay_window(placement->x, placement->y, placement->width, placement->height);
}

bool takeover_overlay_open() { return x11::overlay_window_exists(); }

}  // namespace cua_actions
