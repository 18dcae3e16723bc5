// Screenshot of the whole screen (2880x1800 under scripts/bench.sh): capture, halve to 1440x900,
// JPEG and Base64 data URL through the real action. Side by side, in rounds that rotate the order:
//   - the first screenshot in a fresh process, without and with the start-up preparation the
//     program runs in the background (the preparation itself is timed apart);
//   - later screenshots in a long-lived process;
//   - the floor: the same work written as plainly as it gets, on the calling thread, in the same
//     long-lived process, after its own preparation: one kept XShm image, one kept turbojpeg
//     handle and output buffer, the same halving and Base64 into a new string, as an action's
//     answer is; also its first call in a fresh process after that preparation;
//   - cold processes doing the same work: ffmpeg (x11grab, scaled to 1440x900, one JPEG) and
//     ImageMagick's import; our fresh process is timed the same way, from start to exit.
// Figures are medians over the rounds. Each side of ours is set against the floor in the same
// situation: the first call after preparation in a fresh process against the floor's first call
// after its preparation in a fresh process, later calls against the floor's later calls.
//   targets: first call after preparation and later calls each <= 1.2 x the floor; later calls
//   <= 60 ms and <= 0.25 x import.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>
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
#include "cua_actions/screenshot.hpp"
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

// The floor: a screenshot of the whole screen with nothing around it. prepare() sets up what it
// keeps and takes one screenshot; shot() answers the data URL's time in ms, or a negative number.
class Floor {
 public:
  ~Floor() {
    if (jpeg_) tjFree(jpeg_);
    if (tj_) tjDestroy(tj_);
    if (image_) {
      XShmDetach(dpy_, &info_);
      XSync(dpy_, False);
      shmdt(info_.shmaddr);
      image_->data = nullptr;
      XDestroyImage(image_);
    }
    if (dpy_) XCloseDisplay(dpy_);
  }

  bool prepare() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_ || !XShmQueryExtension(dpy_)) return false;
    int screen = DefaultScreen(dpy_);
    width_ = DisplayWidth(dpy_, screen);
    height_ = DisplayHeight(dpy_, screen);
    image_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), ZPixmap, nullptr,
                             &info_, width_, height_);
    if (!image_) return false;
    info_.shmid =
        shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height_, IPC_CREAT | 0600);
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    shmctl(info_.shmid, IPC_RMID, nullptr);
    info_.readOnly = False;
    if (!XShmAttach(dpy_, &info_)) return false;
    tj_ = tjInitCompress();
    int shift = cua_actions::screenshot_shift(width_, height_);
    capacity_ = tjBufSize(static_cast<int>(cua_actions::scaled_dimension(width_, shift)),
                          static_cast<int>(cua_actions::scaled_dimension(height_, shift)), TJSAMP_420);
    jpeg_ = tjAlloc(static_cast<int>(capacity_));
    return tj_ && jpeg_ && shot() >= 0;
  }

  double shot() {
    auto start = Clock::now();
    if (!XShmGetImage(dpy_, DefaultRootWindow(dpy_), image_, 0, 0, AllPlanes)) return -1;
    const auto* pixels = reinterpret_cast<const uint8_t*>(image_->data);
    unsigned w = width_, h = height_;
    size_t stride = static_cast<size_t>(image_->bytes_per_line);
    int shift = cua_actions::screenshot_shift(w, h);
    if (shift > 0) {
      if (!cua_actions::downscale_into(pixels, w, h, stride, shift, scaled_)) return -1;
      pixels = scaled_.pixels.data();
      w = scaled_.width;
      h = scaled_.height;
      stride = scaled_.stride;
    }
    unsigned long size = capacity_;
    if (tjCompress2(tj_, pixels, static_cast<int>(w), static_cast<int>(stride), static_cast<int>(h),
                    TJPF_BGRX, &jpeg_, &size, TJSAMP_420, 80, TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0)
      return -1;
    // A new data URL every time, as an action's answer is: the caller owns it.
    std::string url = "data:image/jpeg;base64,";
    cua_actions::append_base64(url, jpeg_, size);
    double ms = ms_since(start);
    url_ = std::move(url);
    return ms;
  }

 private:
  Display* dpy_ = nullptr;
  unsigned width_ = 0, height_ = 0;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  tjhandle tj_ = nullptr;
  unsigned char* jpeg_ = nullptr;
  unsigned long capacity_ = 0;
  cua_actions::Image scaled_;
  std::string url_;
};

