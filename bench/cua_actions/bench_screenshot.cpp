// Screenshot of the whole screen (2880x1800 under scripts/bench.sh): capture, halve to 1440x900,
// JPEG and Base64 data URL through the real action, against ImageMagick's `import` doing the
// same capture, resize and encode in the same run.
//   targets: median <= 60 ms, and <= 0.25 x import's median.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "core/process.hpp"
#include "cua_actions/cua_actions.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Gradients with text-like noise, so the encoder has realistic work (a flat screen is trivial).
Window show_busy_picture(Display* dpy) {
  int screen = DefaultScreen(dpy);
  unsigned w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect, &attrs);
  XMapRaised(dpy, win);
  XSync(dpy, False);
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  std::mt19937 rng(42);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      uint32_t base = ((x * 255 / w) << 16) | ((y * 255 / h) << 8) | 0x80;
      bool ink = (y / 14) % 3 != 2 && (rng() % 5 == 0);
      pixels[static_cast<size_t>(y) * w + x] = ink ? 0x101010 : base;
    }
  XImage* img = XCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, 0,
                             reinterpret_cast<char*>(pixels.data()), w, h, 32, 0);
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  XPutImage(dpy, win, gc, img, 0, 0, 0, 0, w, h);
  XSync(dpy, False);
  img->data = nullptr;
  XDestroyImage(img);
  XFreeGC(dpy, gc);
  return win;
}

}  // namespace

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  show_busy_picture(dpy);
  std::printf("screen %dx%d\n", DisplayWidth(dpy, DefaultScreen(dpy)),
              DisplayHeight(dpy, DefaultScreen(dpy)));

  std::vector<double> ours;
  size_t bytes = 0;
  int width = 0, height = 0;
  for (int i = 0; i < 21; ++i) {
    auto start = Clock::now();
    auto answer = cua_actions::dispatch("screenshot", nlohmann::json::object());
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!answer.value("ok", false)) {
      std::fprintf(stderr, "screenshot failed: %s\n", answer.dump().c_str());
      return 1;
    }
    if (i > 0) ours.push_back(ms);  // the first run pays for connection and allocator warm-up
    bytes = answer["data"]["image"].get<std::string>().size();
    width = answer["data"]["width"];
    height = answer["data"]["height"];
  }

  std::vector<double> theirs;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    auto run = core::run_capture(
        {"import", "-silent", "-window", "root", "-resize", "50%", "-quality", "80", "jpeg:-"});
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!run || run->exit_status != 0) {
      std::fprintf(stderr, "import failed\n");
      return 1;
    }
    theirs.push_back(ms);
  }

  double m = median(ours), im = median(theirs), ratio = m / im;
  std::printf("screenshot %dx%d data URL %zu bytes\n", width, height, bytes);
  std::printf("ours: median %.1f ms over %zu runs (target <= 60 ms)\n", m, ours.size());
  std::printf("import: median %.1f ms over %zu runs\n", im, theirs.size());
  std::printf("ratio %.3f (target <= 0.25)\n", ratio);
  bool pass = m <= 60.0 && ratio <= 0.25;
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  XCloseDisplay(dpy);
  return pass ? 0 : 1;
}
