#include "capture.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "connection.hpp"

namespace cua_actions::x11 {
namespace {

// Captures smaller than this (the permission probe) skip the shared image, which keeps its size.
constexpr unsigned kSmallCapture = 64;

bool is_bgrx(const XImage* img) {
  return img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
         img->blue_mask == 0xff && img->byte_order == LSBFirst;
}

class Capturer {
 public:
  bool capture(int x, int y, unsigned w, unsigned h, const PixelsUser& use) {
    std::lock_guard lock(mutex_);
    // A server that went away (or a new one under the same name) gets a new connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!connect()) return false;
      if (grab(x, y, w, h, use)) return true;
      if (!conn_->lost()) return false;
      drop();
    }
    return false;
  }

  bool with_display(const std::function<void(Display*)>& use) {
    std::lock_guard lock(mutex_);
    if (!connect()) return false;
    use(conn_->get());
    if (!conn_->lost()) return true;
    // The server went away under the call: once more on a new connection.
    drop();
    if (!connect()) return false;
    use(conn_->get());
    return !conn_->lost();
  }

 private:
  bool connect() {
    const char* name = std::getenv("DISPLAY");
    std::string display = name ? name : "";
    if (conn_ && !conn_->lost() && display == display_) return true;
    drop();
    auto conn = Connection::open();
    if (!conn) return false;
    conn_ = std::make_unique<Connection>(std::move(*conn));
    display_ = display;
    shm_usable_ = XShmQueryExtension(conn_->get());
    return true;
  }

  void drop() {
    free_shm();
    conn_.reset();
  }

  void free_shm() {
    if (!shm_image_) return;
    if (conn_ && !conn_->lost()) {
      XShmDetach(conn_->get(), &info_);
      XSync(conn_->get(), False);
    }
    shmdt(info_.shmaddr);
    shm_image_->data = nullptr;
    XDestroyImage(shm_image_);
    shm_image_ = nullptr;
  }

  bool ensure_shm(unsigned w, unsigned h) {
    Display* dpy = conn_->get();
    if (shm_image_ && static_cast<unsigned>(shm_image_->width) == w &&
        static_cast<unsigned>(shm_image_->height) == h)
      return true;
    free_shm();
    int screen = DefaultScreen(dpy);
    XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap,
                                  nullptr, &info_, w, h);
    if (!img) return false;
    info_.shmid =
        shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
    if (info_.shmid < 0) {
      XDestroyImage(img);
      return false;
    }
    info_.shmaddr = img->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes away with its last user, whatever happens.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    info_.readOnly = False;
    if (info_.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(dpy, &info_) ||
        sync_and_take_error(dpy) != 0) {
      if (info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
      img->data = nullptr;
      XDestroyImage(img);
      shm_usable_ = false;  // e.g. a server in another IPC namespace
      return false;
    }
    shm_image_ = img;
    return true;
  }

  bool grab(int x, int y, unsigned w, unsigned h, const PixelsUser& use) {
    Display* dpy = conn_->get();
    bool small = w < kSmallCapture && h < kSmallCapture;
    if (!small && shm_usable_ && ensure_shm(w, h)) {
      if (XShmGetImage(dpy, DefaultRootWindow(dpy), shm_image_, x, y, AllPlanes) &&
          sync_and_take_error(dpy) == 0 && is_bgrx(shm_image_)) {
        use(reinterpret_cast<const uint8_t*>(shm_image_->data), w, h,
            static_cast<size_t>(shm_image_->bytes_per_line));
        return true;
      }
      if (conn_->lost()) return false;
    }
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, w, h, AllPlanes, ZPixmap);
    sync_and_take_error(dpy);
    if (!img) return false;
    bool ok = is_bgrx(img);
    if (ok) use(reinterpret_cast<const uint8_t*>(img->data), w, h, static_cast<size_t>(img->bytes_per_line));
    XDestroyImage(img);
    return ok;
  }

  std::mutex mutex_;
  std::unique_ptr<Connection> conn_;
  std::string display_;
  bool shm_usable_ = false;
  XImage* shm_image_ = nullptr;
  XShmSegmentInfo info_{};
};

Capturer& capturer() {
  static Capturer* capturer = new Capturer();  // lives as long as the process
  return *capturer;
}

}  // namespace

bool capture_rect(int x, int y, unsigned width, unsigned height, const PixelsUser& use) {
  if (width == 0 || height == 0) return false;
  return capturer().capture(x, y, width, height, use);
}

bool with_capture_display(const std::function<void(Display*)>& use) { return capturer().with_display(use); }

}  // namespace cua_actions::x11
