#include "actions.hpp"
#include "screenshot.hpp"
#include "x11/capture.hpp"
#include "x11/connection.hpp"

namespace cua_actions {

json handle_screenshot(const json& params) {
  static const std::string kCaptureFailed =
      "Screenshot failed — check Screen Recording permission in System Settings → Privacy & Security";
  auto conn = x11::Connection::open();
  if (!conn) return error_result(kCaptureFailed);
  auto displays = current_displays(*conn);
  const auto& display = selected_display(params, displays);
  auto capture = x11::capture_rect(*conn, static_cast<int>(display.x), static_cast<int>(display.y),
                                   display.pixels_wide, display.pixels_high);
  if (!capture) return error_result(kCaptureFailed);

  int shift = screenshot_shift(capture->width, capture->height);
  const uint8_t* pixels = capture->pixels.data();
  unsigned width = capture->width, height = capture->height;
  size_t stride = capture->stride;
  Image scaled;
  if (shift > 0) {
    scaled = downscale(pixels, width, height, stride, shift);
    if (scaled.pixels.empty()) return error_result("Failed to create bitmap context for downscaling");
    capture.reset();
    pixels = scaled.pixels.data();
    width = scaled.width;
    height = scaled.height;
    stride = scaled.stride;
  }
  auto jpeg = encode_jpeg(pixels, width, height, stride);
  if (!jpeg) return error_result(jpeg.error());
  return ok_result({{"height", height}, {"image", "data:image/jpeg;base64," + base64(*jpeg)}, {"width", width}});
}

}  // namespace cua_actions
