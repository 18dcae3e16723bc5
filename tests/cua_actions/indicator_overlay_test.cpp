// The click indicator helper (built from our source, run only when trusted) and the takeover
// overlay (a click-through frame that leaves the desktop visible).
#include <sys/stat.h>

#include <fstream>

#include "cua_actions/indicator.hpp"
#include "cua_actions/overlay.hpp"
#include "desktop_fixture.hpp"
#include "screenshot_check.hpp"
// After gtest, whose own names collide with Xlib's macros.
#include <X11/Xlib.h>

namespace cua_test {
namespace {

using namespace std::chrono_literals;

struct Found {
  int x = 0, y = 0;
  unsigned w = 0, h = 0;
  bool override_redirect = false;
};

std::optional<Found> find_window(const std::string& name) {
  Display* dpy = XOpenDisplay(nullptr);
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  std::optional<Found> out;
  // Held while the windows are read, so that none goes away between the listing and the reading of
  // its name (a BadWindow there would end the test process through Xlib's default handler).
  XGrabServer(dpy);
  XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count);
  for (unsigned i = 0; i < count && !out; ++i) {
    char* title = nullptr;
    XWindowAttributes attrs;
    if (XFetchName(dpy, children[i], &title) && title && name == title &&
        XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable)
      out = Found{attrs.x, attrs.y, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                  attrs.override_redirect != 0};
    if (title) XFree(title);
  }
  if (children) XFree(children);
  XUngrabServer(dpy);
  XCloseDisplay(dpy);
  return out;
}

std::optional<Found> wait_window(const std::string& name, bool present, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto found = find_window(name);
    if (found.has_value() == present || std::chrono::steady_clock::now() > deadline) return found;
    std::this_thread::sleep_for(20ms);
  }
}

TEST_F(DesktopTest, indicator_is_built_once_and_shows_a_ripple_around_the_point) {
  start_desktop();
  cua_actions::ensure_indicator_binary();
  std::string bin = cua_actions::indicator_path();
  EXPECT_EQ(bin, home_.string() + "/.local/share/io.halvon.beta/halvon-click-indicator");
  EXPECT_FALSE(std::filesystem::exists(home_ / "Library"));
  struct stat st {};
  ASSERT_EQ(stat(bin.c_str(), &st), 0) << "the indicator was not built (cc and the X11 headers are needed)";
  EXPECT_EQ(st.st_mode & 0022, 0u);
  EXPECT_FALSE(std::filesystem::exists(bin + ".c"));

  EXPECT_EQ(run({bin, "100"}).status, 1);
  EXPECT_EQ(run({bin, "100", "x"}).status, 1);
  Child ripple({bin, "100", "200"});
  auto shown = wait_window("halvon-click-indicator", true, 2s);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->x, 62);
  EXPECT_EQ(shown->y, 162);
  EXPECT_EQ(shown->w, 76u);
  EXPECT_EQ(shown->h, 76u);
  EXPECT_TRUE(shown->override_redirect);
  EXPECT_FALSE(wait_window("halvon-click-indicator", false, 3s));
}

TEST_F(DesktopTest, indicator_that_others_may_change_is_never_run_or_rebuilt) {
  std::string bin = cua_actions::indicator_path();
  std::ofstream(bin).flush();  // an empty file stops every rebuild
  cua_actions::ensure_indicator_binary();
  EXPECT_EQ(std::filesystem::file_size(bin), 0u);
  chmod(bin.c_str(), 0775);
  EXPECT_EQ(cua_actions::open_trusted_indicator(bin).error(), "the indicator is writable by other users");
  EXPECT_EQ(cua_actions::open_trusted_indicator(bin).error().code, core::ErrorCode::not_allowed);
  std::filesystem::remove(bin);
  std::filesystem::create_directory(bin);
  EXPECT_FALSE(cua_actions::open_trusted_indicator(bin).has_value());
}

TEST_F(DesktopTest, takeover_overlay_frames_the_display_lets_clicks_through_and_closes) {
  start_desktop();
  auto& w = open_window({"--pattern"});
  ASSERT_TRUE(cua_actions::set_cua_takeover_overlay(true, std::string(" 0,0,1280,800 ")));
  auto frame = wait_window("CUA Takeover Overlay", true, 2s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->w, 1280u);
  EXPECT_EQ(frame->h, 800u);
  EXPECT_TRUE(cua_actions::takeover_overlay_open());

  // A second enable re-places the same window instead of adding one.
  ASSERT_TRUE(cua_actions::set_cua_takeover_overlay(true, std::nullopt));
  auto shot = decode(cua_actions::dispatch("screenshot", json::object()));
  expect_quadrants(shot);
  expect_colour(shot, 1, 400, {56, 189, 248});  // the frame's border on the left edge

  ASSERT_EQ(cua_actions::dispatch("click", {{"position", {2.5, 312.5}}}), (json{{"ok", true}}));
  EXPECT_EQ(w.wait_line(starts_with("press")), "press 1 3 250");

  ASSERT_TRUE(cua_actions::set_cua_takeover_overlay(false, std::nullopt));
  EXPECT_FALSE(wait_window("CUA Takeover Overlay", false, 2s));
  EXPECT_FALSE(cua_actions::takeover_overlay_open());
  ASSERT_TRUE(cua_actions::set_cua_takeover_overlay(false, std::nullopt));  // nothing open: still fine
}

}  // namespace
}  // namespace cua_test
