// Pointer actions through XTest. X11 delivers button events where the pointer is, so every
// button press is preceded by a motion to its point.
#include <cstdio>

#include "actions.hpp"
#include "params.hpp"
#include "x11/connection.hpp"
#include "x11/input.hpp"

namespace cua_actions {
namespace {

using x11::Button;

// With the 8 ms pause per step, a drag lasts at least 480 ms.
constexpr int kDragSteps = 60;
// Caps the wheel clicks of one scroll request, however large the amount.
constexpr int kMaxScrollSteps = 25;

}  // namespace

// The sequence is warp, motion, press, release, with pauses between them, so the pointer is
// already at the target when the button goes down.
json handle_click(const json& params, bool right_button) {
  auto pos = strict_position(params, "position");
  if (!pos) return error_result("Missing position");
  auto conn = x11::Connection::open();
  if (!conn) return error_result(no_display(conn.error().message));
  auto displays = current_displays(*conn);
  const auto& display = selected_display(params, displays);
  Point p = to_pixels_on_display(*pos, display);

  // X11 screens have their origin at the top left, so the indicator takes the event point as it
  // is; the flipped value is reported for comparison with other platforms' logs.
  double scale = static_cast<double>(display.pixels_wide) / display.width;
  // Measures the height from the bottom edge in points: with scale 2, 2160 pixels high and p.y at
  // 540, it is 1080 - 270 = 810.
  double ns_y = display.pixels_high / scale - p.y / scale;
  std::fprintf(stderr, "[CUA-indicator] pixel=(%s, %s), point=(%s, %s), ns_y=%s, scale=%s\n",
               shortest(p.x).c_str(), shortest(p.y).c_str(), shortest(p.x / scale).c_str(),
               shortest(p.y / scale).c_str(), shortest(ns_y).c_str(), shortest(scale).c_str());
  queue_click_indicator(p.x, p.y);

  Button b = right_button ? Button::Right : Button::Left;
  x11::warp_pointer(*conn, p.x, p.y);
  pause_ms(50);
  x11::motion(*conn, p.x, p.y);
  pause_ms(50);
  x11::button(*conn, b, true);
  pause_ms(50);
  x11::button(*conn, b, false);
  pause_ms(100);
  return ok_result();
}

// Checks for XTest before moving, and reports its absence with the same error as a failed
// connection.
json handle_move(const json& params) {
  auto pos = strict_position(params, "position");
  if (!pos) return error_result("Missing position");
  auto conn = x11::Connection::open();
  if (!conn || !x11::has_xtest(*conn))
    return error_result("Failed to create event source — check Accessibility permissions");
  auto displays = current_displays(*conn);
  Point p = to_pixels_on_display(*pos, selected_display(params, displays));
  x11::motion(*conn, p.x, p.y);
  return ok_result();
}

// Elements that are not numbers are skipped, so [10, "a", 20] still gives a point. A value that is
// not an array counts as missing, while an array with fewer than two numbers is invalid.
json handle_drag(const json& params) {
  auto from = lenient_position(params, "position1");
  if (!from) return error_result("Missing position1");
  auto to = lenient_position(params, "position2");
  if (!to) return error_result("Missing position2");
  if (from->size() < 2 || to->size() < 2) return error_result("Invalid positions");
  auto conn = x11::Connection::open();
  if (!conn) return error_result(no_display(conn.error().message));
  auto displays = current_displays(*conn);
  const auto& display = selected_display(params, displays);
  Point a = to_pixels_on_display(*from, display);
  Point b = to_pixels_on_display(*to, display);

  x11::motion(*conn, a.x, a.y);
  x11::button(*conn, Button::Left, true);
  // Starts at 1 because the pointer is already at the first point, and ends with t = 1 at the
  // second. From x = 100 to x = 700, each step moves 10 pixels. The button stays down throughout,
  // which makes the motion a drag.
  for (int i = 1; i <= kDragSteps; ++i) {
    double t = i / static_cast<double>(kDragSteps);
    x11::motion(*conn, a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
    pause_ms(8);
  }
  x11::button(*conn, Button::Left, false);
  return ok_result();
}

// The pointer is moved first because wheel clicks go to whatever lies under it.
json handle_scroll(const json& params) {
  auto pos = strict_position(params, "position");
  if (!pos) return error_result("Missing position");
  int32_t amount = scroll_amount(params);
  auto conn = x11::Connection::open();
  if (!conn) return error_result(no_display(conn.error().message));
  auto displays = current_displays(*conn);
  Point p = to_pixels_on_display(*pos, selected_display(params, displays));
  x11::warp_pointer(*conn, p.x, p.y);
  pause_ms(50);
  // A positive line delta scrolls up, which X11 spells as wheel button 4.
  Button wheel = amount >= 1 ? Button::WheelUp : Button::WheelDown;
  // Widened to 64 bits before abs, since the lowest 32-bit value has no positive counterpart. An
  // amount of -40 gives 25 clicks down, and 0 gives none.
  int64_t steps = std::min<int64_t>(std::abs(static_cast<int64_t>(amount)), kMaxScrollSteps);
  for (int64_t i = 0; i < steps; ++i) {
    // One wheel step is a full press and release of the wheel button.
    x11::button(*conn, wheel, true);
    x11::button(*conn, wheel, false);
    pause_ms(3);
  }
  return ok_result();
}

}  // namespace cua_actions
