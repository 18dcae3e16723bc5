/*
 * Sends pointer actions to a window on a private 1280 by 800 desktop and compares what the window
 * prints with the expected pixels. Positions go in as fractions or thousandths of the display, and
 * button presses, drags and wheel clicks come back as text lines. Where an action must do nothing
 * more, the test takes all lines up to a mark, so that an extra event shows up as well as a
 * missing one.
 */
#include "desktop_fixture.hpp"
// After gtest, whose own names collide with Xlib's macros.
#include <X11/Xlib.h>

namespace cua_test {
namespace {

using nlohmann::json;

TEST_F(DesktopTest, clicks_land_on_fractions_and_thousandths_of_the_display) {
  start_desktop();
  cua_actions::ensure_indicator_binary();  // the ripple window must not catch the click
  auto& w = open_window();
  // In thousandths, 250 of 1280 is 320 and 750 of 800 is 600. The third number, 99, is ignored.
  struct Case {
    const char* action;
    json position;
    std::string press, release;
  } cases[] = {
      {"click", {0.5, 0.5}, "press 1 640 400", "release 1 640 400"},
      {"click", {250, 750}, "press 1 320 600", "release 1 320 600"},
      {"right_click", {0.25, 0.25, 99}, "press 3 320 200", "release 3 320 200"},
      {"click", {0.5, 0.5}, "press 1 640 400", "release 1 640 400"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(act(c.action, {{"position", c.position}, {"display_id", "0,0,1280,800"}}), kOk);
    // Waiting for a line drops those before it, so the press must be asked for before its release.
    EXPECT_EQ(w.wait_line(starts_with("press")), c.press);
    EXPECT_EQ(w.wait_line(starts_with("release")), c.release);
  }
}

TEST_F(DesktopTest, bad_positions_answer_errors_and_post_nothing) {
  start_desktop();
  auto& w = open_window();
  // A position needs two numbers: null and the string "0.5" do not count. For a drag, an absent
  // position is named, while one that is present but too short gives "Invalid positions". Action
  // names are case-sensitive, and key names are not trimmed, hence the two spaces in the message
  // for " enter".
  struct Case {
    const char* action;
    json params;
    const char* error;
  } cases[] = {
      {"click", {{"position", {0.5}}}, "Missing position"},
      {"right_click", {{"position", {0.5, nullptr}}}, "Missing position"},
      {"scroll", {{"position", {0.5, "0.5"}}}, "Missing position"},
      {"move", json::object(), "Missing position"},
      {"drag", json::object(), "Missing position1"},
      {"drag", {{"position1", {0.1, 0.1}}}, "Missing position2"},
      {"drag", {{"position1", {0.1}}, {"position2", {0.9, 0.9}}}, "Invalid positions"},
      {"Click", {{"position", {0.5, 0.5}}}, "Unknown CUA action: Click"},
      {"", json::object(), "Unknown CUA action: "},
      {"type", {{"text", 42}}, "Missing text"},
      {"press", {{"key", nullptr}}, "Missing key"},
      {"press", {{"key", " enter"}}, "Unknown key:  enter"},
      {"press_combination", {{"key1", "a"}, {"key2", 7}}, "Need at least 2 keys"},
      {"open_app", {{"app_name", 1}}, "Missing app_name"},
      {"run_applescript", json::object(), "Missing script"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(act(c.action, c.params), (json{{"error", c.error}, {"ok", false}}))
        << c.action << c.params.dump();
  // One check after the loop covers every case, since an event posted by any of them would still
  // be waiting here.
  EXPECT_EQ(lines_before_mark(w), std::vector<std::string>{});
}

TEST_F(DesktopTest, drag_presses_moves_sixty_steps_and_releases_at_the_end) {
  start_desktop();
  auto& w = open_window();
  // The "a" is skipped and the numbers around it form the pair: 0.1 * 1280 = 128 and 0.2 * 800 =
  // 160.
  ASSERT_EQ(act("drag", {{"position1", {0.1, "a", 0.2}}, {"position2", {0.9, 0.9}}}), kOk);
  auto lines = lines_before_mark(w);
  // Must stop the test on failure, because front, back and size() - 2 below need lines to be
  // there.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "press 1 128 160");
  EXPECT_EQ(lines.back(), "release 1 1152 720");
  EXPECT_EQ(lines[lines.size() - 2], "drag 1152 720");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), starts_with("drag")), 60);
}

TEST_F(DesktopTest, scroll_posts_one_wheel_click_per_line_up_to_25) {
  start_desktop();
  auto& w = open_window();
  // In X, button 4 is the wheel turned up and button 5 down. A negative amount scrolls down, 100
  // is cut to 25, and the string "2" and the floating-point 2.0 are not taken as amounts: both
  // give five clicks up.
  struct Case {
    json amount;
    int button, count;
  } cases[] = {{-3, 5, 3}, {0, 4, 0}, {100, 4, 25}, {"2", 4, 5}, {2.0, 4, 5}};
  for (const auto& c : cases) {
    ASSERT_EQ(act("scroll", {{"position", {0.5, 0.5}}, {"amount", c.amount}}), kOk);
    auto lines = lines_before_mark(w);
    std::string press = "press " + std::to_string(c.button) + " 640 400";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), press), c.count)
        << c.amount.dump() << " " << ::testing::PrintToString(lines);
    // Counts presses of any button at any place, so a stray one fails even when the expected ones
    // are all there.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), starts_with("press")), c.count) << c.amount.dump();
  }
}

TEST_F(DesktopTest, move_places_the_pointer_without_pressing) {
  start_desktop();
  auto& w = open_window();
  ASSERT_EQ(act("move", {{"position", {0.75, 0.5}}}), kOk);
  Display* dpy = XOpenDisplay(nullptr);
  Window root, child;
  int rx = 0, ry = 0, wx, wy;
  unsigned mask;
  // Asks the server itself for the pointer's place in root coordinates: 0.75 * 1280 = 960 and 0.5
  // * 800 = 400.
  XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
  XCloseDisplay(dpy);
  EXPECT_EQ(rx, 960);
  EXPECT_EQ(ry, 400);
  EXPECT_EQ(lines_before_mark(w), std::vector<std::string>{});
}

}  // namespace
}  // namespace cua_test
