/*
 * Builds the JSON answers that actions return and lists the X monitors as DisplayInfo values.
 */
#include <thread>

#include "actions.hpp"
#include "x11/connection.hpp"

namespace cua_actions {

// A braced list of pairs that start with a string becomes a JSON object, not an array.
json ok_result() { return {{"ok", true}}; }
json ok_result(json data) { return {{"data", std::move(data)}, {"ok", true}}; }
json error_result(std::string text) { return {{"error", std::move(text)}, {"ok", false}}; }

std::string no_display(const std::string& cause) { return "X display unavailable: " + cause; }

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::vector<DisplayInfo> current_displays(Display* dpy) {
  std::vector<DisplayInfo> out;
  for (const auto& m : x11::list_monitors(dpy)) {
    // Filled by position, so the order must follow DisplayInfo's fields. Bounds and pixel size get
    // the same numbers.
    out.push_back({static_cast<double>(m.x), static_cast<double>(m.y), static_cast<double>(m.width),
                   static_cast<double>(m.height), m.width, m.height, m.builtin, m.primary, m.name});
  }
  return out;
}

}  // namespace cua_actions
