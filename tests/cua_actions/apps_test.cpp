// open_app through desktop entries and EWMH, run_applescript through a fake osascript, and the
// permission check.
#include <fstream>

#include "desktop_fixture.hpp"
// After gtest, whose own names collide with Xlib's macros.
#include <X11/Xlib.h>

namespace cua_test {
namespace {

using nlohmann::json;
using namespace std::string_literals;
using namespace std::chrono_literals;

// Reads the bytes as they are, NULs included, which the osascript log needs. A file that cannot be
// opened gives an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Puts the directory of fakes first on PATH, so that looking up osascript finds the fake, which is
// steered and observed through the FAKE_OSASCRIPT_ variables.
class AppleScriptTest : public DesktopTest {
 protected:
  void SetUp() override {
    // Has to run first: it makes the temporary home_ that the log path is built from.
    DesktopTest::SetUp();
    log_ = home_ / "osascript.log";
    setenv("FAKE_OSASCRIPT_LOG", log_.c_str(), 1);
    old_path_ = std::getenv("PATH");
    setenv("PATH", (std::string(HALVON_FAKES_BIN) + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, and one test points PATH at a directory that
    // does not exist; without this, later tests would inherit it.
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("FAKE_OSASCRIPT_LOG");
    unsetenv("FAKE_OSASCRIPT_OUTPUT");
    DesktopTest::TearDown();
  }
  std::filesystem::path log_;
  std::string old_path_;
};

TEST_F(AppleScriptTest, blocked_scripts_never_reach_osascript) {
  for (const char* script : {"do shell script \"rm -rf ~\"", "Do\n  SHELL\tscript \"x\"", "-- run script",
                             "tell app \"X\" to load script file \"a\""}) {
    auto r = act("run_applescript", {{"script", script}});
    EXPECT_EQ(r["ok"], false) << script;
    EXPECT_TRUE(r["error"].get<std::string>().starts_with("Blocked AppleScript operation: ")) << script;
  }
  // The fake writes this log when it runs, so a missing file shows that no script got as far as
  // starting it, which the error text alone would not prove.
  EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(AppleScriptTest, scripts_run_wrapped_and_answer_output_or_their_error) {
  // The blanks around the 2 must be gone from the answer.
  setenv("FAKE_OSASCRIPT_OUTPUT", "  2  ", 1);
  EXPECT_EQ(act("run_applescript", {{"script", "return 1 + 1"}}),
            (json{{"data", {{"output", "2"}}}, {"ok", true}}));
  // The log holds each argument followed by a NUL, then a newline: -e, then the wrapped script.
  // The s suffix keeps the NULs in the expected string, which would otherwise end after -e.
  EXPECT_EQ(slurp(log_),
            "-e\0try\nreturn 1 + 1\nreturn \"OK\"\non error errMsg\n"
            "return \"ERROR: \" & errMsg\nend try\0\n"s);
  // The program itself succeeds here; the "ERROR: " at the start of its output, as the wrapper
  // writes it, is what makes the answer a failure.
  setenv("FAKE_OSASCRIPT_OUTPUT", "ERROR: Can't get window 1.", 1);
  EXPECT_EQ(act("run_applescript", {{"script", "get window 1"}}),
            (json{{"error", "ERROR: Can't get window 1."}, {"ok", false}}));
  // With no osascript to be found, the answer carries the system's text for the failed start.
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(act("run_applescript", {{"script", "return 1"}}),
            (json{{"error", "osascript failed: No such file or directory"}, {"ok", false}}));
}

// The first window the window manager manages, once there is one.
Window wait_client_window(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  Display* dpy = XOpenDisplay(nullptr);
  Window found = 0;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    Atom type;
    int format;
    // Starting at zero and null lets a property that is not there yet read as an empty list, and
    // the loop tries again.
    unsigned long items = 0, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_CLIENT_LIST", False), 0, 64, False,
                       AnyPropertyType, &type, &format, &items, &after, &data);
    // Xlib hands out 32-bit properties as an array of long, which is 64 bits wide on 64-bit Linux,
    // so reading them as 32-bit integers would split the window ids.
    if (data && items > 0) found = reinterpret_cast<long*>(data)[0];
    if (data) XFree(data);
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XCloseDisplay(dpy);
  // Still 0 when the time ran out.
  return found;
}

TEST_F(DesktopTest, open_app_launches_the_desktop_entry_then_places_and_reuses_it) {
  start_desktop();
  // A program name of its own, so that tests running side by side never find each other's.
  std::string name = "cuaapp" + std::to_string(getpid());
  std::filesystem::copy_file(test_bin_dir() + "/cua_test_window", home_ / name);
  auto apps = home_ / ".local/share/applications";
  std::filesystem::create_directories(apps);
  // The stream is a temporary, closed at the end of the statement, so the entry is complete on
  // disk before open_app looks for it.
  std::ofstream(apps / (name + ".desktop"))
      << "[Desktop Entry]\nType=Application\nName=Cua Test Window\nExec=" << (home_ / name).string()
      << " --managed --geometry 400x300+0+0\n";

  auto first = act("open_app", {{"app_name", name}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  long pid = first["data"]["pid"];
  EXPECT_GT(pid, 0);
  EXPECT_EQ(first["data"]["app_name"], name);

  // On a busy machine the window may come up after the first call stopped looking for it; the
  // second call, which finds the program running, places it all the same.
  ASSERT_NE(wait_client_window(10s), 0u)
      << "the launched program never mapped its window\n"
      << run({"xwininfo", "-root", "-tree"}).out
      << run({"ps", "-o", "pid,stat,etime,args", "-u", std::to_string(getuid())}).out;
  // The name in capitals must find the same process, shown by the equal pid, and comes back
  // spelled as it was asked for.
  std::string upper = "CUAAPP" + std::to_string(getpid());
  auto again = act("open_app", {{"app_name", upper}});
  EXPECT_EQ(again, (json{{"data", {{"app_name", upper}, {"pid", pid}}}, {"ok", true}}));

  // Centred below the 25-pixel top band: (1280 - 400) / 2, 25 + (775 - 300) / 2, plus the frame.
  Display* dpy = XOpenDisplay(nullptr);
  int x = 0, y = 0;
  Window child;
  // Maps the window's own corner to root coordinates. A window manager may put the window inside a
  // frame, and its stored position would then be relative to that frame.
  XTranslateCoordinates(dpy, wait_client_window(1s), DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  XCloseDisplay(dpy);
  // The ranges start at the computed 440 and 262 and leave 10 pixels across and 38 down for the
  // frame's border and title.
  EXPECT_GE(x, 440);
  EXPECT_LE(x, 450);
  EXPECT_GE(y, 262);
  EXPECT_LE(y, 300);
  // open_app started this program, not open_window(), so clearing windows_ in TearDown does not
  // end it.
  kill(static_cast<pid_t>(pid), SIGTERM);
}

TEST_F(DesktopTest, open_app_without_a_desktop_entry_fails_like_the_launcher) {
  start_desktop();
  EXPECT_EQ(
      act("open_app", {{"app_name", "No \"Such\" App"}}),
      (json{{"error", "Failed to open No \"Such\" App: Unable to find application named 'No \"Such\" App'"},
            {"ok", false}}));
}

TEST_F(DesktopTest, permissions_report_input_and_capture) {
  start_desktop();
  EXPECT_EQ(act("check_permissions", json::object()),
            (json{{"data", {{"accessibility", true}, {"screen_recording", true}}}, {"ok", true}}));
  // Without a display both permissions are false, but the check itself still succeeds: ok stays
  // true.
  unsetenv("DISPLAY");
  EXPECT_EQ(act("check_permissions", json::object()),
            (json{{"data", {{"accessibility", false}, {"screen_recording", false}}}, {"ok", true}}));
}

}  // namespace
}  // namespace cua_test
