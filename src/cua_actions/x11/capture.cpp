#include "capture.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "connection.hpp"

namespace cua_actions::x11 {
namespace {

// Captures smaller than this (the permission probe) skip the shared image, which keeps its size.
constexpr unsigned kSmallCapture = 64;

bool is_bgrx(const XImage* img) {
  return img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
         img->blue_mask == 0xff && img->byte_order == LSBFirst;
}

// The capture thread. Its connection, shared image and whatever its jobs keep in thread-local
// storage (the JPEG encoder) are touched by no other thread.
class CaptureThread final : public CaptureSession {
 public:
  bool run(const std::function<void(CaptureSession&)>& job) {
    // A job that asks for the capture thread again runs in place rather than waiting on itself.
    if (on_this_thread_) return execute(job);
    Post post;
    post.job = &job;
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    if (!thread_.joinable()) thread_ = std::jthread([this] { loop(); });
    queue_.push_back(&post);
    work_.notify_one();
    done_.wait(lock, [&] { return post.done; });
    // A job that threw has its caller report it, as if it had run on the caller's thread.
    if (post.error) std::rethrow_exception(post.error);
    return post.result;
  }

  // Lets the thread finish what was posted before, closes its connection and joins it; later
  // jobs are refused.
  void stop() {
    std::jthread thread;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      thread = std::move(thread_);
    }
    work_.notify_one();
    if (thread.joinable()) thread.join();
  }

  Display* display() override { return conn_->get(); }

  bool capture(int x, int y, unsigned w, unsigned h, const PixelsUser& use) override {
    if (w == 0 || h == 0 || conn_->lost()) return false;
    return grab(x, y, w, h, use);
  }

 private:
  struct Post {
    const std::function<void(CaptureSession&)>* job = nullptr;
    bool done = false;
    bool result = false;
    std::exception_ptr error;
  };

  void loop() {
    on_this_thread_ = true;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) break;
      Post* post = queue_.front();
      queue_.pop_front();
      lock.unlock();
      bool result = false;
      std::exception_ptr error;
      try {
        result = execute(*post->job);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      post->result = result;
      post->error = error;
      post->done = true;
      done_.notify_all();
    }
    lock.unlock();
    drop();
  }

  bool execute(const std::function<void(CaptureSession&)>& job) {
    // A server that went away (or a new one under the same name) gets a new connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!connect()) return false;
      job(*this);
      if (!conn_->lost()) return true;
      drop();
    }
    return false;
  }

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
    // shmat's failure value is the address -1.
    if (info_.shmaddr == reinterpret_cast<char*>(-1) ||  // NOLINT(performance-no-int-to-ptr)
        !XShmAttach(dpy, &info_) || sync_and_take_error(dpy) != 0) {
      if (info_.shmaddr != reinterpret_cast<char*>(-1))  // NOLINT(performance-no-int-to-ptr)
        shmdt(info_.shmaddr);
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
      // The image request waits for its reply, so no further round trip is needed for its errors.
      bool got = XShmGetImage(dpy, DefaultRootWindow(dpy), shm_image_, x, y, AllPlanes);
      if (take_error() == 0 && got && is_bgrx(shm_image_)) {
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

  static thread_local bool on_this_thread_;
  // Guards the queue and the thread's start; everything after `thread_` is the thread's own.
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Post*> queue_;
  bool stopping_ = false;
  std::jthread thread_;
  std::unique_ptr<Connection> conn_;
  std::string display_;
  bool shm_usable_ = false;
  XImage* shm_image_ = nullptr;
  XShmSegmentInfo info_{};
};

thread_local bool CaptureThread::on_this_thread_ = false;

CaptureThread& capture_thread() {
  // Lives as long as the process; its thread serves until stop_capture_thread() at exit.
  static CaptureThread* thread = new CaptureThread();
  return *thread;
}

}  // namespace

bool on_capture_thread(const std::function<void(CaptureSession&)>& job) { return capture_thread().run(job); }

void stop_capture_thread() { capture_thread().stop(); }

bool capture_rect(int x, int y, unsigned width, unsigned height, const PixelsUser& use) {
  if (width == 0 || height == 0) return false;
  bool captured = false;
  bool ran = on_capture_thread(
      [&](CaptureSession& session) { captured = session.capture(x, y, width, height, use); });
  return ran && captured;
}

}  // namespace cua_actions::x11
