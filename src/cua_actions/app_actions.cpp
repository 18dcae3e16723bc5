// open_app, run_applescript and check_permissions.
#include <gio/gdesktopappinfo.h>
#include <sys/wait.h>

#include <cstdio>
#include <thread>

#include "actions.hpp"
#include "applescript.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "params.hpp"
#include "process_lookup.hpp"
#include "x11/capture.hpp"
#include "x11/connection.hpp"
#include "x11/windows.hpp"

namespace cua_actions {
namespace {

// Tries the process name first and opens an X connection only if that finds nothing. Callers treat
// a result below 1 as not running.
long lookup_app_pid(const std::string& name) {
  if (long pid = find_process_by_name(name); pid > 0) return pid;
  // Like asking for an application process whose name contains the app name: programs whose
  // process name differs from their window class are found through their windows.
  auto conn = x11::Connection::open();
  if (!conn) return -1;
  return find_window_pid_by_class(*conn, name);
}

// The numbers are the four edges of the window, not a position and size. The name passes through
// applescript_literal(), so a quote or backslash in it cannot end the string early.
std::string set_bounds_statement(const std::string& name, int left, int top, int right, int bottom) {
  return "tell application " + applescript_literal(name) + " to set bounds of front window to {" +
         std::to_string(left) + ", " + std::to_string(top) + ", " + std::to_string(right) + ", " +
         std::to_string(bottom) + "}";
}

void run_osascript_ignoring_outcome(const std::string& statement) {
  (void)core::run_capture({"osascript", "-e", statement});
}

// Places the app's window on display `d`. With XTest available it moves the window over X11;
// without it, or when no window turns up for the pid, it falls back to an osascript statement
// whose outcome is dropped. It reports nothing back, so opening an app succeeds even if placing it
// did not.
void place_app_window(const DisplayInfo& d, const std::string& name, long pid) {
  double x = d.x, y = d.y, w = d.width, h = d.height;
  auto conn = x11::Connection::open();
  if (!conn || !x11::has_xtest(*conn)) {
    std::fprintf(stderr, "[CUA-open] No Accessibility permission, using tell-app set bounds fallback\n");
    // Centres a window of 80% in the area below a 25-pixel strip at the top. On a 1920x1080
    // display at (0,0), W is 1536, left 192, H 844 and top 130, so the bounds are {192, 130, 1728,
    // 974}.
    int W = static_cast<int>(w * 0.8);
    int left = static_cast<int>(x) + (static_cast<int>(w) - W) / 2;
    int H = static_cast<int>((h - 25) * 0.8);
    int top = static_cast<int>(y) + (static_cast<int>(h) - H - 25) / 2 + 25;
    std::string statement = set_bounds_statement(name, left, top, left + W, top + H);
    std::fprintf(stderr, "[CUA-open] set bounds: %s\n", statement.c_str());
    run_osascript_ignoring_outcome(statement);
    return;
  }
  std::fprintf(stderr, "[CUA-open] Target display bounds: (%s,%s) %sx%s\n", shortest(x).c_str(),
               shortest(y).c_str(), shortest(w).c_str(), shortest(h).c_str());

  std::optional<Window> window;
  // A newly started app may not have its window yet. Ten attempts with a 300 ms pause between them
  // wait up to 2.7 seconds, with no pause after the last.
  for (int attempt = 1; attempt <= 10 && !window; ++attempt) {
    window = x11::window_of_pid(*conn, pid);
    if (!window) {
      auto active = x11::active_window(*conn);
      // The active window is accepted only if it belongs to this pid; otherwise another app's
      // window would be moved.
      if (active && x11::window_pid(*conn, *active) == pid) {
        std::fprintf(stderr, "[CUA-open] AXFocusedWindow fallback succeeded for pid=%ld\n", pid);
        window = active;
      }
    }
    if (!window) {
      std::fprintf(stderr,
                   "[CUA-open] No AX window found for pid=%ld (AXWindows err=0, AXFocusedWindow err=0)\n",
                   pid);
      if (attempt < 10) pause_ms(300);
    }
  }
  if (!window) {
    std::fprintf(stderr, "[CUA-open] AX returned no windows for %s (pid=%ld), using AppleScript fallback\n",
                 name.c_str(), pid);
    std::string statement =
        set_bounds_statement(name, static_cast<int>(x), static_cast<int>(y) + 25,
                             static_cast<int>(x) + static_cast<int>(w), static_cast<int>(y + h));
    std::fprintf(stderr, "[CUA-open] AppleScript: %s\n", statement.c_str());
    run_osascript_ignoring_outcome(statement);
    return;
  }

  bool fullscreen = x11::is_fullscreen(*conn, *window);
  std::fprintf(stderr, "[CUA-open] AX window found, fullscreen=%s, moving to target display\n",
               fullscreen ? "true" : "false");
  if (fullscreen) {
    // Fullscreen is taken off for the move and put back afterwards, so the window ends up
    // fullscreen on the target display. The size is left alone, and the pauses let each change
    // take effect before the next.
    x11::set_fullscreen(*conn, *window, false);
    pause_ms(1000);
    x11::move_resize(*conn, *window, static_cast<int>(x), static_cast<int>(y), std::nullopt);
    pause_ms(300);
    x11::set_fullscreen(*conn, *window, true);
    pause_ms(500);
    return;
  }
  auto size = x11::window_size(*conn, *window);
  double iw = size ? size->first : 0.8 * w, ih = size ? size->second : 0.8 * h;
  // The window is only ever shrunk, to the display's width and its height less 25. A 2000x900
  // window on 1920x1080 at (0,0) becomes 1920x900 at (0,102), because py is 102.5 and the cast
  // drops the half. If the size cannot be read, 80% of the display is assumed.
  double nw = std::min(iw, w), nh = std::min(ih, h - 25);
  double px = x + (w - nw) * 0.5, py = y + 25 + ((h - 25) - nh) * 0.5;
  std::fprintf(stderr, "[CUA-open] Centering window at (%s,%s) size %sx%s\n", shortest(px).c_str(),
               shortest(py).c_str(), shortest(nw).c_str(), shortest(nh).c_str());
  std::optional<std::pair<unsigned, unsigned>> new_size;
  // Left empty when the window already fits, so the move does not ask for a new size.
  if (nw < iw || ih > nh)
    new_size = std::pair<unsigned, unsigned>(static_cast<unsigned>(nw), static_cast<unsigned>(nh));
  x11::move_resize(*conn, *window, static_cast<int>(px), static_cast<int>(py), new_size);
  pause_ms(100);
}

void activate_app(long pid) {
  if (pid < 1) return;
  auto conn = x11::Connection::open();
  if (!conn) return;
  if (auto w = x11::window_of_pid(*conn, pid)) x11::activate(*conn, *w);
}

}  // namespace

json handle_open_app(const json& params) {
  auto name = text_param(params, "app_name");
  if (!name) return error_result("Missing app_name");
  std::vector<DisplayInfo> displays;
  if (auto conn = x11::Connection::open()) displays = current_displays(*conn);
  // Without an X display or monitors, a default entry keeps the list from being empty for
  // selected_display().
  if (displays.empty()) displays.push_back({});
  const DisplayInfo display = selected_display(params, displays);

  long pid = lookup_app_pid(*name);
  if (pid < 1) {
    std::fprintf(stderr, "[CUA-open] Launching (background): %s\n", name->c_str());
    auto launched = launch_desktop_app(*name);
    if (!launched) {
      // `cannot_start` selects between two error texts; either way nothing is placed or activated.
      if (launched.error().cannot_start) {
        std::fprintf(stderr, "[CUA-open] open command error: %s\n", launched.error().text.c_str());
        return error_result("Failed: " + launched.error().text);
      }
      std::fprintf(stderr, "[CUA-open] open -g -a failed: %s\n", launched.error().text.c_str());
      return error_result("Failed to open " + *name + ": " + launched.error().text);
    }
    pause_ms(1500);
    long new_pid = lookup_app_pid(*name);
    // The launch can succeed without a process being found yet. Placing is then skipped,
    // activate_app() returns at once, and the result carries the pid value as looked up.
    if (new_pid >= 1) place_app_window(display, *name, new_pid);
    activate_app(new_pid);
    pause_ms(300);
    return ok_result({{"app_name", *name}, {"pid", new_pid}});
  }
  std::fprintf(stderr, "[CUA-open] %s already running (pid=%ld), moving silently then activating\n",
               name->c_str(), pid);
  place_app_window(display, *name, pid);
  activate_app(pid);
  pause_ms(300);
  return ok_result({{"app_name", *name}, {"pid", pid}});
}

json handle_run_applescript(const json& params) {
  auto script = text_param(params, "script");
  if (!script) return error_result("Missing script");
  // The script is checked as the caller sent it, before wrapping, and a blocked one never reaches
  // osascript.
  if (auto phrase = blocked_applescript_phrase(*script))
    return error_result("Blocked AppleScript operation: " + std::string(*phrase));
  auto run = core::run_capture({"osascript", "-e", wrap_applescript(*script)});
  if (!run) return error_result("osascript failed: " + run.error().message);
  std::string output = core::text::output_text(run->out);
  // wrap_applescript() catches script errors and returns them as text with this prefix, so a
  // failed script is recognised by its output.
  if (output.starts_with("ERROR:")) return error_result(output);
  return ok_result({{"output", output}});
}

json handle_check_permissions(const json&) {
  // Both stay false when no X display opens. Otherwise screen recording is tested by capturing a
  // single pixel and discarding it.
  bool accessibility = false, screen_recording = false;
  if (auto conn = x11::Connection::open()) {
    accessibility = x11::has_xtest(*conn);
    screen_recording = x11::capture_rect(0, 0, 1, 1, [](const uint8_t*, unsigned, unsigned, size_t) {});
  }
  return ok_result({{"accessibility", accessibility}, {"screen_recording", screen_recording}});
}

}  // namespace cua_actions
