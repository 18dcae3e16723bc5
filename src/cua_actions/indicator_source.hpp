/*
 * Carries a complete C program as text. ensure_indicator_binary writes it to disk and compiles it
 * with cc, and launch_click_indicator then starts the result with the click point as its two
 * arguments. An existing binary is never rebuilt, so a change to this text reaches only machines
 * where the helper is missing. The build links X11 and Xext and nothing else beyond the compiler's
 * defaults, so code that needs another library also needs a new flag there.
 */
#pragma once
// The click indicator's source, compiled on the user's machine the first time it is needed.
// It shows a red ripple around (x, y) for 1.25 s as a shaped, click-through override-redirect
// window; without a compositor, shapes stand in for transparency.
#include <string_view>

namespace cua_actions {

inline constexpr std::string_view kIndicatorSource =
    R"C(/* halvon-click-indicator: a short red ripple around a click point. Usage: x y */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <stdlib.h>
#include <time.h>

#define SIZE 76          /* twice the largest ring radius, plus 4 */
#define DURATION 1.2     /* seconds of animation */
#define LINGER 0.05      /* seconds after it before the window closes */

static int read_number(const char *text, double *out) {
  char *end = NULL;
  *out = strtod(text, &end);
  return end != text && *end == '\0';
}

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

static double ease_out(double t) { return 1.0 - (1.0 - t) * (1.0 - t); }
static double ease_in(double t) { return t * t; }
static double clamp01(double t) { return t < 0 ? 0 : t > 1 ? 1 : t; }

static void draw_circle(Display *d, Pixmap p, GC gc, double r, int width, int fill) {
  int size = (int)(2 * r + 0.5);
  int at = SIZE / 2 - size / 2;
  if (size < 1) return;
  if (fill) {
    XFillArc(d, p, gc, at, at, size, size, 0, 360 * 64);
  } else {
    XSetLineAttributes(d, gc, width, LineSolid, CapRound, JoinRound);
    XDrawArc(d, p, gc, at, at, size, size, 0, 360 * 64);
  }
}

int main(int argc, char **argv) {
  double x, y;
  if (argc < 3 || !read_number(argv[1], &x) || !read_number(argv[2], &y)) return 1;
  Display *d = XOpenDisplay(NULL);
  if (!d) return 1;
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  XColor accent = {0};
  accent.red = 0xffff;
  accent.green = 0x1a1a;
  accent.blue = 0x1a1a;
  if (!XAllocColor(d, DefaultColormap(d, screen), &accent)) accent.pixel = WhitePixel(d, screen);

  XSetWindowAttributes attrs;
  attrs.override_redirect = True;
  attrs.background_pixel = accent.pixel;
  attrs.save_under = True;
  Window w = XCreateWindow(d, root, (int)(x - SIZE / 2.0), (int)(y - SIZE / 2.0), SIZE, SIZE, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWSaveUnder, &attrs);
  XStoreName(d, w, "halvon-click-indicator");
  /* An empty input region lets every click through to the windows below. */
  XShapeCombineRectangles(d, w, ShapeInput, 0, 0, NULL, 0, ShapeSet, Unsorted);
  Pixmap mask = XCreatePixmap(d, w, SIZE, SIZE, 1);
  GC gc = XCreateGC(d, mask, 0, NULL);

  double start = now();
  int mapped = 0;
  for (;;) {
    double elapsed = now() - start;
    if (elapsed >= DURATION + LINGER) break;
    double t = clamp01(elapsed / DURATION);
    double ring_radius = 8 + 28 * ease_out(t);
    double ring_opacity = 1 - ease_in(t);
    double dot_t = clamp01((t - 0.3) / 0.7);
    double dot_opacity = 1 - ease_in(dot_t);
    double pulse = clamp01(t / 0.25);
    double dot_scale = t < 0.25 ? 1 + 0.4 * ease_out(pulse) : t < 0.5 ? 1.4 - 0.4 * ease_out(clamp01((t - 0.25) / 0.25)) : 1;

    /* Without a compositor there is no alpha: a fading shape thins out and then disappears. */
    XSetForeground(d, gc, 0);
    XFillRectangle(d, mask, gc, 0, 0, SIZE, SIZE);
    XSetForeground(d, gc, 1);
    if (ring_opacity > 0.08) draw_circle(d, mask, gc, ring_radius, ring_opacity > 0.5 ? 3 : 2, 0);
    if (dot_opacity > 0.2) draw_circle(d, mask, gc, 7 * dot_scale, 0, 1);
    XShapeCombineMask(d, w, ShapeBounding, 0, 0, mask, ShapeSet);
    if (!mapped) {
      XMapRaised(d, w);
      mapped = 1;
    } else {
      XRaiseWindow(d, w);
    }
    XFlush(d);
    struct timespec frame = {0, 16 * 1000 * 1000};
    nanosleep(&frame, NULL);
  }
  XDestroyWindow(d, w);
  XFreePixmap(d, mask);
  XFreeGC(d, gc);
  XCloseDisplay(d);
  return 0;
}
)C";

}  // namespace cua_actions
