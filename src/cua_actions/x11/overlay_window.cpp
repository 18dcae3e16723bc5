/*
 * Shows, animates and closes one frame-shaped window, with its drawing state in a single Overlay.
 * Showing and closing hand their X calls to the worker thread through Worker::run, and the same
 * thread repaints on Expose events and on each tick. The window is created by the first show and
 * reused by later ones until it is closed or the connection is lost; the next show then creates a
 * new one.
 */
#include "overlay_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "connection.hpp"
#include "worker.hpp"

namespace cua_actions::x11 {
namespace {

constexpr int kBorder = 4;  // the solid frame
constexpr int kGlow = 3;    // dimmer rings inside it, standing in for the soft glow
constexpr int kFrame = kBorder + kGlow;
constexpr int kTickMs = 40;
constexpr double kScanPeriodS = 2.4;
constexpr unsigned long kBorderColour = 0x38bdf8;  // rgb(56, 189, 248)
constexpr unsigned long kGlowColour = 0x1f6f92;
constexpr unsigned long kScanColour = 0xbae6fd;

// Touched on the worker thread only, except `open` (read from anywhere).
struct Overlay {
  // None means there is no window, and gc must not be used then; paint and on_tick return early on
  // it.
  Window window = None;
  GC gc = nullptr;
  unsigned width = 0, height = 0;
  // Position in the scan cycle, from 0 up to but not including 1.
  double phase = 0;
  std::atomic<bool> open{false};
};

Overlay& overlay() {
  // Never destroyed, so a worker thread still running while the program exits finds it valid.
  static Overlay* o = new Overlay();
  return *o;
}

void reshape(Display* dpy, Overlay& o) {
  int w = static_cast<int>(o.width), h = static_cast<int>(o.height);
  // Halving keeps opposite strips from overlapping on a tiny window: 1920x1080 gives 7, 10x100
  // gives 5, and a side of 1 gives 0.
  int f = std::min({kFrame, w / 2, h / 2});
  // Top, bottom, left and right strips. They overlap in the corners, which is fine because the
  // shape is their union. At 1920x1080 the bottom strip starts at y 1073 and the right one at x
  // 1913.
  XRectangle frame[4] = {
      {0, 0, static_cast<unsigned short>(w), static_cast<unsigned short>(f)},
      {0, static_cast<short>(h - f), static_cast<unsigned short>(w), static_cast<unsigned short>(f)},
      {0, 0, static_cast<unsigned short>(f), static_cast<unsigned short>(h)},
      {static_cast<short>(w - f), 0, static_cast<unsigned short>(f), static_cast<unsigned short>(h)}};
  // Setting an empty rectangle list leaves an empty shape, so nothing of the window shows.
  if (f <= 0)
    XShapeCombineRectangles(dpy, o.window, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  else
    XShapeCombineRectangles(dpy, o.window, ShapeBounding, 0, 0, frame, 4, ShapeSet, Unsorted);
  // Clicks pass through to the windows below, frame included.
  XShapeCombineRectangles(dpy, o.window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
}

void paint(Display* dpy, Overlay& o) {
  if (o.window == None) return;
  int w = static_cast<int>(o.width), h = static_cast<int>(o.height);
  XSetForeground(dpy, o.gc, kGlowColour);
  // Layers go from back to front: glow, border, scan light. The fill covers the whole window, but
  // the bounding shape set in reshape lets only the frame show.
  XFillRectangle(dpy, o.window, o.gc, 0, 0, w, h);
  XSetForeground(dpy, o.gc, kBorderColour);
  // XDrawRectangle covers one pixel more than the width it is given, hence the -1. At 1920 wide,
  // ring 3 starts at x 3 with width 1913 and ends at pixel 1916, three short of the last.
  for (int i = 0; i < kBorder; ++i) XDrawRectangle(dpy, o.window, o.gc, i, i, w - 1 - 2 * i, h - 1 - 2 * i);
  // The scan light sweeps along the top and bottom edges, left to right and back.
  double t = 0.5 - 0.5 * std::cos(o.phase * 2 * M_PI);
  int band = std::max(40, w / 6);
  // The light starts and ends fully outside the window. At 1920 wide the band is 320, so the
  // position runs from -320 at t 0 through 800 at t 0.5 to 1920 at t 1.
  int at = static_cast<int>(t * (w + band)) - band;
  XSetForeground(dpy, o.gc, kScanColour);
  XFillRectangle(dpy, o.window, o.gc, at, 0, band, kBorder);
  // Mirrored, so the bottom light moves against the top one; the two are level at t 0.5, both at x
  // 800 in that example.
  XFillRectangle(dpy, o.window, o.gc, w - at - band, h - kBorder, band, kBorder);
  XFlush(dpy);
}

void on_event(Display* dpy, XEvent& ev) {
  auto& o = overlay();
  // A count of 0 marks the last Expose of a batch; paint redraws everything, so once per batch is
  // enough.
  if (ev.type == Expose && ev.xexpose.window == o.window && ev.xexpose.count == 0) paint(dpy, o);
}

void on_tick(Display* dpy) {
  auto& o = overlay();
  if (o.window == None) return;
  // Each tick adds 0.04 / 2.4, so 60 ticks make one trip there and back.
  o.phase = std::fmod(o.phase + kTickMs / 1000.0 / kScanPeriodS, 1.0);
  paint(dpy, o);
}

// Only forgets the ids, since the server frees a client's windows and GCs when its connection
// ends. Worker::loop calls this with its mutex held, so calling Worker::run from here would
// deadlock.
void on_lost() {
  auto& o = overlay();
  o.window = None;
  o.gc = nullptr;
  o.open = false;
}

Worker& worker() {
  static Worker* w = new Worker({{}, on_event, on_tick, on_lost, kTickMs});
  return *w;
}

void create(Display* dpy, Overlay& o, int x, int y, unsigned width, unsigned height) {
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;  // no frame of the window manager, never in a task list
  attrs.background_pixel = kGlowColour;
  attrs.event_mask = ExposureMask;
  // X rejects a window of zero width or height, hence the minimum of 1. The window stays unmapped
  // until show_overlay_window has shaped it.
  o.window = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, std::max(width, 1u), std::max(height, 1u), 0,
                           CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  XStoreName(dpy, o.window, "CUA Takeover Overlay");
  XClassHint hint{const_cast<char*>("cua_takeover_overlay"), const_cast<char*>("Halvon")};
  XSetClassHint(dpy, o.window, &hint);
  o.gc = XCreateGC(dpy, o.window, 0, nullptr);
}

}  // namespace

core::Expected<void> show_overlay_window(int x, int y, unsigned width, unsigned height) {
  // Shared with the worker: a late answer after a time-out must not write into this frame.
  auto error_text = std::make_shared<std::string>();
  bool ok = worker().run([=](Display* dpy) {
    std::string& error = *error_text;
    auto& o = overlay();
    if (o.window == None) create(dpy, o, x, y, width, height);
    // XCreateWindow answers an id without waiting for the server, so a refusal shows up only as an
    // error after a sync.
    if (sync_and_take_error(dpy) != 0 || o.window == None) {
      error = "create overlay window failed: the X server refused the window";
      o.window = None;
      return false;
    }
    o.width = std::max(width, 1u);
    o.height = std::max(height, 1u);
    XMoveResizeWindow(dpy, o.window, x, y, o.width, o.height);
    if (sync_and_take_error(dpy) != 0) {
      error = "set overlay position failed: the X server refused the move";
      return false;
    }
    // Shaped before it is mapped; the other way round, a new window would first appear as a solid
    // rectangle over the desktop.
    reshape(dpy, o);
    XMapRaised(dpy, o.window);
    paint(dpy, o);
    // The frame is on the screen when the call returns: a screenshot taken next, on another
    // connection, cannot overtake the painting.
    XSync(dpy, False);
    o.open = true;
    return true;
  });
  if (ok) return {};
  // The work writes a text before each of its own false answers, so an empty one means run itself
  // answered false, as it does when no connection can be opened.
  if (error_text->empty())
    return core::fail(core::ErrorCode::not_available, "create overlay window failed: no X display");
  return core::fail(core::ErrorCode::failed, *error_text);
}

bool close_overlay_window() {
  // Answers from the flag alone, because run would start the worker and open a connection just to
  // find nothing to close.
  if (!overlay().open) return false;
  return worker().run([](Display* dpy) {
    auto& o = overlay();
    // Checked again on the worker thread: the connection may have been lost after the flag was
    // read.
    if (o.window == None) return false;
    XFreeGC(dpy, o.gc);
    XDestroyWindow(dpy, o.window);
    XFlush(dpy);
    o.window = None;
    o.gc = nullptr;
    o.open = false;
    return true;
  });
}

bool overlay_window_exists() { return overlay().open; }

}  // namespace cua_actions::x11
