// Sizes the page asks the window for are held to a side the web process can draw: a window of
// 32767 pixels a side ends the page, and every reload at that size ends it again.
#include <gtest/gtest.h>

#include <utility>

#include "shell/builtins.hpp"

namespace {

TEST(WindowSize, a_size_from_the_page_is_held_to_the_longest_side_the_web_process_draws) {
  struct Case {
    const char* what;
    double width, height;
    int scale;
    std::pair<int, int> expected;
  };
  const int most = shell::kMaxWindowSide;
  const Case cases[] = {
      {"a usual size", 1280, 900, 1, {1280, 900}},
      {"fractions are cut", 960.7, 640.2, 1, {960, 640}},
      {"the longest side itself", most, most, 1, {most, most}},
      {"one past it", most + 1, 600, 1, {most, 600}},
      {"the size that ended the page", 32767, 32767, 1, {most, most}},
      {"the most the page may ask", 100000, 100000, 1, {most, most}},
      {"at scale 2 the side is in device pixels", 32767, 700, 2, {most / 2, 700}},
      {"under a pixel after the scale", 0.5, 0.5, 2, {1, 1}},
      {"a scale the display never gives", 32767, 32767, 0, {most, most}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::bounded_window_size(c.width, c.height, c.scale), c.expected) << c.what;
}

}  // namespace
