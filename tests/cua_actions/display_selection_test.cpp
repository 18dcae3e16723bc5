/*
 * Checks the display arithmetic behind the pointer and screenshot actions: which display a
 * request's parameters pick, how a display's key is written, and where a position falls on a
 * display. The displays are made by hand and no desktop is started. Selections are compared by
 * address, so the function has to return a reference into the very vector it was given.
 */
#include <gtest/gtest.h>

#include "cua_actions/display.hpp"

namespace cua_actions {
namespace {

using nlohmann::json;

DisplayInfo display(double x, double y, double w, double h, unsigned pw, unsigned ph, bool builtin = false) {
  return {x, y, w, h, pw, ph, builtin, false, ""};
}

TEST(DisplaySelection, exact_key_then_closest_score_then_builtin) {
  // The first display is 2x: 1440 by 900 points shown with 2880 by 1800 pixels. The key
  // "1400,10,1900,1000" is off the second display by only 40, 10, 20 and 80, while its x alone is
  // 1400 away from the first. The malformed keys fall back to the built-in display.
  std::vector<DisplayInfo> displays = {display(0, 0, 1440, 900, 2880, 1800, true),
                                       display(1440, 0, 1920, 1080, 1920, 1080),
                                       display(-1440, 0, 1440, 900, 1440, 900)};
  struct Case {
    json params;
    size_t expected;
  } cases[] = {
      {{{"display_id", "  1440,0,1920,1080  "}}, 1},  // exact after trimming
      {{{"display_id", "-1440,0,1440,900"}}, 2},      // negative origin keeps its sign
      {{{"display_id", "0,0,1440,900"}}, 0},          // points size of a 2x display scores 0
      {{{"display_id", "1400,10,1900,1000"}}, 1},     // closest
      {{{"display_id", "abc"}}, 0},
      {{{"display_id", "1,2,3"}}, 0},
      {{{"display_id", "1,2,3,x"}}, 0},
      {{{"display_id", "   "}}, 0},
      {{{"displayId", "1440,0,1920,1080"}}, 0},  // only the snake_case key counts
      {{{"display_id", 5}}, 0},
      {json::array(), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(&selected_display(c.params, displays), &displays[c.expected]) << c.params.dump();
}

TEST(DisplaySelection, equal_scores_keep_the_display_listed_first_and_fallback_prefers_primary) {
  std::vector<DisplayInfo> displays = {display(0, 0, 100, 100, 100, 100),
                                       display(200, 0, 100, 100, 100, 100)};
  // The asked x of 100 lies 100 from both origins, 0 and 200, and the rest matches both, so the
  // scores tie.
  EXPECT_EQ(&selected_display({{"display_id", "100,0,100,100"}}, displays), &displays[0]);
  displays[1].primary = true;
  EXPECT_EQ(&selected_display(json::object(), displays), &displays[1]);
}

TEST(DisplaySelection, key_rounds_the_origin_half_away_from_zero) {
  // Rounding halves to even would give 0 and 2 here instead of -1 and 3.
  EXPECT_EQ(display_key(display(-0.5, 2.5, 10, 10, 10, 10)), "-1,3,10,10");
}

TEST(Coordinates, fractions_or_thousandths_of_the_pixel_size_plus_origin) {
  DisplayInfo d = display(0, 0, 1440, 900, 1440, 900);
  DisplayInfo second = display(1440, 100, 1920, 1080, 1920, 1080);
  // 500 of 1440 in thousandths is 720, but beside a y of 0.5 the same 500 is a fraction, giving
  // 500 * 1440 = 720000: the pair is read one way as a whole. On the second display 0.5 * 1920 +
  // 1440 = 2400, and the third number is ignored.
  struct Case {
    std::vector<double> pos;
    const DisplayInfo* on;
    double x, y;
  } cases[] = {
      {{0.5, 0.5}, &d, 720, 450},  {{500, 250}, &d, 720, 225},    {{1, 1}, &d, 1440, 900},
      {{1.5, 0.5}, &d, 2160, 450}, {{500, 0.5}, &d, 720000, 450}, {{0.5, 0.5, 9}, &second, 2400, 640},
  };
  for (const auto& c : cases) {
    Point p = to_pixels_on_display(c.pos, *c.on);
    EXPECT_DOUBLE_EQ(p.x, c.x);
    EXPECT_DOUBLE_EQ(p.y, c.y);
  }
}

TEST(Coordinates, shortest_decimal_reads_back) {
  EXPECT_EQ(shortest(1440.0), "1440");
  EXPECT_EQ(shortest(0.5), "0.5");
  EXPECT_EQ(shortest(833.5), "833.5");
}

}  // namespace
}  // namespace cua_actions
