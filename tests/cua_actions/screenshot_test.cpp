#include "desktop_fixture.hpp"
#include "screenshot_check.hpp"
// After the test headers: Xlib's macros (None, Bool) would otherwise break them.
#include <stdexcept>
#include <thread>

#include "cua_actions/x11/capture.hpp"
#include "cua_actions/x11/connection.hpp"

namespace cua_test {
namespace {

using nlohmann::json;

TEST_F(DesktopTest, screenshot_of_a_small_screen_is_sent_at_full_size) {
  start_desktop(1280, 800);
  open_window({"--pattern"});
  auto answer = act("screenshot", {{"contents_only", true}});
  ASSERT_EQ(answer["ok"], true) << answer.dump().substr(0, 200);
  EXPECT_EQ(answer["data"]["width"], 1280);
  EXPECT_EQ(answer["data"]["height"], 800);
  // Keys come out sorted: data before ok, and height, image, width inside data.
  EXPECT_TRUE(answer.dump().starts_with(R"({"data":{"height":800,"image":"data:image/jpeg;base64,)"));
  Decoded d = decode(answer);
  EXPECT_EQ(d.width, 1280);
  EXPECT_EQ(d.height, 800);
  expect_quadrants(d);
}

TEST_F(DesktopTest, screenshot_of_a_large_screen_is_halved) {
  start_desktop(2880, 1800);
  open_window({"--pattern"});
  auto answer = act("screenshot", {{"display_id", "0,0,2880,1800"}});
  ASSERT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["data"]["width"], 1440);
  EXPECT_EQ(answer["data"]["height"], 900);
  Decoded d = decode(answer);
  EXPECT_EQ(d.width, 1440);
  expect_quadrants(d);
}

TEST_F(DesktopTest, a_capture_prepared_before_the_screen_changed_still_shows_the_screen_as_it_is) {
  start_desktop(2880, 1800);
  cua_actions::prepare_screen_capture();  // captures the empty screen into the prepared image
  open_window({"--pattern"});
  auto answer = act("screenshot", json::object());
  ASSERT_EQ(answer["ok"], true);
  Decoded d = decode(answer);
  EXPECT_EQ(d.width, 1440);
  EXPECT_EQ(d.height, 900);
  expect_quadrants(d);
}

TEST_F(DesktopTest, screenshots_after_the_preparation_open_no_further_connection) {
  start_desktop(1280, 800);
  cua_actions::prepare_screen_capture();
  open_window({"--pattern"});
  auto opened = cua_actions::x11::connections_opened();
  for (int i = 0; i < 3; ++i) {
    auto answer = act("screenshot", json::object());
    ASSERT_EQ(answer["ok"], true) << answer.dump().substr(0, 200);
    expect_quadrants(decode(answer));
  }
  EXPECT_EQ(cua_actions::x11::connections_opened(), opened);
}

TEST_F(DesktopTest, the_capture_thread_serves_every_caller_and_reports_their_failures) {
  start_desktop(1280, 800);
  using cua_actions::x11::CaptureSession;
  using cua_actions::x11::on_capture_thread;
  std::thread::id first, again, from_other, nested, caller = std::this_thread::get_id();
  Display* dpy = nullptr;
  ASSERT_TRUE(on_capture_thread([&](CaptureSession& s) {
    first = std::this_thread::get_id();
    dpy = s.display();
    XSync(dpy, False);  // a connection left from an earlier server is found out here, not later
    // Asked again from inside a job, it runs in place instead of waiting on itself.
    EXPECT_TRUE(on_capture_thread([&](CaptureSession& inner) {
      nested = std::this_thread::get_id();
      EXPECT_EQ(inner.display(), dpy);
    }));
  }));
  std::thread([&] {
    on_capture_thread([&](CaptureSession&) { from_other = std::this_thread::get_id(); });
  }).join();
  // The preparation warms that same thread, connection and all.
  cua_actions::prepare_screen_capture();
  ASSERT_TRUE(on_capture_thread([&](CaptureSession& s) {
    again = std::this_thread::get_id();
    EXPECT_EQ(s.display(), dpy);
    // A rectangle off the screen cannot be read, and says so.
    EXPECT_FALSE(s.capture(5000, 5000, 100, 100, [](const uint8_t*, unsigned, unsigned, size_t) {
      ADD_FAILURE() << "pixels of an off-screen rectangle";
    }));
  }));
  EXPECT_NE(first, caller);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first, from_other);
  EXPECT_EQ(first, nested);
  // A job that throws has its caller hear of it, and the thread goes on serving.
  EXPECT_THROW(on_capture_thread([](CaptureSession&) { throw std::runtime_error("job failed"); }),
               std::runtime_error);
  auto answer = act("screenshot", json::object());
  EXPECT_EQ(answer["ok"], true);
  // At exit the thread ends; later jobs are refused rather than left waiting.
  cua_actions::stop_background_work();
  bool ran = false;
  EXPECT_FALSE(on_capture_thread([&](CaptureSession&) { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST_F(DesktopTest, screenshot_without_a_display_names_the_capture_permission) {
  unsetenv("DISPLAY");
  cua_actions::prepare_screen_capture();  // nothing to prepare, and no harm done
  bool ran = false;
  EXPECT_FALSE(cua_actions::x11::on_capture_thread([&](cua_actions::x11::CaptureSession&) { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(
      act("screenshot", json::object()),
      (json{{"error",
             "Screenshot failed — check Screen Recording permission in System Settings → Privacy & Security"},
            {"ok", false}}));
}

}  // namespace
}  // namespace cua_test