// The floor's fresh-process side: prints "<first call after its preparation, ms>".
int floor_child_main() {
  Floor floor;
  if (!floor.prepare()) return 1;
  double ms = floor.shot();
  if (ms < 0) return 1;
  std::printf("%.3f\n", ms);
  return 0;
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
  if (argc > 1 && std::string(argv[1]) == "--floor-fresh") return floor_child_main();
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

  Floor floor;
  if (!floor.prepare()) {
    std::fprintf(stderr, "the floor could not be set up (no XShm?)\n");
    return 2;
  }

  std::vector<double> warm, first, first_prepared, prepare, ours_process, ours_prepared_process, ffmpeg,
      import, floor_warm, floor_first, floor_process;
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
        for (int i = 0; i < 3; ++i) floor_warm.push_back(floor.shot());
      },
      [&] {
        std::string out;
        run_process({exe, "--floor-fresh"}, floor_process, &out);
        floor_first.push_back(std::strtod(out.c_str(), nullptr));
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
  const int rounds = 21;
  for (int r = 0; r < rounds; ++r)
    for (std::size_t i = 0; i < sides.size(); ++i) sides[(i + static_cast<std::size_t>(r)) % sides.size()]();
  for (const auto* series : {&warm, &floor_warm, &floor_first})
    for (double ms : *series)
      if (ms <= 0) return 1;

  double m_warm = median(warm), m_first = median(first), m_prepared = median(first_prepared);
  double m_import = median(import), m_ffmpeg = median(ffmpeg);
  double m_floor = median(floor_warm), m_floor_first = median(floor_first);
  std::printf("rounds: %d (medians)\n", rounds);
  std::printf("ours, later calls in a long-lived process: %7.1f ms per screenshot (%zu calls)\n", m_warm,
              warm.size());
  std::printf("floor, later calls in the same process:    %7.1f ms per screenshot (%zu calls)\n", m_floor,
              floor_warm.size());
  std::printf("ours, fresh process, first call:          %7.1f ms (whole process %.1f ms)\n", m_first,
              median(ours_process));
  std::printf(
      "ours, fresh process, first call after the start-up preparation: %7.1f ms (preparation %.1f ms "
      "in the background; whole process %.1f ms)\n",
      m_prepared, median(prepare), median(ours_prepared_process));
  std::printf("floor, fresh process, first call after its preparation: %7.1f ms (whole process %.1f ms)\n",
              m_floor_first, median(floor_process));
  std::printf("ffmpeg x11grab + scale + JPEG, cold process: %7.1f ms\n", m_ffmpeg);
  std::printf("import, cold process:                     %7.1f ms\n", m_import);
  std::printf(
      "ratios: later / floor %.2f; first after preparation / floor %.2f (fresh floor: %.2f); "
      "later / import %.3f; later / ffmpeg %.3f; fresh process (ours) / ffmpeg %.3f\n",
      m_warm / m_floor, m_prepared / m_floor, m_prepared / m_floor_first, m_warm / m_import,
      m_warm / m_ffmpeg, median(ours_process) / m_ffmpeg);
  bool first_met = m_prepared <= 1.2 * m_floor_first;
  bool later_met = m_warm <= 1.2 * m_floor;
  bool import_met = m_warm <= 60.0 && m_warm / m_import <= 0.25;
  auto figure = [](const char* name, double ours, double anchor, const char* target, bool met) {
    std::printf(
        "FIGURE {\"figure\": \"%s\", \"ours\": %.3f, \"anchor\": %.3f, \"ratio\": %.3f, \"target\": \"%s\", "
        "\"met\": %s}\n",
        name, ours, anchor, ours / anchor, target, met ? "true" : "false");
  };
  figure(
      "screenshot, first call after start-up preparation, fresh process (anchor: own XShm + turbojpeg floor, "
      "first call after its preparation, fresh process) (ms)",
      m_prepared, m_floor_first, "<= 1.2x", first_met);
  figure("screenshot, later calls (anchor: own XShm + turbojpeg floor) (ms)", m_warm, m_floor, "<= 1.2x",
         later_met);
  figure("screenshot, later calls (anchor: ImageMagick import, cold process) (ms)", m_warm, m_import,
         "<= 0.25x and <= 60 ms", import_met);
  bool pass = first_met && later_met && import_met;
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  XCloseDisplay(dpy);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return pass ? 0 : 1;
}
