// Screenshot of the whole screen (2880x1800 under scripts/bench.sh): capture, halve to 1440x900,
// JPEG and Base64 data URL through the real action. Side by side, in rounds that rotate the order:
//   - the first screenshot in a fresh process, without and with the start-up preparation the
//     program runs in the background (the preparation itself is timed apart);
//   - the warm screenshot in a long-lived process;
//   - cold processes doing the same work: ffmpeg (x11grab, scaled to 1440x900, one JPEG) and
//     ImageMagick's import; our fresh process is timed the same way, from start to exit.
// Figures are medians over the rounds.
//   targets: warm median <= 60 ms and <= 0.25 x import; first call after preparation <= 1.5 x warm.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "cua_actions/cua_actions.hpp"
#include "logging/logging.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One screenshot through the action; its time in ms, or a negative number when it failed.
double timed_screenshot(nlohmann::json* out = nullptr) {
  auto start = Clock::now();
  auto answer = cua_actions::dispatch("screenshot", nlohmann::json::object());
  double ms = ms_since(start);
  if (!answer.value("ok", false)) {
    std::fprintf(stderr, "screenshot failed: %s\n", answer.dump().substr(0, 300).c_str());
    return -1;
  }
  if (out) *out = std::move(answer);
  return ms;
}

// The fresh-process side: prints "<prepare ms> <first screenshot ms>".
int child_main(bool prepare) {
  double prepare_ms = 0;
  if (prepare) {
    // What the program has done by the time an action can come: its start-up records are
    // written, and the capture is prepared in the background.
    logging::log_with_level(logging::kInfo, "bench", "bench.started", "fresh process");
    auto start = Clock::now();
    cua_actions::prepare_screen_capture();
    prepare_ms = ms_since(start);
  }
  double first = timed_screenshot();
  if (first < 0) return 1;
  std::printf("%.3f %.3f\n", prepare_ms, first);
  return 0;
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

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--fresh") return child_main(false);
  if (argc > 1 && std::string(argv[1]) == "--fresh-prepared") return child_main(true);
  const std::string self = "/proc/self/exe";
  std::string exe(4096, '\0');
  ssize_t len = ::readlink(self.c_str(), exe.data(), exe.size());
  if (len <= 0) return 1;
  exe.resize(static_cast<std::size_t>(len));

  // Every process of the run keeps its timing records in a HOME of its own making.
  std::string home = "/tmp/halvon-shot-bench-XXXXXX";
  if (!::mkdtemp(home.data())) return 1;
  ::setenv("HOME", home.c_str(), 1);

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  show_busy_picture(dpy);
  int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
  const char* display = std::getenv("DISPLAY");
  std::printf("screen %dx%d\n", sw, sh);

  nlohmann::json answer;
  if (timed_screenshot(&answer) < 0) return 1;  // this process is warm from here on
  std::size_t bytes = answer["data"]["image"].get<std::string>().size();
  std::printf("screenshot %dx%d data URL %zu bytes\n", answer["data"]["width"].get<int>(),
              answer["data"]["height"].get<int>(), bytes);

  std::vector<double> warm, first, first_prepared, prepare, ours_process, ours_prepared_process, ffmpeg,
      import;
  auto run_process = [](const std::vector<std::string>& argv, std::vector<double>& wall, std::string* out) {
    auto start = Clock::now();
    auto run = core::run_capture(argv);
    double ms = ms_since(start);
    if (!run || run->exit_status != 0) {
      std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), run ? run->err.substr(0, 300).c_str() : "");
      std::exit(1);
    }
    wall.push_back(ms);
    if (out) *out = run->out;
  };
  auto fresh = [&](bool prepared) {
    std::string out;
    run_process({exe, prepared ? "--fresh-prepared" : "--fresh"},
                prepared ? ours_prepared_process : ours_process, &out);
    double p = 0, f = 0;
    if (std::sscanf(out.c_str(), "%lf %lf", &p, &f) != 2) std::exit(1);
    (prepared ? first_prepared : first).push_back(f);
    if (prepared) prepare.push_back(p);
  };
  const std::string size = std::to_string(sw) + "x" + std::to_string(sh);
  std::vector<std::function<void()>> sides = {
      [&] { fresh(false); },
      [&] { fresh(true); },
      [&] {
        for (int i = 0; i < 3; ++i) warm.push_back(timed_screenshot());
      },
      [&] {
        run_process({"ffmpeg",
                     "-loglevel",
                     "error",
                     "-f",
                     "x11grab",
                     "-video_size",
                     size,
                     "-i",
                     display ? display : ":0",
                     "-frames:v",
                     "1",
                     "-vf",
                     "scale=1440:900",
                     "-q:v",
                     "5",
                     "-f",
                     "image2pipe",
                     "-vcodec",
                     "mjpeg",
                     "-"},
                    ffmpeg, nullptr);
      },
      [&] {
        run_process({"import", "-silent", "-window", "root", "-resize", "50%", "-quality", "80", "jpeg:-"},
                    import, nullptr);
      },
  };
  const int rounds = 9;
  for (int r = 0; r < rounds; ++r)
    for (std::size_t i = 0; i < sides.size(); ++i) sides[(i + static_cast<std::size_t>(r)) % sides.size()]();
  for (double w : warm)
    if (w < 0) return 1;

  double m_warm = median(warm), m_first = median(first), m_prepared = median(first_prepared);
  double m_import = median(import), m_ffmpeg = median(ffmpeg);
  std::printf("rounds: %d (medians)\n", rounds);
  std::printf("ours, warm process:                       %7.1f ms per screenshot (%zu calls)\n", m_warm,
              warm.size());
  std::printf("ours, fresh process, first call:          %7.1f ms (whole process %.1f ms)\n", m_first,
              median(ours_process));
  std::printf(
      "ours, fresh process, first call after the start-up preparation: %7.1f ms (preparation %.1f ms "
      "in the background; whole process %.1f ms)\n",
      m_prepared, median(prepare), median(ours_prepared_process));
  std::printf("ffmpeg x11grab + scale + JPEG, cold process: %7.1f ms\n", m_ffmpeg);
  std::printf("import, cold process:                     %7.1f ms\n", m_import);
  std::printf(
      "ratios: warm / import %.3f (target <= 0.25); warm / ffmpeg %.3f; fresh process (ours) / ffmpeg "
      "%.3f; first after preparation / warm %.2f (target <= 1.5)\n",
      m_warm / m_import, m_warm / m_ffmpeg, median(ours_process) / m_ffmpeg, m_prepared / m_warm);
  bool pass = m_warm <= 60.0 && m_warm / m_import <= 0.25 && m_prepared <= 1.5 * m_warm;
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  XCloseDisplay(dpy);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return pass ? 0 : 1;
}
