/*
 * Turns a requested display id into one of the given displays, and an engine position into a point
 * in global coordinates. selected_display looks for an exact key and otherwise keeps the lowest
 * score; fallback decides when the id is absent, empty or unreadable. It returns a reference into
 * the caller's vector, which must outlive its use. Nothing is kept between calls.
 */
#include "display.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "core/text.hpp"

namespace cua_actions {
namespace {

// std::from_chars accepts a minus but no leading plus, so a plus is dropped first. The number must
// fill the whole text: "12px" gives nothing.
std::optional<double> parse_double(const std::string& text) {
  std::string t = std::string(core::text::trim(text));
  if (t.empty()) return std::nullopt;
  std::string_view v = t;
  if (v.front() == '+') v.remove_prefix(1);
  double out = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
  return out;
}

std::optional<std::array<double, 4>> parse_id(const std::string& id) {
  std::array<double, 4> out{};
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t comma = id.find(',', start);
    // The first three numbers need a comma after them and the fourth must have none, so "0,0,1920"
    // and "0,0,1920,1080,1" both fail.
    if ((i < 3) != (comma != std::string::npos)) return std::nullopt;
    auto part =
        parse_double(id.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!part) return std::nullopt;
    out[i] = *part;
    start = comma + 1;
  }
  return out;
}

// Lower is closer. Origin and size are compared both as bounds and in pixels, and the smallest sum
// counts: at origin 0,0 with bounds 1440x900 and 2880x1800 pixels, "0,0,1440,900" scores 0 through
// the second term. NaN terms are skipped.
double score(const DisplayInfo& d, const std::array<double, 4>& want) {
  auto [x, y, w, h] = want;
  double pw = d.pixels_wide, ph = d.pixels_high;
  double sx = pw / std::max(d.width, 1.0), sy = ph / std::max(d.height, 1.0);
  double o = std::abs(d.x - x) + std::abs(d.y - y);
  double s = std::abs(d.x * sx - x) + std::abs(d.y * sy - y);
  double best = std::numeric_limits<double>::quiet_NaN();
  for (double term :
       {o + std::abs(pw - w) + std::abs(ph - h), o + std::abs(d.width - w) + std::abs(d.height - h),
        s + std::abs(pw - w) + std::abs(ph - h),
        s + std::abs(d.width * sx - w) + std::abs(d.height * sy - h)})
    if (!std::isnan(term) && (std::isnan(best) || term < best)) best = term;
  return best;
}

const DisplayInfo& fallback(const std::vector<DisplayInfo>& displays) {
  for (const auto& d : displays)
    if (d.builtin) return d;
  for (const auto& d : displays)
    if (d.primary) return d;
  return displays.front();
}

}  // namespace

// The decimal point is a dot in any locale, which the indicator's strtod expects.
std::string shortest(double v) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, ptr) : std::string("NaN");
}

std::string display_key(const DisplayInfo& d) {
  // std::lround rounds halves away from zero, as the id format wants.
  return std::to_string(std::lround(d.x)) + "," + std::to_string(std::lround(d.y)) + "," +
         std::to_string(d.pixels_wide) + "," + std::to_string(d.pixels_high);
}

const DisplayInfo& selected_display(const nlohmann::json& params, const std::vector<DisplayInfo>& displays) {
  auto it = params.is_object() ? params.find("display_id") : params.end();
  if (it == params.end() || !it->is_string()) return fallback(displays);
  std::string id = std::string(core::text::trim(it->get<std::string>()));
  if (id.empty()) return fallback(displays);

  auto parsed = parse_id(id);
  const DisplayInfo* best = nullptr;
  double best_score = 0;
  // An exact key on a later display still beats an earlier close match. Equal scores keep the
  // earlier display.
  for (const auto& d : displays) {
    if (display_key(d) == id) return d;
    if (!parsed) continue;
    double sc = score(d, *parsed);
    if (!best || sc < best_score) {
      best = &d;
      best_score = sc;
    }
  }
  if (best) {
    std::fprintf(stderr, "[CUA-display] fuzzy matched display_id=%s -> native_id=%s score=%.2f\n", id.c_str(),
                 display_key(*best).c_str(), best_score);
    return *best;
  }
  std::fprintf(stderr, "[CUA-display] display_id not found, fallback to built-in: %s\n", id.c_str());
  return fallback(displays);
}

Point to_pixels_on_display(const std::vector<double>& pos, const DisplayInfo& d) {
  double x = pos.at(0), y = pos.at(1);
  // On a 1920x1080 display at (1920, 0), (500, 250) becomes (0.5, 0.25) and lands on (2880, 270).
  if (x > 1.0 && y > 1.0) {
    x /= 1000.0;
    y /= 1000.0;
  }
  return {x * static_cast<double>(d.pixels_wide) + d.x, y * static_cast<double>(d.pixels_high) + d.y};
}

}  // namespace cua_actions
