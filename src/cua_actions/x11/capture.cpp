#include "capture.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

#include "connection.hpp"

namespace cua_actions::x11 {
namespace {

bool is_bgrx(const XImage* img) {
  return img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
         img->blue_mask == 0xff && img->byte_order == LSBFirst;
}

Capture copy_out(const XImage* img) {
  Capture out{static_cast<unsigned>(img->width), static_cast<unsigned>(img->height),
              static_cast<size_t>(img->width) * 4, {}};
  out.pixels.resize(out.stride * out.height);
  for (unsigned row = 0; row < out.height; ++row)
    std::memcpy(out.pixels.data() + row * out.stride, img->data + row * static_cast<size_t>(img->bytes_per_line),
                out.stride);
  return out;
}

std::optional<Capture> capture_shm(Display* dpy, int x, int y, unsigned width, unsigned height) {
  if (!XShmQueryExtension(dpy)) return std::nullopt;
  int screen = DefaultScreen(dpy);
  XShmSegmentInfo info{};
  XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, nullptr, &info,
                                width, height);
  if (!img) return std::nullopt;
  std::optional<Capture> out;
  info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
  if (info.shmid >= 0) {
    info.shmaddr = img->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    // Marked for removal at once, so the segment cannot outlive us whatever happens next.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (info.shmaddr != reinterpret_cast<char*>(-1)) {
      info.readOnly = False;
      bool attached = XShmAttach(dpy, &info) && sync_and_take_error(dpy) == 0;
      if (attached && XShmGetImage(dpy, DefaultRootWindow(dpy), img, x, y, AllPlanes) &&
          sync_and_take_error(dpy) == 0 && is_bgrx(img))
        out = copy_out(img);
      if (attached) XShmDetach(dpy, &info);
      XSync(dpy, False);
      shmdt(info.shmaddr);
    }
  }
  img->data = nullptr;
  XDestroyImage(img);
  return out;
}

}  // namespace

std::optional<Capture> capture_rect(Display* dpy, int x, int y, unsigned width, unsigned height) {
  if (width == 0 || height == 0) return std::nullopt;
  if (auto shm = capture_shm(dpy, x, y, width, height)) return shm;
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, width, height, AllPlanes, ZPixmap);
  sync_and_take_error(dpy);
  if (!img) return std::nullopt;
  std::optional<Capture> out;
  if (is_bgrx(img)) out = copy_out(img);
  XDestroyImage(img);
  return out;
}

}  // namespace cua_actions::x11
