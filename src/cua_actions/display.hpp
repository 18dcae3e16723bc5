#pragma once
// Which display an action works on, and where an engine position lands in global coordinates.
// On X11 a display is an XRandR monitor and its bounds are already pixels (no point scale).
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cua_actions {

struct DisplayInfo {
  double x = 0, y = 0, width = 0, height = 0;  // bounds in global coordinates
  unsigned pixels_wide = 0, pixels_high = 0;
  bool builtin = false;
  bool primary = false;
  std::string name;
};

struct Point {
  double x = 0, y = 0;
};

// "x,y,w,h": the rounded bounds origin and the pixel size.
std::string display_key(const DisplayInfo& d);

// Picks the display named by params["display_id"] out of `displays` (exact key, then the closest
// by score, else the built-in or primary one). `displays` must not be empty. Writes the
// "[CUA-display]" diagnostics to standard error.
const DisplayInfo& selected_display(const nlohmann::json& params, const std::vector<DisplayInfo>& displays);

// Fractions, or thousandths when both values exceed 1, of the display's pixel size, offset by
// its origin. `pos` holds at least two numbers.
Point to_pixels_on_display(const std::vector<double>& pos, const DisplayInfo& d);

// Shortest decimal text that reads back to the same double ("1440", "0.5").
std::string shortest(double v);

}  // namespace cua_actions
